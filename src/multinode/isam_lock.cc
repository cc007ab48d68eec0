#include <renvola/multinode/isam_lock.h>

#include <string>

#include "platform/rtl/random.h"
#include <renvola/multinode/retry_policy.h>
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>

namespace renvola {

namespace {

// One loop for both wrappers: attempt, mark a refused attempt with the
// wrapper's own code, let the step decide.
template <typename Attempt>
void RetryIsamCall(Attempt attempt, isam::IsamCode failure_code,
                   std::string_view file_name, std::string_view operation) {
  do {
    IsamClearStatus();
    if (!attempt()) {
      IsamSuccess = false;
      IsamErrorCode = failure_code;
    }
  } while (!IsamStatusRetryStep(file_name, operation));
  IoOK = IsamSuccess;
}

void GiveUp(std::string_view operation, std::string_view file_name) {
  CallRetryHideHook();
  const Text255 description = "Unable to execute " + std::string(operation) +
                              " for " + std::string(file_name);
  LogError(IsamErrorCode, description.view());
}

}  // namespace

void SLockRecord(dos::Handle handle, int32_t start, int32_t length,
                 std::string_view file_name) {
  RetryIsamCall(
      [&] {
        return isam::BTIsamLockRecord(start, length, handle, IsamLockTimeout,
                                      IsamLockDelay);
      },
      kLockAttemptFailed, file_name, "BTIsamLockRecord");
}

void SLockRecordShared(dos::Handle handle, int32_t start, int32_t length,
                       std::string_view file_name) {
  RetryIsamCall(
      [&] {
        return isam::BTIsamLockRecordShared(start, length, handle,
                                            IsamLockTimeout, IsamLockDelay);
      },
      kLockAttemptFailed, file_name, "BTIsamLockRecord");
}

void SUnLockRecord(dos::Handle handle, int32_t start, int32_t length,
                   std::string_view file_name) {
  RetryIsamCall([&] { return isam::BTIsamUnLockRecord(start, length, handle); },
                kUnlockAttemptFailed, file_name, "BTIsamUnLockRecord");
}

bool IsamRetryStep(bool retry_wanted, std::string_view file_name,
                   std::string_view operation) {
  if (!retry_wanted || IsamSuccess) {
    CallRetryHideHook();
    RetryCount = 0;
    return true;
  }
  switch (IsamErrorClass()) {
    case 2:
      // Giving up does not reset RetryCount, so it stays at the limit and a later conflict gets a
      // single attempt until a success or an unwanted retry clears it.
      if (RetryCount < RetryLimit) {
        ++RetryCount;
        CallRetryShowHook(RetryLimit, RetryCount, file_name);
        // The random 0 to 99 keeps stations that collided from retrying in step.
        CallRetryWaitHook(int32_t{RetryBaseDelay} + rtl::Random(100));
        return false;
      }
      GiveUp(operation, file_name);
      return true;
    case 3:
    case 4:
      GiveUp("(" + std::string(operation) + ")", file_name);
      return true;
    // Other classes stop without a log entry and leave the counter and the hide hook alone.
    default:
      return true;
  }
}

bool IsamStatusRetryStep(std::string_view file_name,
                         std::string_view operation) {
  // Only class 2 asks for a retry. Any other failure goes in as unwanted, so it ends the loop
  // unlogged with RetryCount at 0; the logging of classes 3 and 4 is reached only by calling
  // IsamRetryStep directly.
  return IsamRetryStep(!IsamSuccess && IsamErrorClass() == 2, file_name,
                       operation);
}

}  // namespace renvola

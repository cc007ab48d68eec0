#include "addon/face_call.h"

#include <algorithm>
#include <string>

#include "addon/face_start.h"
#include "platform/rtl/signal_ending.h"
#include <renvola/multinode/isam_lock.h>
#include <renvola/multinode/retry_policy.h>
#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>

namespace renvola::addon {

namespace {

// The longest pause of the retry policy above RetryBaseDelay.
constexpr int64_t kLongestJitter = 99;

WaitLimit session_wait_limit = std::chrono::seconds(60);

}  // namespace

uint16_t RetriesWithin(WaitLimit limit) {
  const int64_t try_ms = IsamLockTimeout;
  const int64_t retry_ms = try_ms + RetryBaseDelay + kLongestJitter;
  const int64_t left = limit.count() - try_ms;
  if (left <= 0) return 0;
  return static_cast<uint16_t>(std::min<int64_t>(left / retry_ms, 0xFFFF));
}

void PutWaitLimitInForce(WaitLimit limit) {
  RetryLimit = RetriesWithin(limit);
  RetryCount = 0;
  if (limit.count() < IsamLockTimeout) {
    IsamLockTimeout =
        static_cast<uint16_t>(std::max<int64_t>(limit.count(), 0));
  }
}

void StartFace(bool route_termination) {
  rtl::InitRuntimeFor(route_termination ? rtl::SignalMode::kFaceRouted
                                        : rtl::SignalMode::kFaceEnding);
  StartUnits();
  // Linked after the node identity's handler, so it runs before it: when a
  // routed signal ends the session, the give-back of a claimed node waits
  // no longer than the ending by a signal would (a shorter wait in force
  // stays).
  rtl::PushExitHandler([] {
    if (rtl::PendingTermination() == 0) return;
    const int64_t longest = rtl::kGiveBackLockWait.count();
    if (IsamLockTimeout > longest) {
      IsamLockTimeout = static_cast<uint16_t>(longest);
    }
    RetryLimit = std::min(RetryLimit, RetriesWithin(rtl::kGiveBackLockWait));
    RetryCount = 0;
  });
}

void EndFace() {
  rtl::RunExitChain();
  rtl::EndForRoutedSignal();
}

WaitLimit SessionWaitLimit() { return session_wait_limit; }
void SetSessionWaitLimit(WaitLimit limit) { session_wait_limit = limit; }

FaceCall::FaceCall(WaitLimit limit)
    : retry_limit_(RetryLimit),
      retry_count_(RetryCount),
      lock_timeout_(IsamLockTimeout),
      entries_(LogErrorCount()) {
  ResetIoStatus();
  PutWaitLimitInForce(limit);
}

FaceCall::~FaceCall() {
  RetryLimit = retry_limit_;
  RetryCount = retry_count_;
  IsamLockTimeout = lock_timeout_;
}

Status FaceCall::Outcome(uint16_t code) const {
  if (LogErrorCount() == entries_) return Status(code);
  return Status(code, NewestLogDescription().str());
}

Status FaceCall::UnitsOutcome() const {
  return Outcome(IoOK ? 0 : (IoStatus != 0 ? IoStatus : 1));
}

}  // namespace renvola::addon

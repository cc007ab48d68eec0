// Record locking through the ISAM library, retried through the retry
// policy.
//
// SLockRecord and SUnLockRecord lock and release a byte range of a shared
// file and report the outcome in IoOK; lock conflicts are retried with the
// pauses and the LockStatus window of the retry policy, other refusals are
// not. The record file locks one byte at offset 0 with them.
#ifndef RENVOLA_MULTINODE_ISAM_LOCK_H_
#define RENVOLA_MULTINODE_ISAM_LOCK_H_

#include <cstdint>
#include <string_view>

#include <renvola/platform/dos_types.h>
#include <renvola/platform/isam/isam.h>

#pragma GCC visibility push(default)

namespace renvola {

// The library's status interface under the names the support code uses.
using isam::IsamClearStatus;
using isam::IsamErrorClass;
using isam::IsamErrorCode;
using isam::IsamLockDelay;
using isam::IsamLockTimeout;
using isam::IsamSuccess;

// The code the wrappers leave for a failed lock.
inline constexpr isam::IsamCode kLockAttemptFailed = isam::kLockFailed;
// The code the wrappers leave for a failed unlock.
inline constexpr isam::IsamCode kUnlockAttemptFailed =
    static_cast<isam::IsamCode>(10340);

// Locks [start, start + length) of the file open on handle. Waits: a
// conflict is retried up to RetryLimit times, showing file_name in the
// LockStatus window and pausing between attempts; giving up writes one
// ERROR.LOG entry (code 10335). On return IoOK tells whether the range is
// locked, and IsamSuccess/IsamErrorCode hold the library's last status.
void SLockRecord(dos::Handle handle, int32_t start, int32_t length,
                 std::string_view file_name);
// SLockRecord with a shared lock (BTIsamLockRecordShared), for a reader
// that keeps writers out but lets other readers in; released with
// SUnLockRecord.
void SLockRecordShared(dos::Handle handle, int32_t start, int32_t length,
                       std::string_view file_name);
// Releases the range. Never retried and never logged: a failure leaves IoOK
// false and IsamErrorCode 10340 (or the library's refusal code).
void SUnLockRecord(dos::Handle handle, int32_t start, int32_t length,
                   std::string_view file_name);

// Called once after every attempt of an ISAM call. Returns true when the
// caller must stop (success, a failure not worth retrying, or given up);
// false when it must attempt again, the retry having been shown and the
// pause made. Class 2 failures are retried and their give-up is logged as
// "Unable to execute " + operation + " for " + file_name; class 3 and 4
// failures are logged at once with the operation in parentheses.
[[nodiscard]] bool IsamRetryStep(bool retry_wanted, std::string_view file_name,
                                 std::string_view operation);
// IsamRetryStep with retry_wanted = a failed call of class 2.
[[nodiscard]] bool IsamStatusRetryStep(std::string_view file_name,
                                       std::string_view operation);

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_MULTINODE_ISAM_LOCK_H_

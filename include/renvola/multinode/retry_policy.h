// The retry policy for shared files and the LockStatus window.
//
// One counter serves every retrying operation of the process. Three hooks
// (show progress, hide progress, wait) are process-wide procedure values;
// start-up installs ShowLockStatus, HideLockStatus and a wait hook that
// calls IdleDelay. An empty hook is skipped.
#ifndef RENVOLA_MULTINODE_RETRY_POLICY_H_
#define RENVOLA_MULTINODE_RETRY_POLICY_H_

#include <cstdint>
#include <string_view>

#pragma GCC visibility push(default)

namespace renvola {

extern uint16_t RetryLimit;      // 45: retries before giving up
extern uint16_t RetryCount;      // 0: retries in the current run of failures
extern uint16_t RetryBaseDelay;  // 500: fixed part of each pause, in ms
extern bool LockStatusShown;     // the LockStatus window is on screen

// Shows the retry count of the wait for file_name (the LockStatus window).
using RetryShowProc = void (*)(uint16_t limit, uint16_t count,
                               std::string_view file_name);
// Takes the LockStatus window away again.
using RetryHideProc = void (*)();
// Pauses between two attempts (the idle delay).
using RetryWaitProc = void (*)(int32_t milliseconds);

// Replace one hook; nullptr makes the step skip it.
void SetRetryShowHook(RetryShowProc hook);
void SetRetryHideHook(RetryHideProc hook);
void SetRetryWaitHook(RetryWaitProc hook);
// The hooks in force (for the ISAM retry step and for tests).
void CallRetryShowHook(uint16_t limit, uint16_t count,
                       std::string_view file_name);
void CallRetryHideHook();                      // the hide hook in force
void CallRetryWaitHook(int32_t milliseconds);  // the wait hook in force

// Called once after every attempt of a retrying file operation. Returns
// true when the caller must stop (success or given up), false when it must
// attempt again (the attempt has been shown and the pause made).
//
// Success: RetryCount := 0, the hide hook, true. A failure below the
// limit: RetryCount + 1, the show hook with (RetryLimit, RetryCount,
// file_name), the wait hook with RetryBaseDelay + 0..99 ms from the
// runtime's generator, false. At the limit: the hide hook, one ERROR.LOG
// entry "Unable to execute " + operation + " for " + file_name with code
// IoStatus, IoOK := false unless IoStatus is 0, true; RetryCount stays at
// the limit, so the next failure anywhere gives up at once until some
// retrying operation succeeds.
[[nodiscard]] bool FileRetryStep(bool failed, std::string_view file_name,
                                 std::string_view operation);

// The default show hook. The first call of a run of failures creates the
// window (interior columns 27-52, rows 12-13, bordered, " Lock Status "
// header, shadow; cursor hidden) with the name part of file_name; every
// call writes "count of limit". When the window cannot be created it logs
// "Unable to initialize LockStatus window" with the window error 203
// and shows nothing; the next call tries again. A display smaller than the
// window's place (53 columns by 14 rows) gets no window and no log entry;
// the next call looks again.
void ShowLockStatus(uint16_t limit, uint16_t count, std::string_view file_name);
// The default hide hook: removes the window, restoring the screen beneath,
// when it is shown; otherwise nothing.
void HideLockStatus();
// The default wait hook: IdleDelay(milliseconds).
void DefaultRetryWait(int32_t milliseconds);

// Start-up: installs the three default hooks and makes FileRetryStep the
// step of the support library's retrying file operations.
void InitRetryPolicy();

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_MULTINODE_RETRY_POLICY_H_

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

namespace renvola {

extern uint16_t RetryLimit;      // 45
extern uint16_t RetryCount;      // 0
extern uint16_t RetryBaseDelay;  // 500 ms
extern bool LockStatusShown;     // the LockStatus window is on screen

using RetryShowProc = void (*)(uint16_t limit, uint16_t count,
                               std::string_view file_name);
using RetryHideProc = void (*)();
using RetryWaitProc = void (*)(int32_t milliseconds);

void SetRetryShowHook(RetryShowProc hook);
void SetRetryHideHook(RetryHideProc hook);
void SetRetryWaitHook(RetryWaitProc hook);
// The hooks in force (for the ISAM retry step and for tests).
void CallRetryShowHook(uint16_t limit, uint16_t count,
                       std::string_view file_name);
void CallRetryHideHook();
void CallRetryWaitHook(int32_t milliseconds);

// Called once after every attempt of a retrying file operation. Returns
// true when the caller must stop (success or given up), false when it must
// attempt again (the attempt has been shown and the pause made).
bool FileRetryStep(bool failed, std::string_view file_name,
                   std::string_view operation);

void ShowLockStatus(uint16_t limit, uint16_t count,
                    std::string_view file_name);
void HideLockStatus();
// The default wait hook: IdleDelay(milliseconds).
void DefaultRetryWait(int32_t milliseconds);

// Start-up: installs the three default hooks.
void InitRetryPolicy();

}  // namespace renvola

#endif  // RENVOLA_MULTINODE_RETRY_POLICY_H_

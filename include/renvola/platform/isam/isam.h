// The ISAM library's record locks: a byte range of an open file locked
// against other processes, with the library's status flag, error code and
// error classes.
//
// A host program calls InitIsam once before it locks anything; until then
// every lock and unlock is refused with 10455. The locks are the DOS
// region locks of the host (function 5Ch), which other
// processes respect, including programs that take classic POSIX record
// locks on the same bytes.
//
// Single-threaded: the status and the settings are process-wide.
#ifndef RENVOLA_PLATFORM_ISAM_ISAM_H_
#define RENVOLA_PLATFORM_ISAM_ISAM_H_

#include <cstdint>

#include <renvola/platform/dos_types.h>

#pragma GCC visibility push(default)

namespace renvola::isam {

// The library's error codes: a type of their own, so a DOS code or a
// runtime code cannot be stored as one by mistake; any other code of the
// library's table is a static_cast away. A code reads as its number.
enum IsamCode : int16_t {
  kIsamOk = 0,
  kLockFailed = 10335,      // record lock attempt
  kUnlockFailed = 10345,    // record unlock attempt
  kRecursiveCall = 10446,   // call within a call
  kNotInitialised = 10455,  // InitIsam not called
};

// Status of the last library call.
extern bool IsamSuccess;        // true when it succeeded
extern IsamCode IsamErrorCode;  // kIsamOk, or the library's error code

// Settings handed to every BTIsamLockRecord call by its callers.
extern uint16_t IsamLockTimeout;  // 768 ms
extern uint16_t IsamLockDelay;    // 64 ms

// Makes the library usable: lock calls are refused until it has run.
// Calling it again does nothing more.
void InitIsam();
// Puts the library back in its uninitialised state (locks already taken
// stay with their handles). For hosts that shut the library down and for
// tests.
void ExitIsam();
bool IsamInitialised();

// IsamSuccess := true, IsamErrorCode := kIsamOk.
void IsamClearStatus();

// Locks bytes [start, start + length) of the file open on handle for this
// process against other processes. Tries at once, then again after each
// pause of delay ms for as long as the pauses add up to no more than
// timeout ms (768 and 64 give 13 tries over 768 ms); delay 0 means one try.
// Only a conflict with another process's lock is tried again: any other
// refusal of the host ends the tries at once.
// Returns true with IsamSuccess true when the range is locked; false with
// IsamSuccess false and IsamErrorCode 10335 when it was not obtained (held
// by another process, a bad handle, start < 0 or length <= 0). Refused
// before trying, with IsamSuccess false and the code but a true result:
// 10455 before InitIsam, 10446 when called from inside another library
// call (a pause hook). As on DOS, a range overlapping one that the same
// handle holds counts as a conflict: callers nest their own lock counts.
// The lock ends with UnLockRecord, when the handle is closed, or when the
// process ends.
[[nodiscard]] bool BTIsamLockRecord(int32_t start, int32_t length,
                                    dos::Handle handle, uint16_t timeout,
                                    uint16_t delay);
// BTIsamLockRecord with a shared lock: other handles' shared locks of the
// range are no conflict; their exclusive ones, and theirs of ours, are. An
// extension of this library for readers that change nothing.
[[nodiscard]] bool BTIsamLockRecordShared(int32_t start, int32_t length,
                                          dos::Handle handle, uint16_t timeout,
                                          uint16_t delay);
// Releases a range locked through handle. True on success; false with
// IsamSuccess false and IsamErrorCode 10345 on failure. Refusals as for
// BTIsamLockRecord. Does not wait.
[[nodiscard]] bool BTIsamUnLockRecord(int32_t start, int32_t length,
                                      dos::Handle handle);

// The class of IsamErrorCode: 0 none, 1 search results and missing files,
// 2 lock conflicts and the like, 3 serious I/O errors in save mode, 4 all
// other failures.
int IsamErrorClass();
// The class of any code, by the same table.
int IsamErrorClassOf(IsamCode code);

// The pause between lock tries. The default sleeps; tests put a fake in
// place that returns at once or changes the world. nullptr puts the
// default back. Returns the previous hook.
using IsamPauseProc = void (*)(uint16_t milliseconds);
IsamPauseProc SetIsamPause(IsamPauseProc pause);
// One pause through the hook, for callers that wait for a lock on terms of
// their own (a shared lock, a wait that a signal ends) within the same
// IsamLockTimeout.
void IsamPause(uint16_t milliseconds);

}  // namespace renvola::isam

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_ISAM_ISAM_H_

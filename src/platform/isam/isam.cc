#include <renvola/platform/isam/isam.h>

#include "platform/dos/dos.h"
#include "platform/host/machine.h"

namespace renvola::isam {

bool IsamSuccess = true;
IsamCode IsamErrorCode = kIsamOk;
uint16_t IsamLockTimeout = 768;
uint16_t IsamLockDelay = 64;

namespace {

bool initialised = false;
// Set while a lock call runs, so a pause hook that calls back into the
// library is refused instead of nesting.
bool in_call = false;

void SleepPause(uint16_t milliseconds) {
  host::CurrentMachine()->Sleep(int64_t{milliseconds} * 1000 * 1000);
}

IsamPauseProc pause_hook = SleepPause;

void Fail(IsamCode code) {
  IsamSuccess = false;
  IsamErrorCode = code;
}

// The refusals that come before any attempt. True when the call may go on.
bool Admitted() {
  if (!initialised) {
    Fail(kNotInitialised);
    return false;
  }
  if (in_call) {
    Fail(kRecursiveCall);
    return false;
  }
  return true;
}

bool ValidRange(int32_t start, int32_t length) {
  return start >= 0 && length > 0;
}

class CallScope {
 public:
  CallScope() { in_call = true; }
  ~CallScope() { in_call = false; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

}  // namespace

void InitIsam() { initialised = true; }
void ExitIsam() { initialised = false; }
bool IsamInitialised() { return initialised; }

void IsamClearStatus() {
  IsamSuccess = true;
  IsamErrorCode = kIsamOk;
}

namespace {

// The wait of both lock calls: lock tries region(handle, start, length).
// wakes: the lock is exclusive, so a try may wait for it with
// LockRegionWithin (a shared lock has no such wait and pauses between
// plain tries).
template <typename Region>
bool LockWaiting(int32_t start, int32_t length, dos::Handle handle,
                 uint16_t timeout, uint16_t delay, bool wakes, Region region) {
  if (!Admitted()) return true;
  CallScope scope;
  if (!ValidRange(start, length)) {
    Fail(kLockFailed);
    return false;
  }
  // Counted in pauses rather than read from a clock, so the number of tries
  // is the same on a loaded machine and under a fake pause; a pause of the
  // caller's runs between plain tries. With the library's own pause the
  // second try is one wait for the lock itself, as long as all the pauses
  // together, which takes it the moment its holder lets go: a waiter stays
  // in the host's queue of waiters for the lock instead of leaving it and
  // joining at its end again after every pause (many nodes waiting at once
  // would otherwise be served in no order, and some of them not within the
  // timeout). A signal that ends the wait ends the attempt.
  const uint32_t pauses = delay == 0 ? 0 : timeout / delay;
  const bool woken = wakes && pause_hook == SleepPause;
  const auto at = static_cast<uint32_t>(start);
  const auto bytes = static_cast<uint32_t>(length);
  for (uint32_t tries = 0;; ++tries) {
    const dos::DosCode code =
        woken && tries > 0
            ? dos::Dos().LockRegionWithin(handle, at, bytes, pauses * delay)
            : region(handle, at, bytes);
    if (code == dos::kOk) {
      IsamClearStatus();
      return true;
    }
    // Only a conflict can clear by waiting; a bad handle or a host without
    // region locks will not.
    if (code != dos::kLockViolation || tries == pauses ||
        (woken && tries > 0)) {
      break;
    }
    if (!woken) pause_hook(delay);
  }
  Fail(kLockFailed);
  return false;
}

}  // namespace

bool BTIsamLockRecord(int32_t start, int32_t length, dos::Handle handle,
                      uint16_t timeout, uint16_t delay) {
  return LockWaiting(start, length, handle, timeout, delay, /*wakes=*/true,
                     [](dos::Handle h, uint32_t at, uint32_t n) {
                       return dos::Dos().LockRegion(h, at, n);
                     });
}

bool BTIsamLockRecordShared(int32_t start, int32_t length, dos::Handle handle,
                            uint16_t timeout, uint16_t delay) {
  return LockWaiting(start, length, handle, timeout, delay, /*wakes=*/false,
                     [](dos::Handle h, uint32_t at, uint32_t n) {
                       return dos::Dos().LockRegionShared(h, at, n);
                     });
}

bool BTIsamUnLockRecord(int32_t start, int32_t length, dos::Handle handle) {
  if (!Admitted()) return true;
  CallScope scope;
  if (ValidRange(start, length) &&
      dos::Dos().UnlockRegion(handle, static_cast<uint32_t>(start),
                              static_cast<uint32_t>(length)) == dos::kOk) {
    IsamClearStatus();
    return true;
  }
  Fail(kUnlockFailed);
  return false;
}

int IsamErrorClassOf(IsamCode code) {
  switch (static_cast<int>(code)) {
    case 0:
      return 0;
    case 9903:
    case 10410:
      return 1;
    case 9900:
    case 10065:
    case 10110:
    case 10306:
    case 10330:
    case 10332:
    case 10335:
    case 10355:
    case 10397:
    case 10399:
      return 2;
    default:
      break;
  }
  if (code >= 10200 && code <= 10299) return 1;
  if (code >= 10001 && code <= 10009) return 3;
  return 4;
}

int IsamErrorClass() { return IsamErrorClassOf(IsamErrorCode); }

void IsamPause(uint16_t milliseconds) { pause_hook(milliseconds); }

IsamPauseProc SetIsamPause(IsamPauseProc pause) {
  const IsamPauseProc previous = pause_hook;
  pause_hook = pause != nullptr ? pause : SleepPause;
  return previous;
}

}  // namespace renvola::isam

#include "platform/dos/sharing.h"

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/dos/error_map.h"
#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include "platform/host/machine.h"

namespace renvola::dos {
namespace {

using host::FileHandle;
using host::HostError;

host::FileSystem& Fs() { return *host::CurrentFileSystem(); }

// The marker bytes. The base sits just below INT64_MAX so that no DOS
// record lock (32-bit offsets) and no whole-number-of-records lock by
// another program reaches it, and away from the bytes other emulations of
// deny modes use at the very top.
constexpr uint64_t kMarkerBase = INT64_MAX - 0x1000;
enum Marker : uint64_t {
  kGate = 0,         // held exclusively while an open checks and publishes
  kHasRead = 1,      // open with read access
  kHasWrite = 2,     // open with write access
  kDeniesRead = 3,   // denies read access to others
  kDeniesWrite = 4,  // denies write access to others
  kCompat = 5,       // open in compatibility mode
  kSharing = 6,      // open in one of the sharing modes
  kNameChange = 7,   // an erase or rename of the file is under way
};

// The DOS sharing table (SHARE loaded), by sharing code. Between two opens
// in the sharing modes (deny all, deny write, deny read, deny none) the
// second one succeeds exactly when the first's sharing mode allows the
// access it asks for and its own sharing mode allows the access the first
// holds; the table gives what each mode denies. Compatibility-mode opens
// coexist with each other, any number of times and with any access, and
// with no open in a sharing mode, either way round. One exception: a
// compatibility-mode open for reading of a file with the read-only
// attribute counts as deny write, so it coexists with deny-write and
// deny-none readers. Every refusal is answered with 5, as DOS does.
struct SharingRule {
  bool compat;
  bool denies_read;
  bool denies_write;
};
constexpr SharingRule kSharingRules[] = {
    {true, false, false},   // 0 compatibility
    {false, true, true},    // 1 deny all
    {false, false, true},   // 2 deny write
    {false, true, false},   // 3 deny read
    {false, false, false},  // 4 deny none
};
constexpr uint8_t kDenyWriteCode = 2;

// The longest wait for the gate: long enough for a holder that the
// scheduler put aside under load (the wait ends when the gate goes, so it
// costs nothing otherwise), short beside a stopped holder.
constexpr int64_t kGateWait = 200 * 1000 * 1000;

HostError SetLock(FileHandle fd, host::LockKind kind, uint64_t marker) {
  return Fs().LockRange(fd, kMarkerBase + marker, 1, kind, /*wait=*/false);
}

// True where the filesystem has no record locks at all (some FUSE and
// network mounts): there nothing can be published.
bool LocksUnsupported(HostError err) {
  return err == HostError::kNoLocks || err == HostError::kNotSupported ||
         err == HostError::kInvalid;
}

// What another open holds on marker.
enum class MarkerHold { kNone, kMarker, kForeign, kOwn };

// kMarker when another open of this layer holds marker; kForeign when a
// lock of another also covers the byte below the markers, which this layer
// never locks (a program outside this layer locking the whole file, which
// may hide a marker behind it); kOwn when fd holds marker itself and the
// host cannot look past that. A failed probe counts as held (an unknown
// state must not admit an open), except where there are no locks at all.
MarkerHold HeldElsewhere(FileHandle fd, uint64_t marker) {
  host::LockProbe probe;
  if (HostError e = Fs().ProbeLock(fd, kMarkerBase + marker, 1,
                                   host::LockKind::kExclusive, &probe)) {
    return LocksUnsupported(e) ? MarkerHold::kNone : MarkerHold::kMarker;
  }
  if (probe.answer == host::LockAnswer::kFree) return MarkerHold::kNone;
  if (probe.answer == host::LockAnswer::kOverlapsOwn) return MarkerHold::kOwn;
  host::LockProbe below;
  if (Fs().ProbeLock(fd, kMarkerBase - 1, 1, host::LockKind::kExclusive,
                     &below) != HostError::kOk ||
      below.answer == host::LockAnswer::kHeldByOther) {
    return MarkerHold::kForeign;
  }
  return MarkerHold::kMarker;
}

// The checks of an open against the markers other opens hold: kOk, 5 for
// a refusal or 33 for another program's lock over the whole file. A marker
// fd holds itself and the host cannot look past was checked before fd took
// it (TakeShare).
DosCode CheckMarkers(FileHandle fd, const uint64_t* checks, int count) {
  for (int i = 0; i < count; ++i) {
    switch (HeldElsewhere(fd, checks[i])) {
      case MarkerHold::kNone:
      case MarkerHold::kOwn:
        break;
      case MarkerHold::kMarker:
        return kAccessDenied;
      case MarkerHold::kForeign:
        return kLockViolation;
    }
  }
  return kOk;
}

bool TakeGate(FileHandle fd) {
  const HostError e = SetLock(fd, host::LockKind::kExclusive, kGate);
  if (e == HostError::kOk) return true;
  if (e != HostError::kWouldBlock && e != HostError::kAccessDenied) {
    return false;
  }
  // Another program's lock over the whole file is not let go within
  // microseconds: no use waiting for it.
  if (HeldElsewhere(fd, kGate) == MarkerHold::kForeign) return false;
  // The gate is held for microseconds, and the wait for it ends the moment
  // it is let go; a holder that stopped (SIGSTOP, a debugger) must not hang
  // us, so give up after a short while and rely on publish-then-check
  // alone.
  return Fs().LockRangeWithin(fd, kMarkerBase + kGate, 1,
                              host::LockKind::kExclusive,
                              kGateWait) == HostError::kOk;
}

// Exclusive use, tested (and with keep_lease held) through the host's
// lease, or where there is none through its scan of open files.
DosCode TestSoleOpen(FileHandle fd, bool keep_lease, bool* lease_kept) {
  const HostError e = Fs().TryExclusiveUse(fd, keep_lease, lease_kept);
  if (e == HostError::kOk) return kOk;
  if (e == HostError::kWouldBlock || e == HostError::kBusy) {
    return kAccessDenied;
  }
  return CheckSoleOpenByScan(fd);
}

}  // namespace

DosCode TakeShare(FileHandle fd, bool fd_writable,
                  const ShareRequest& request) {
  uint8_t sharing = request.sharing;
  if (sharing == 0 && request.access == kAccessRead && request.read_only_file) {
    sharing = kDenyWriteCode;
  }
  const SharingRule& rule = kSharingRules[sharing];
  const bool reads =
      request.access == kAccessRead || request.access == kAccessReadWrite;
  const bool writes =
      request.access == kAccessWrite || request.access == kAccessReadWrite;

  uint64_t own[6];
  int own_count = 0;
  // First, so that no open refused by this one's deny markers misses it.
  if (request.access == kAccessNone) own[own_count++] = kNameChange;
  if (reads) own[own_count++] = kHasRead;
  if (writes) own[own_count++] = kHasWrite;
  if (rule.denies_read) own[own_count++] = kDeniesRead;
  if (rule.denies_write) own[own_count++] = kDeniesWrite;
  own[own_count++] = rule.compat ? kCompat : kSharing;
  uint64_t checks[5];
  int check_count = 0;
  if (rule.compat) {
    checks[check_count++] = kSharing;
  } else {
    checks[check_count++] = kCompat;
    if (reads) checks[check_count++] = kDeniesRead;
    if (writes) checks[check_count++] = kDeniesWrite;
    if (rule.denies_read) checks[check_count++] = kHasRead;
    if (rule.denies_write) checks[check_count++] = kHasWrite;
  }
  // The checks on markers this open also takes (an open that reads and
  // denies reading, say): a host may be unable to look past fd's own lock
  // once it holds one, so these are looked at before it does as well.
  uint64_t shared_checks[5];
  int shared_count = 0;
  for (int i = 0; i < check_count; ++i) {
    for (int k = 0; k < own_count; ++k) {
      if (checks[i] == own[k]) shared_checks[shared_count++] = checks[i];
    }
  }

  // Publish first, check second: of two conflicting opens racing each
  // other, the one that checks last sees the other's markers. The gate only
  // spares such a pair from both being refused.
  const bool gated = fd_writable && TakeGate(fd);
  DosCode result = CheckMarkers(fd, shared_checks, shared_count);
  for (int i = 0; i < own_count && result == kOk; ++i) {
    if (HostError e = SetLock(fd, host::LockKind::kShared, own[i])) {
      if (LocksUnsupported(e)) {
        if (gated) (void)SetLock(fd, host::LockKind::kUnlock, kGate);
        return kOk;
      }
      // A conflicting lock on a marker byte can only be another program's
      // lock over the whole file: held for now, not a refusal. Any other
      // failure (a server gone) is the open's failure.
      result = e == HostError::kWouldBlock || e == HostError::kAccessDenied ||
                       e == HostError::kDeadlock
                   ? kLockViolation
                   : DosErrorFromHost(e, HostOp::kLock);
    }
  }
  if (result == kOk) result = CheckMarkers(fd, checks, check_count);
  if (gated) (void)SetLock(fd, host::LockKind::kUnlock, kGate);
  return result;
}

bool NameChangeUnderWay(FileHandle fd) {
  host::LockProbe probe;
  return Fs().ProbeLock(fd, kMarkerBase + kNameChange, 1,
                        host::LockKind::kExclusive, &probe) == HostError::kOk &&
         probe.answer == host::LockAnswer::kHeldByOther &&
         HeldElsewhere(fd, kNameChange) == MarkerHold::kMarker;
}

DosCode CheckSoleOpen(FileHandle fd) {
  bool kept = false;
  return TestSoleOpen(fd, /*keep_lease=*/false, &kept);
}

DosCode HoldSoleOpen(FileHandle fd, bool* lease_held) {
  return TestSoleOpen(fd, /*keep_lease=*/true, lease_held);
}

void ReleaseHeldLease(FileHandle fd) { Fs().ReleaseExclusiveUse(fd); }

DosCode CheckSoleOpenByScan(FileHandle fd) {
  bool elsewhere = false;
  if (HostError e = Fs().ScanForOtherOpens(fd, &elsewhere)) {
    return DosErrorFromHost(e, HostOp::kOpen);
  }
  return elsewhere ? kAccessDenied : kOk;
}

}  // namespace renvola::dos

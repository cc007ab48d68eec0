#include "platform/dos/host_sharing.h"

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/dos/host_error.h"
#include "platform/host/host.h"

namespace renvola::dos {
namespace {

using host::FileHandle;
using host::HostError;

host::Host& H() { return *host::Current(); }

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
  kLastMarker = kNameChange,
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
  return H().LockRange(fd, kMarkerBase + marker, 1, kind, /*wait=*/false);
}

// What another open file description holds on marker.
enum class MarkerHold { kNone, kMarker, kForeign };

// kMarker when another open of this layer holds marker; kForeign when the
// lock found reaches outside the marker bytes (a program outside this
// layer locking the whole file, which may hide a marker behind it). The
// kernel merges one open's adjacent markers into one lock, so a lock
// within the marker bytes is this layer's. A failed probe counts as held:
// an unknown state must not admit an open.
MarkerHold HeldElsewhere(FileHandle fd, uint64_t marker) {
  host::LockHolder holder;
  if (H().TestLock(fd, kMarkerBase + marker, 1, host::LockKind::kExclusive,
                   &holder) != HostError::kOk) {
    return MarkerHold::kMarker;
  }
  if (!holder.held) return MarkerHold::kNone;
  return holder.offset >= kMarkerBase && holder.length > 0 &&
                 holder.length <=
                     kLastMarker + 1 - (holder.offset - kMarkerBase)
             ? MarkerHold::kMarker
             : MarkerHold::kForeign;
}

// True where the filesystem has no record locks at all (some FUSE and
// network mounts): there nothing can be published.
bool LocksUnsupported(HostError err) {
  return err == HostError::kNoLocks || err == HostError::kNotSupported ||
         err == HostError::kInvalid;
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
  return H().LockRangeWithin(fd, kMarkerBase + kGate, 1,
                             host::LockKind::kExclusive,
                             kGateWait) == HostError::kOk;
}

// Exclusive use, tested (and with keep_lease held) through the host's
// lease, or where there is none through its scan of open files.
DosCode TestSoleOpen(FileHandle fd, bool keep_lease, bool* lease_kept) {
  const HostError e = H().TryExclusiveUse(fd, keep_lease, lease_kept);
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

  // Publish first, check second: of two conflicting opens racing each
  // other, the one that checks last sees the other's markers. The gate only
  // spares such a pair from both being refused.
  const bool gated = fd_writable && TakeGate(fd);
  DosCode result = kOk;
  uint64_t own[6];
  int own_count = 0;
  // First, so that no open refused by this one's deny markers misses it.
  if (request.access == kAccessNone) own[own_count++] = kNameChange;
  if (reads) own[own_count++] = kHasRead;
  if (writes) own[own_count++] = kHasWrite;
  if (rule.denies_read) own[own_count++] = kDeniesRead;
  if (rule.denies_write) own[own_count++] = kDeniesWrite;
  own[own_count++] = rule.compat ? kCompat : kSharing;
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
  if (result == kOk) {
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
    for (int i = 0; i < check_count && result == kOk; ++i) {
      switch (HeldElsewhere(fd, checks[i])) {
        case MarkerHold::kNone:
          break;
        case MarkerHold::kMarker:
          result = kAccessDenied;
          break;
        case MarkerHold::kForeign:
          result = kLockViolation;
          break;
      }
    }
  }
  if (gated) (void)SetLock(fd, host::LockKind::kUnlock, kGate);
  return result;
}

bool NameChangeUnderWay(FileHandle fd) {
  host::LockHolder holder;
  return H().TestLock(fd, kMarkerBase + kNameChange, 1,
                      host::LockKind::kExclusive, &holder) == HostError::kOk &&
         holder.held && holder.offset >= kMarkerBase &&
         holder.offset <= kMarkerBase + kNameChange;
}

DosCode CheckSoleOpen(FileHandle fd) {
  bool kept = false;
  return TestSoleOpen(fd, /*keep_lease=*/false, &kept);
}

DosCode HoldSoleOpen(FileHandle fd, bool* lease_held) {
  return TestSoleOpen(fd, /*keep_lease=*/true, lease_held);
}

void ReleaseHeldLease(FileHandle fd) { H().ReleaseExclusiveUse(fd); }

DosCode CheckSoleOpenByScan(FileHandle fd) {
  bool elsewhere = false;
  if (HostError e = H().ScanForOtherOpens(fd, &elsewhere)) {
    return DosErrorFromHost(e, HostOp::kOpen);
  }
  return elsewhere ? kAccessDenied : kOk;
}

}  // namespace renvola::dos

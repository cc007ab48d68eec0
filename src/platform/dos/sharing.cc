#include "platform/dos/sharing.h"

#include <cstdint>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/dos/error_map.h"
#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include "platform/host/machine.h"

namespace renvola::dos {
namespace {

using host::FileHandle;
using host::HostError;

host::FileSystem& CurrentFileSystem() { return *host::CurrentFileSystem(); }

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

HostError SetLock(FileHandle fd, host::LockKind kind, uint64_t marker,
                  uint64_t count = 1) {
  return CurrentFileSystem().LockRange(fd, kMarkerBase + marker, count, kind,
                                       /*wait=*/false);
}

// A set of markers, one bit per marker number.
using MarkerSet = uint32_t;
constexpr MarkerSet Bit(uint64_t marker) { return MarkerSet{1} << marker; }

// The runs of adjacent markers in set, lowest first: each is taken or
// looked at with one call, which shows others exactly what one call per
// marker would (the host keeps adjacent locks of one open as one anyway).
struct MarkerRun {
  uint64_t first;
  uint64_t count;
};
int RunsOf(MarkerSet set, MarkerRun* runs) {
  int n = 0;
  for (uint64_t m = 0; m < 32; ++m) {
    if ((set & Bit(m)) == 0) continue;
    if (n > 0 && runs[n - 1].first + runs[n - 1].count == m) {
      ++runs[n - 1].count;
    } else {
      runs[n++] = MarkerRun{m, 1};
    }
  }
  return n;
}
constexpr int kMostRuns = 8;

// True where the filesystem has no record locks at all (some FUSE and
// network mounts): there nothing can be published.
bool LocksUnsupported(HostError err) {
  return err == HostError::kNoLocks || err == HostError::kNotSupported ||
         err == HostError::kInvalid;
}

// What another open holds on a run of markers.
enum class MarkerHold { kNone, kMarker, kForeign, kOwn };

// kMarker when another open of this layer holds one of the count markers
// from first; kForeign when a lock of another also covers the byte below
// the markers, which this layer never locks (a program outside this layer
// locking the whole file, which may hide a marker behind it); kOwn when fd
// holds one of them itself and the host could not look past that. A failed
// probe counts as held (an unknown state must not admit an open), except
// where there are no locks at all.
MarkerHold HeldElsewhere(FileHandle fd, uint64_t first, uint64_t count = 1) {
  host::LockProbe probe;
  if (HostError e = CurrentFileSystem().ProbeLock(
          fd, kMarkerBase + first, count, host::LockKind::kExclusive, &probe)) {
    return LocksUnsupported(e) ? MarkerHold::kNone : MarkerHold::kMarker;
  }
  if (probe.answer == host::LockAnswer::kFree) return MarkerHold::kNone;
  if (probe.answer == host::LockAnswer::kOverlapsOwn) {
    return probe.past_own ? MarkerHold::kNone : MarkerHold::kOwn;
  }
  host::LockProbe below;
  if (CurrentFileSystem().ProbeLock(fd, kMarkerBase - 1, 1,
                                    host::LockKind::kExclusive,
                                    &below) != HostError::kOk ||
      below.answer == host::LockAnswer::kHeldByOther) {
    return MarkerHold::kForeign;
  }
  return MarkerHold::kMarker;
}

// The checks of an open against the markers other opens hold: kOk, 5 for
// a refusal or 33 for another program's lock over the whole file. A marker
// fd holds itself and the host cannot look past was checked before fd took
// it (TakeShare); a run that overlaps fd's own markers is looked at again
// marker by marker, so that those fd does not hold are still seen past
// them.
DosCode CheckMarkers(FileHandle fd, MarkerSet checks) {
  MarkerRun runs[kMostRuns];
  const int run_count = RunsOf(checks, runs);
  // Runs with gaps between them are first looked at together: nothing
  // held anywhere from the first to the last is the common answer.
  if (run_count > 1) {
    const uint64_t first = runs[0].first;
    const uint64_t end = runs[run_count - 1].first + runs[run_count - 1].count;
    if (HeldElsewhere(fd, first, end - first) == MarkerHold::kNone) return kOk;
  }
  for (int i = 0; i < run_count; ++i) {
    MarkerHold hold = HeldElsewhere(fd, runs[i].first, runs[i].count);
    if (hold == MarkerHold::kOwn && runs[i].count > 1) {
      hold = MarkerHold::kNone;
      for (uint64_t k = 0; k < runs[i].count && hold == MarkerHold::kNone;
           ++k) {
        const MarkerHold one = HeldElsewhere(fd, runs[i].first + k);
        if (one != MarkerHold::kOwn) hold = one;
      }
    }
    switch (hold) {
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
  return CurrentFileSystem().LockRangeWithin(fd, kMarkerBase + kGate, 1,
                                             host::LockKind::kExclusive,
                                             kGateWait) == HostError::kOk;
}

// Exclusive use, tested (and with keep_lease held) through the host's
// lease, or where there is none through its scan of open files.
DosCode TestSoleOpen(FileHandle fd, bool keep_lease, bool* lease_kept) {
  const HostError e =
      CurrentFileSystem().TryExclusiveUse(fd, keep_lease, lease_kept);
  if (e == HostError::kOk) return kOk;
  if (e == HostError::kWouldBlock || e == HostError::kBusy) {
    return kAccessDenied;
  }
  return CheckSoleOpenByScan(fd);
}

}  // namespace

namespace {

// The markers an open making request publishes (own) and those of others
// it must not meet (checks).
void MarkersOf(const ShareRequest& request, MarkerSet* own, MarkerSet* checks) {
  uint8_t sharing = request.sharing;
  if (sharing == 0 && request.access == kAccessRead && request.read_only_file) {
    sharing = kDenyWriteCode;
  }
  const SharingRule& rule = kSharingRules[sharing];
  const bool reads =
      request.access == kAccessRead || request.access == kAccessReadWrite;
  const bool writes =
      request.access == kAccessWrite || request.access == kAccessReadWrite;
  *own = 0;
  if (request.access == kAccessNone) *own |= Bit(kNameChange);
  if (reads) *own |= Bit(kHasRead);
  if (writes) *own |= Bit(kHasWrite);
  if (rule.denies_read) *own |= Bit(kDeniesRead);
  if (rule.denies_write) *own |= Bit(kDeniesWrite);
  *own |= Bit(rule.compat ? kCompat : kSharing);
  *checks = 0;
  if (rule.compat) {
    *checks |= Bit(kSharing);
  } else {
    *checks |= Bit(kCompat);
    if (reads) *checks |= Bit(kDeniesRead);
    if (writes) *checks |= Bit(kDeniesWrite);
    if (rule.denies_read) *checks |= Bit(kHasRead);
    if (rule.denies_write) *checks |= Bit(kHasWrite);
  }
}

}  // namespace

DosCode CheckShare(FileHandle fd, const ShareRequest& request) {
  MarkerSet own = 0;
  MarkerSet checks = 0;
  MarkersOf(request, &own, &checks);
  return CheckMarkers(fd, checks);
}

DosCode TakeShare(FileHandle fd, bool fd_writable,
                  const ShareRequest& request) {
  MarkerSet own = 0;
  MarkerSet checks = 0;
  MarkersOf(request, &own, &checks);
  // The runs of own markers, the one with the name-change marker first, so
  // that no open refused by this one's deny markers misses it.
  MarkerRun runs[kMostRuns];
  const int run_count = RunsOf(own, runs);
  for (int i = 1; i < run_count; ++i) {
    if (runs[i].first + runs[i].count > kNameChange &&
        runs[i].first <= kNameChange) {
      std::swap(runs[0], runs[i]);
    }
  }

  // Publish first, check second: of two conflicting opens racing each
  // other, the one that checks last sees the other's markers. The gate only
  // spares such a pair from both being refused. The checks on markers this
  // open also takes (an open that reads and denies reading, say) come
  // before it takes them as well where the host is unable to look past
  // fd's own lock once it holds one.
  const bool gated = fd_writable && TakeGate(fd);
  DosCode result = CurrentFileSystem().ProbesPastOwnLocks()
                       ? kOk
                       : CheckMarkers(fd, checks & own);
  for (int i = 0; i < run_count && result == kOk; ++i) {
    if (HostError e = SetLock(fd, host::LockKind::kShared, runs[i].first,
                              runs[i].count)) {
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
  if (result == kOk) result = CheckMarkers(fd, checks);
  if (gated) (void)SetLock(fd, host::LockKind::kUnlock, kGate);
  return result;
}

bool NameChangeUnderWay(FileHandle fd) {
  host::LockProbe probe;
  return CurrentFileSystem().ProbeLock(fd, kMarkerBase + kNameChange, 1,
                                       host::LockKind::kExclusive,
                                       &probe) == HostError::kOk &&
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

void ReleaseHeldLease(FileHandle fd) {
  CurrentFileSystem().ReleaseExclusiveUse(fd);
}

DosCode CheckSoleOpenByScan(FileHandle fd) {
  bool elsewhere = false;
  if (HostError e = CurrentFileSystem().ScanForOtherOpens(fd, &elsewhere)) {
    return DosErrorFromHost(e, HostOp::kOpen);
  }
  return elsewhere ? kAccessDenied : kOk;
}

}  // namespace renvola::dos

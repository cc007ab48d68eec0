#include "platform/dos/host_sharing.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/host_error.h"

namespace renvola::dos {
namespace {

// The marker bytes. The base sits just below INT64_MAX so that no DOS
// record lock (32-bit offsets) and no whole-number-of-records lock by
// another program reaches it, and away from the bytes other emulations of
// deny modes use at the very top.
constexpr off_t kMarkerBase = INT64_MAX - 0x1000;
enum Marker : off_t {
  kGate = 0,         // held exclusively while an open checks and publishes
  kHasRead = 1,      // open with read access
  kHasWrite = 2,     // open with write access
  kDeniesRead = 3,   // denies read access to others
  kDeniesWrite = 4,  // denies write access to others
  kCompat = 5,       // open in compatibility mode
  kSharing = 6,      // open in one of the sharing modes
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

int SetLock(int fd, short type, off_t marker) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + marker;
  fl.l_len = 1;
  return RetryOnEintr([&] { return fcntl(fd, F_OFD_SETLK, &fl); });
}

// What another open file description holds on marker.
enum class MarkerHold { kNone, kMarker, kForeign };

// kMarker when another open of this layer holds marker; kForeign when the
// lock found reaches outside the marker bytes (a program outside this
// layer locking the whole file, which may hide a marker behind it). The
// kernel merges one open's adjacent markers into one lock, so a lock
// within the marker bytes is this layer's. A failed probe counts as held:
// an unknown state must not admit an open.
MarkerHold HeldElsewhere(int fd, off_t marker) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + marker;
  fl.l_len = 1;
  if (RetryOnEintr([&] { return fcntl(fd, F_OFD_GETLK, &fl); }) != 0) {
    return MarkerHold::kMarker;
  }
  if (fl.l_type == F_UNLCK) return MarkerHold::kNone;
  return fl.l_start >= kMarkerBase && fl.l_len > 0 &&
                 fl.l_len <= kSharing + 1 - (fl.l_start - kMarkerBase)
             ? MarkerHold::kMarker
             : MarkerHold::kForeign;
}

// True where the filesystem has no record locks at all (some FUSE and
// network mounts): there nothing can be published.
bool LocksUnsupported(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

bool TakeGate(int fd) {
  // The gate is held for microseconds; a holder that stopped (SIGSTOP, a
  // debugger) must not hang us, so give up after a short while and rely on
  // publish-then-check alone.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (SetLock(fd, F_WRLCK, kGate) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    struct timespec pause = {0, 200 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// The /proc fallback of CheckSoleOpen: true when some descriptor other than
// (this process, fd) refers to the same file.
bool OpenInSomeProcess(int fd, const struct stat& own) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const std::string self = std::to_string(getpid());
  const std::string own_fd = std::to_string(fd);
  bool found = false;
  while (!found) {
    struct dirent* p = readdir(proc);
    if (p == nullptr) break;
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another user's process: not visible
    const bool is_self = self == p->d_name;
    while (struct dirent* e = readdir(fds)) {
      if (e->d_name[0] == '.') continue;
      if (is_self && own_fd == e->d_name) continue;
      struct stat st;
      if (stat((fd_dir + "/" + e->d_name).c_str(), &st) == 0 &&
          st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

// Leases this process holds (HoldSoleOpen), and SIGIO's action from before
// the first of them.
int g_leases_held = 0;
struct sigaction g_sigio_before = {};

// While a lease is held, an open by anyone else makes the kernel send us
// the lease-break signal, SIGIO, whose default action ends the process.
// Ignored signals are dropped when they are raised, so SIGIO is ignored
// for as long as a lease exists.
uint16_t TestSoleOpen(int fd, bool keep_lease, bool* lease_kept) {
  *lease_kept = false;
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool swapped = sigaction(SIGIO, &ignore, &previous) == 0;
  const int taken = fcntl(fd, F_SETLEASE, F_WRLCK);
  const int err = errno;
  if (taken == 0 && keep_lease) {
    // Kept: an open by another program now waits until ReleaseHeldLease.
    if (g_leases_held++ == 0) g_sigio_before = previous;
    *lease_kept = true;
    return kOk;
  }
  // Only a test: a lease kept would make other processes' opens wait for
  // the lease-break time.
  if (taken == 0) (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  if (swapped) sigaction(SIGIO, &previous, nullptr);
  if (taken == 0) return kOk;
  if (err == EAGAIN || err == EBUSY) return kAccessDenied;
  return CheckSoleOpenByScan(fd);
}

}  // namespace

uint16_t TakeShare(int fd, bool fd_writable, const ShareRequest& request) {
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
  uint16_t result = kOk;
  off_t own[5];
  int own_count = 0;
  if (reads) own[own_count++] = kHasRead;
  if (writes) own[own_count++] = kHasWrite;
  if (rule.denies_read) own[own_count++] = kDeniesRead;
  if (rule.denies_write) own[own_count++] = kDeniesWrite;
  own[own_count++] = rule.compat ? kCompat : kSharing;
  for (int i = 0; i < own_count && result == kOk; ++i) {
    if (SetLock(fd, F_RDLCK, own[i]) != 0) {
      if (LocksUnsupported(errno)) {
        if (gated) (void)SetLock(fd, F_UNLCK, kGate);
        return kOk;
      }
      // A conflicting lock on a marker byte can only be another program's
      // lock over the whole file: held for now, not a refusal.
      result = kLockViolation;
    }
  }
  if (result == kOk) {
    off_t checks[5];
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
  if (gated) (void)SetLock(fd, F_UNLCK, kGate);
  return result;
}

uint16_t CheckSoleOpen(int fd) {
  bool kept = false;
  return TestSoleOpen(fd, /*keep_lease=*/false, &kept);
}

uint16_t HoldSoleOpen(int fd, bool* lease_held) {
  return TestSoleOpen(fd, /*keep_lease=*/true, lease_held);
}

void ReleaseHeldLease(int fd) {
  (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  if (--g_leases_held == 0) sigaction(SIGIO, &g_sigio_before, nullptr);
}

uint16_t CheckSoleOpenByScan(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return DosErrorFromErrno(errno, HostOp::kOpen);
  return OpenInSomeProcess(fd, st) ? kAccessDenied : kOk;
}

}  // namespace renvola::dos

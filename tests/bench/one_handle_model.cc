// A model of renvola's run on QUORLEX.EXE in the current folder with its
// checks kept and each file opened once, written straight on the system
// calls for the speed benchmark: its call count and its time are what the
// checks cost when nothing is looked at twice.
//
//   one_handle_model
//
// - One descriptor of the folder for the whole run: every later name is
//   opened, looked at and renamed relative to it. One listing of it finds
//   the target, the work file, the backup, the asides and AUTONODE.DAT
//   without regard to case and counts each one's spellings; a second one,
//   right before the swap, sees a backup or a second spelling that came
//   during the copy.
// - The target is opened once, for reading and writing without following a
//   link; a link, a device or a FIFO is refused. That descriptor is the
//   copy's input, and takes the in-use test twice: as the run starts (the
//   write lease taken and let go, and the deny-all share markers published,
//   looked past and withdrawn, so that nothing is held through the copy)
//   and right before the swap, when the lease and the markers stay until
//   the swap is done.
// - AUTONODE.DAT is opened once, with its read share published, and its
//   liveness bytes looked at as the run starts and again before the swap,
//   when byte 0 is held so that no claim starts a session meanwhile.
// - Before the swap the open target must be unchanged since the copy began
//   (identity, size, modification and change time) and still be the file
//   at its name.
// - The work file is created exclusively; the copy gets the target's exact
//   times, and its owner and mode where they differ; before it is renamed
//   it is opened again on its own, with the share markers of a rename.
// - The flushes: the target's data before the work file exists, the copy
//   before the swap, the folder after it.
//
// It prints renvola's line. Exit status 0 for a patched or an already
// patched target, 1 for a refusal or a failure (the line says which).
// It does not finish what an earlier run left (no QUORLEX.EXE, or asides
// beside a real backup): it ends with status 1 or leaves them there.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "model_copy.h"

namespace {

// The share markers: one-byte open-file-description locks far beyond the
// data, published by every open of renvola's file layer.
constexpr off_t kMarkerBase = INT64_MAX - 0x1000;
enum : off_t {
  kGate = 0,  // held exclusively while an open checks and publishes
  kHasRead = 1,
  kHasWrite = 2,
  kDeniesRead = 3,
  kDeniesWrite = 4,
  kCompat = 5,
  kSharing = 6,
  kNameChange = 7,
};

enum Name {
  kTarget,
  kWork,
  kBackup,
  kFirstAside,
  kNode = kFirstAside + 11,
  kNameCount,
};
constexpr const char* kNames[kNameCount] = {
    "QUORLEX.EXE", "QUORLEX.PAT", "QUORLEX.SAV", "QUORLEX.$$$", "QUORLEX.$$0",
    "QUORLEX.$$1", "QUORLEX.$$2", "QUORLEX.$$3", "QUORLEX.$$4", "QUORLEX.$$5",
    "QUORLEX.$$6", "QUORLEX.$$7", "QUORLEX.$$8", "QUORLEX.$$9", "AUTONODE.DAT"};

constexpr char kNotApplied[] = ", patch has NOT been applied.";
constexpr char kInUse[] =
    "QUORLEX.EXE is in-use, please take Quorlex! down and try again.";

volatile sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

void Say(const std::string& line) {
  const std::string text = line + "\r\n";
  (void)!write(1, text.data(), text.size());
}

// What one listing of the folder shows of the board's names: the spelling
// stored (the last one met), its kind as the listing gives it, and how
// many spellings of it there are.
struct Listing {
  char spelling[kNameCount][16] = {};
  unsigned char type[kNameCount] = {};
  int spellings[kNameCount] = {};
  bool Has(int name) const { return spellings[name] > 0; }
  // The name as the host stores it, or as the program spells it.
  const char* At(int name) const {
    return Has(name) ? spelling[name] : kNames[name];
  }
};

// Lists dir, from its start with rewind. False when the listing fails.
bool List(int dir, bool rewind, Listing* listing) {
  *listing = Listing();
  if (rewind && lseek(dir, 0, SEEK_SET) != 0) return false;
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t n = getdents64(dir, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      for (int i = 0; i < kNameCount; ++i) {
        if (strcasecmp(entry->d_name, kNames[i]) != 0) continue;
        // A match has the length of the name matched.
        std::memcpy(listing->spelling[i], entry->d_name,
                    std::strlen(kNames[i]) + 1);
        listing->type[i] = entry->d_type;
        ++listing->spellings[i];
      }
    }
  }
}

// Sets (kind F_RDLCK, F_WRLCK or F_UNLCK) an open-file-description lock
// without waiting; false when it is refused or fails.
bool SetLock(int fd, short kind, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = kind;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool SetMarker(int fd, short kind, off_t first, off_t count = 1) {
  return SetLock(fd, kind, kMarkerBase + first, count);
}
bool MarkerHeld(int fd, off_t first, off_t count = 1) {
  return bench::HeldElsewhere(fd, kMarkerBase + first, count);
}

// The target's deny-all read-write share, published and checked against
// every other open's: true when no other open of the file layer has it.
bool ShareDenyAll(int fd) {
  if (!SetMarker(fd, F_WRLCK, kGate)) return false;
  const bool free = SetMarker(fd, F_RDLCK, kHasRead, 4) &&
                    SetMarker(fd, F_RDLCK, kSharing) &&
                    !MarkerHeld(fd, kHasRead, 5);
  (void)SetMarker(fd, F_UNLCK, kGate);
  return free;
}

// AUTONODE.DAT's deny-none read share.
bool ShareReadDenyNone(int fd) {
  if (!SetMarker(fd, F_WRLCK, kGate)) return false;
  const bool free = SetMarker(fd, F_RDLCK, kHasRead) &&
                    SetMarker(fd, F_RDLCK, kSharing) &&
                    !MarkerHeld(fd, kDeniesRead) && !MarkerHeld(fd, kCompat);
  (void)SetMarker(fd, F_UNLCK, kGate);
  return free;
}

// The share of a rename (no access, deny all, the name change under way),
// on a descriptor open for reading only: true when no other open has the
// file.
bool ShareRename(int fd) {
  return SetMarker(fd, F_RDLCK, kSharing, 2) &&
         SetMarker(fd, F_RDLCK, kDeniesRead, 2) &&
         !MarkerHeld(fd, kHasRead, 2) && !MarkerHeld(fd, kCompat);
}

// True when no other open file description has fd's file open: a write
// lease is granted only then. With keep the lease stays, and an open by
// another process waits until it goes. Where no lease can be had (another
// owner's file, a filesystem without leases) the test passes: renvola scans
// the processes' open files there instead.
bool SoleOpen(int fd, bool keep) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    return errno != EAGAIN && errno != EBUSY;
  }
  return keep || fcntl(fd, F_SETLEASE, F_UNLCK) == 0;
}

bool NoSessionLive(int node) { return !bench::SessionLive(node); }

// A backup worth keeping: a regular, non-empty file with one name that is
// not the target.
bool IsRealBackup(const struct stat& backup, const struct stat& target) {
  return S_ISREG(backup.st_mode) && backup.st_size > 0 &&
         backup.st_nlink == 1 &&
         !(backup.st_dev == target.st_dev && backup.st_ino == target.st_ino);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same content as far as its marks tell, and with
// with_change also the same change time (which a rename moves on).
bool SameFile(const struct stat& a, const struct stat& b, bool with_change) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         (!with_change || SameTime(a.st_ctim, b.st_ctim));
}

class Run {
 public:
  int Main();

 private:
  // Ends the run before the swap: the work file goes, if it is still the
  // one this run created.
  int Refuse(const std::string& line) {
    struct stat now;
    if (work_ >= 0 &&
        fstatat(dir_, kNames[kWork], &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == work_file_.st_dev && now.st_ino == work_file_.st_ino) {
      (void)unlinkat(dir_, kNames[kWork], 0);
    }
    Say(line);
    return 1;
  }
  int Prepare();
  int CopyAndSwap();

  int dir_ = -1;
  int target_ = -1;
  int node_ = -1;
  int work_ = -1;
  Listing listing_;
  std::string spelling_;     // the target's, as the host stores it
  struct stat copied_ = {};  // the target as the copy began
  struct stat work_file_ = {};
};

int Run::Prepare() {
  dir_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0 || !List(dir_, false, &listing_)) {
    Say("Unable to locate QUORLEX.EXE, this patch must be applied from the "
        "Quorlex! home directory");
    return 1;
  }
  for (int i = kTarget; i <= kBackup; ++i) {
    if (listing_.spellings[i] > 1) {
      return Refuse(std::string(kNames[i]) + " exists in two spellings" +
                    kNotApplied);
    }
  }
  if (!listing_.Has(kTarget) || listing_.type[kTarget] == DT_DIR) {
    Say("Unable to locate QUORLEX.EXE, this patch must be applied from the "
        "Quorlex! home directory");
    return 1;
  }
  spelling_ = listing_.spelling[kTarget];
  // A read-only file, a link and anything but a regular file are refused as
  // a board in use would be; what the listing shows as such is not opened,
  // and the open follows no link and waits for no FIFO.
  const unsigned char kind = listing_.type[kTarget];
  if (kind != DT_REG && kind != DT_UNKNOWN) return Refuse(kInUse);
  target_ = openat(dir_, spelling_.c_str(),
                   O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (target_ < 0) {
    if (errno == EACCES || errno == EROFS || errno == ETXTBSY ||
        errno == ELOOP) {
      return Refuse(kInUse);
    }
    return Refuse(std::string("Unable to open QUORLEX.EXE") + kNotApplied);
  }
  if (fstat(target_, &copied_) != 0) {
    return Refuse(std::string("Unable to open QUORLEX.EXE") + kNotApplied);
  }
  if (!S_ISREG(copied_.st_mode)) return Refuse(kInUse);
  // The lease's break would end the process with SIGIO's default action.
  (void)signal(SIGIO, SIG_IGN);
  if ((copied_.st_mode & S_IWUSR) == 0 || !SoleOpen(target_, false) ||
      !ShareDenyAll(target_)) {
    return Refuse(kInUse);
  }
  (void)SetMarker(target_, F_UNLCK, kHasRead, kNameChange);
  if (listing_.Has(kNode)) {
    node_ = openat(dir_, listing_.At(kNode),
                   O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat node;
    if (node_ < 0 || fstat(node_, &node) != 0 || !S_ISREG(node.st_mode) ||
        !ShareReadDenyNone(node_)) {
      return Refuse(
          "Unable to check AUTONODE.DAT for running sessions, patch has NOT "
          "been applied.");
    }
    if (!NoSessionLive(node_)) return Refuse(kInUse);
  }
  if (listing_.Has(kBackup)) {
    struct stat saved;
    if (fstatat(dir_, listing_.At(kBackup), &saved, AT_SYMLINK_NOFOLLOW) != 0 ||
        !IsRealBackup(saved, copied_)) {
      return Refuse(std::string("QUORLEX.SAV is not a backup file") +
                    kNotApplied);
    }
  }
  // The target's data is on the disk before a work file exists.
  if (fsync(target_) != 0) {
    return Refuse(std::string("Unable to read QUORLEX.EXE") + kNotApplied);
  }
  // What an earlier run left at the work file's name goes by name, never
  // opened; the removal of a hard link to the target changes its marks.
  if (listing_.Has(kWork) && listing_.type[kWork] != DT_DIR) {
    if (unlinkat(dir_, listing_.At(kWork), 0) != 0 ||
        fstat(target_, &copied_) != 0) {
      return Refuse(std::string("Unable to create work file") + kNotApplied);
    }
  }
  work_ = openat(dir_, kNames[kWork],
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                 0666);
  if (work_ < 0 || fstat(work_, &work_file_) != 0) {
    if (work_ >= 0) (void)unlinkat(dir_, kNames[kWork], 0);
    work_ = -1;
    return Refuse(std::string("Unable to create work file") + kNotApplied);
  }
  return 0;
}

int Run::CopyAndSwap() {
  bench::Offsets found;
  bool copied;
  if (ioctl(work_, FICLONE, target_) == 0) {
    copied = bench::CopyOrScan(target_, -1, copied_.st_size, &found) &&
             bench::WriteReplacements(work_, found);
  } else {
    copied = bench::CopyOrScan(target_, work_, copied_.st_size, &found);
  }
  if (!copied) {
    return Refuse(std::string("Unable to write work file") + kNotApplied);
  }
  if (found.empty()) {
    (void)close(work_);
    (void)Refuse("QUORLEX.EXE has been previously patched.");
    return 0;
  }
  const struct timespec times[2] = {copied_.st_atim, copied_.st_mtim};
  const bool durable =
      futimens(work_, times) == 0 &&
      ((work_file_.st_uid == copied_.st_uid &&
        work_file_.st_gid == copied_.st_gid) ||
       fchown(work_, copied_.st_uid, copied_.st_gid) == 0) &&
      ((work_file_.st_mode & 07777) == (copied_.st_mode & 07777) ||
       fchmod(work_, copied_.st_mode & 07777) == 0) &&
      fsync(work_) == 0;
  if (close(work_) != 0 || !durable) {
    return Refuse(std::string("Unable to write work file") + kNotApplied);
  }

  // Right before the swap: the folder again, then the holds.
  Listing now;
  if (!List(dir_, true, &now)) {
    return Refuse(std::string("Unable to replace QUORLEX.EXE") + kNotApplied);
  }
  for (int i = kTarget; i <= kBackup; ++i) {
    if (now.spellings[i] > 1) {
      return Refuse(std::string(kNames[i]) + " exists in two spellings" +
                    kNotApplied);
    }
  }
  const bool had_backup = now.Has(kBackup);
  if (had_backup) {
    struct stat saved;
    if (fstatat(dir_, now.At(kBackup), &saved, AT_SYMLINK_NOFOLLOW) != 0 ||
        !IsRealBackup(saved, copied_)) {
      return Refuse(std::string("QUORLEX.SAV is not a backup file") +
                    kNotApplied);
    }
  }
  if (!SoleOpen(target_, true) || !ShareDenyAll(target_)) {
    return Refuse(kInUse);
  }
  if (node_ >= 0 && (!SetLock(node_, F_RDLCK, 0, 1) || !NoSessionLive(node_))) {
    return Refuse(kInUse);
  }
  if (interrupted) return Refuse(std::string("Interrupted") + kNotApplied);
  struct stat held, named;
  if (fstat(target_, &held) != 0 || !SameFile(held, copied_, true) ||
      fstatat(dir_, spelling_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(named, held, true)) {
    return Refuse(std::string("QUORLEX.EXE changed during the patch") +
                  kNotApplied);
  }
  struct stat work_now;
  const int rename_share = openat(
      dir_, kNames[kWork], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (rename_share < 0 || fstat(rename_share, &work_now) != 0 ||
      work_now.st_ino != work_file_.st_ino ||
      work_now.st_dev != work_file_.st_dev || !ShareRename(rename_share)) {
    return Refuse(std::string("Unable to replace QUORLEX.EXE") + kNotApplied);
  }

  // The swap: the target to the backup's name, or beside a real backup to
  // the first free aside; back to its name if the file moved is not the one
  // checked; then the copy takes the target's name in its stored spelling.
  const char* aside = kNames[kBackup];
  if (had_backup) {
    aside = nullptr;
    for (int i = kFirstAside; i < kNode && aside == nullptr; ++i) {
      if (!now.Has(i)) aside = kNames[i];
    }
    if (aside == nullptr) {
      return Refuse(std::string("Unable to replace QUORLEX.EXE") + kNotApplied);
    }
  }
  if (renameat2(dir_, spelling_.c_str(), dir_, aside, RENAME_NOREPLACE) != 0) {
    return Refuse(had_backup ? std::string("Unable to replace QUORLEX.EXE") +
                                   kNotApplied
                             : std::string("Unable to back up QUORLEX.EXE as "
                                           "QUORLEX.SAV") +
                                   kNotApplied);
  }
  struct stat moved;
  if (fstatat(dir_, aside, &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(moved, copied_, false)) {
    if (renameat2(dir_, aside, dir_, spelling_.c_str(), RENAME_NOREPLACE) !=
        0) {
      Say(std::string("QUORLEX.EXE is now ") + aside + kNotApplied);
      return 1;
    }
    return Refuse(std::string("QUORLEX.EXE changed during the patch") +
                  kNotApplied);
  }
  if (renameat2(dir_, kNames[kWork], dir_, spelling_.c_str(),
                RENAME_NOREPLACE) != 0) {
    if (!had_backup) {
      Say("Unable to install QUORLEX.PAT as QUORLEX.EXE, the patched copy is "
          "in QUORLEX.PAT, the original in QUORLEX.SAV.");
      return 1;
    }
    (void)renameat2(dir_, aside, dir_, spelling_.c_str(), RENAME_NOREPLACE);
    return Refuse(std::string("Unable to replace QUORLEX.EXE") + kNotApplied);
  }
  // The holds go with their descriptors.
  (void)close(rename_share);
  (void)close(target_);
  if (node_ >= 0) (void)close(node_);
  if (had_backup) (void)unlinkat(dir_, aside, 0);
  (void)fsync(dir_);
  Say("QUORLEX.EXE has been successfully patched.");
  return 0;
}

int Run::Main() {
  // The runtime's start: descriptors 0 to 2 open, and Ctrl-C and the end
  // signals noted rather than acted on at once.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) return 1;
  }
  (void)signal(SIGPIPE, SIG_IGN);
  for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    (void)signal(s, OnSignal);
  }
  Say("Renvola one-handle model");
  if (const int status = Prepare()) return status;
  return CopyAndSwap();
}

}  // namespace

int main() { return Run().Main(); }

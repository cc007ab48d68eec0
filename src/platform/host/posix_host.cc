// The host on POSIX (Linux), both halves in one object: the only file of
// the program that makes system calls. Handles are file descriptors; errors become HostError kinds
// through ErrorOf, the one place an errno is read; Retry is the one loop
// that restarts calls a signal interrupted.
#include "platform/host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// The header is written in C: its _Bool is GCC's extension in C++, and
// clang needs to be told.
#if defined(__clang__)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#define RENVOLA_HAS_CPU_FEATURES 1
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include "platform/host/machine.h"
#include "platform/host/own_locks.h"

namespace renvola::host {

HostError ErrorOf(int err) {
  switch (err) {
    case 0:
      return HostError::kOk;
    case ENOENT:
      return HostError::kNotFound;
    case ENOTDIR:
      return HostError::kNotDirectory;
    case ENAMETOOLONG:
      return HostError::kNameTooLong;
    case ELOOP:
      return HostError::kLinkLoop;
    case EACCES:
      return HostError::kAccessDenied;
    case EPERM:
      return HostError::kNotPermitted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return HostError::kWouldBlock;
    case EDEADLK:
      return HostError::kDeadlock;
    case ENOLCK:
      return HostError::kNoLocks;
    case EISDIR:
      return HostError::kIsDirectory;
    case ETXTBSY:
    case EBUSY:
      return HostError::kBusy;
    case ENOTEMPTY:
      return HostError::kNotEmpty;
    case EEXIST:
      return HostError::kExists;
    case EMFILE:
    case ENFILE:
      return HostError::kTooManyOpen;
    case EBADF:
      return HostError::kBadHandle;
    case ENOMEM:
      return HostError::kNoMemory;
    case ENOSPC:
    case EDQUOT:
      return HostError::kNoSpace;
    case EFBIG:
      return HostError::kTooLarge;
    case EROFS:
      return HostError::kReadOnlyVolume;
    case EIO:
      return HostError::kIoFault;
    case ESTALE:
      return HostError::kStale;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return HostError::kNoDevice;
    case ENOTCONN:
    case ETIMEDOUT:
      return HostError::kDisconnected;
    case EXDEV:
      return HostError::kCrossDevice;
    case EINVAL:
      return HostError::kInvalid;
    case EOVERFLOW:
      return HostError::kOverflow;
    case ESPIPE:
      return HostError::kNotSeekable;
    case EOPNOTSUPP:
    case ENOSYS:
      return HostError::kNotSupported;
    case EMLINK:
      return HostError::kTooManyLinks;
    case ENOEXEC:
      return HostError::kNotExecutable;
    default:
      return HostError::kOther;
  }
}

// Filesystem type numbers of filesystems on this machine's own disks or
// memory. Anything else (NFS, SMB, FUSE, Ceph, 9p, overlays whose layers
// may be anywhere) is treated as shared.
constexpr uint64_t kLocalTypes[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // zfs
    0x3434,      // nilfs2
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
};

bool IsLocalFilesystemType(uint64_t type) {
  return std::find(std::begin(kLocalTypes), std::end(kLocalTypes), type) !=
         std::end(kLocalTypes);
}

namespace {

// Runs call() until it stops failing with EINTR; returns its last result.
// Only for calls that may be restarted as they stand (not close()).
template <typename Call>
auto Retry(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

HostError LastError() { return ErrorOf(errno); }

int Fd(FileHandle file) { return static_cast<int>(file); }

void Describe(const struct stat& st, FileInfo* info) {
  info->type = S_ISREG(st.st_mode)    ? EntryType::kRegular
               : S_ISDIR(st.st_mode)  ? EntryType::kDirectory
               : S_ISLNK(st.st_mode)  ? EntryType::kSymbolicLink
               : S_ISFIFO(st.st_mode) ? EntryType::kFifo
               : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? EntryType::kDevice
                                                            : EntryType::kOther;
  info->size = static_cast<uint64_t>(st.st_size);
  info->links = static_cast<uint32_t>(st.st_nlink);
  info->volume = static_cast<uint64_t>(st.st_dev);
  info->file = static_cast<uint64_t>(st.st_ino);
  info->read_only = (st.st_mode & S_IWUSR) == 0;
  info->modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  info->modified_nanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  info->changed = static_cast<int64_t>(st.st_ctim.tv_sec);
  info->changed_nanoseconds = static_cast<int32_t>(st.st_ctim.tv_nsec);
  info->owned_by_user_or_root = st.st_uid == 0 || st.st_uid == geteuid();
}

// The longest chain of symbolic links an open follows, as the kernel's.
constexpr int kMostLinks = 40;

// Opens path with flags (O_NOFOLLOW added), following a symbolic link in the
// last component only when its owner is the effective user or root: the
// link itself is opened (O_PATH), its owner looked at on that handle and its
// text read from it, so the link that was looked at is the one followed,
// whatever happens to the name meanwhile. Returns the descriptor, or -1 with
// errno set (EACCES for another owner's link).
int OpenTrustingOwnLinks(const std::string& path, int flags, mode_t perms) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    const int fd =
        Retry([&] { return open(at.c_str(), flags | O_NOFOLLOW, perms); });
    if (fd >= 0 || errno != ELOOP) return fd;
    const int link = open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return -1;
    struct stat st;
    std::string text(PATH_MAX, '\0');
    ssize_t n = -1;
    int err = ELOOP;
    if (fstat(link, &st) == 0 && S_ISLNK(st.st_mode) && hops < kMostLinks) {
      if (st.st_uid != 0 && st.st_uid != geteuid()) {
        err = EACCES;
      } else {
        n = readlinkat(link, "", text.data(), text.size());
        err = errno;
      }
    }
    close(link);
    if (n < 0 || static_cast<size_t>(n) >= text.size()) {
      errno = n < 0 ? err : ENAMETOOLONG;
      return -1;
    }
    text.resize(static_cast<size_t>(n));
    // A relative link is read from the folder that holds it.
    const size_t slash = at.rfind('/');
    if ((!text.empty() && text.front() == '/') || slash == std::string::npos) {
      at = text;
    } else {
      at.resize(slash + 1);
      at += text;
    }
  }
}

// Moves fd off the standard streams' numbers (0 to 2); returns the
// descriptor to use.
int AboveStandardStreams(int fd, bool inheritable) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, inheritable ? F_DUPFD : F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fd;
  close(fd);
  return moved;
}

constexpr int kSignalNumbers[kSignalCount] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                              SIGPIPE, SIGCHLD, SIGIO};

int Number(Signal s) { return kSignalNumbers[static_cast<int>(s)]; }

sigset_t MaskOf(SignalSet set) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (set.Has(static_cast<Signal>(i))) sigaddset(&mask, kSignalNumbers[i]);
  }
  return mask;
}

SignalSet SetOf(const sigset_t& mask) {
  SignalSet set;
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigismember(&mask, kSignalNumbers[i]) == 1) {
      set.Add(static_cast<Signal>(i));
    }
  }
  return set;
}

// Replaces the deferred signals this interface knows of by set, keeping
// every other signal's state in the mask.
void ApplyDeferred(SignalSet set) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (set.Has(static_cast<Signal>(i))) {
      sigaddset(&mask, kSignalNumbers[i]);
    } else {
      sigdelset(&mask, kSignalNumbers[i]);
    }
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// The mask of the whole process with exactly set deferred among the
// signals this interface knows of.
sigset_t MaskWith(SignalSet set) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (set.Has(static_cast<Signal>(i))) {
      sigaddset(&mask, kSignalNumbers[i]);
    } else {
      sigdelset(&mask, kSignalNumbers[i]);
    }
  }
  return mask;
}

// The handlers set through SetSignal, called by the one installed function.
SignalHandler g_handlers[kSignalCount] = {};

void Trampoline(int signo) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignalNumbers[i] == signo) {
      const SignalHandler h = g_handlers[i];
      if (h != nullptr) h(static_cast<Signal>(i));
      return;
    }
  }
}

// The filesystem type number of FUSE mounts (GlusterFS, sshfs, ...).
constexpr uint32_t kFuseType = 0x65735546;

// Set by the lock wait's timer (LockRangeWithin).
volatile sig_atomic_t lock_alarm = 0;
void OnLockAlarm(int) { lock_alarm = 1; }

HostError SpawnError(int err) {
  return err == ENOENT || err == ENOTDIR ? HostError::kNotFound
         : err == EAGAIN                 ? HostError::kNoMemory
                                         : ErrorOf(err);
}

class PosixHost final : public FileSystem, public Machine {
 public:
  size_t PathRootLength(std::string_view path) const override {
    return !path.empty() && path[0] == '/' ? 1 : 0;
  }
  char PathSeparator() const override { return '/'; }
  // Every byte but NUL may stand in a name.
  bool TakesPathAsWritten(std::string_view) const override { return true; }

  HostError Open(const std::string& path, const OpenRequest& request,
                 FileHandle* file) override {
    *file = kNoFile;
    // A directory never makes an open wait.
    int flags = (request.inheritable ? 0 : O_CLOEXEC) | O_NOCTTY |
                (request.directory ? 0 : O_NONBLOCK);
    switch (request.access) {
      case Access::kRead:
        flags |= O_RDONLY;
        break;
      case Access::kWrite:
        flags |= O_WRONLY;
        break;
      case Access::kReadWrite:
        flags |= O_RDWR;
        break;
    }
    if (request.directory) flags |= O_DIRECTORY;
    mode_t perms = 0;
    if (request.disposition == Disposition::kCreateExclusive) {
      // O_EXCL never follows a symbolic link at the name; O_NOFOLLOW says
      // so twice.
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
      perms = request.read_only ? 0444 : 0666;
    }
    int fd = request.trusted_links_only &&
                     request.disposition == Disposition::kOpenExisting
                 ? OpenTrustingOwnLinks(path, flags, perms)
                 : Retry([&] { return open(path.c_str(), flags, perms); });
    if (fd < 0) return LastError();
    if (request.inheritable) fd = AboveStandardStreams(fd, true);
    bool regular = false;
    if (request.describe != nullptr) {
      struct stat st;
      if (fstat(fd, &st) != 0) {
        // What was opened is gone already (a shared filesystem's file
        // removed by another machine meanwhile): kStale, as for a handle
        // that went stale later.
        close(fd);
        return HostError::kStale;
      }
      Describe(st, request.describe);
      regular = S_ISREG(st.st_mode);
    }
    // The descriptor blocks like any other from here on. F_SETFL changes
    // only O_APPEND, O_ASYNC, O_DIRECT, O_NOATIME and O_NONBLOCK, of which
    // the open set O_NONBLOCK alone, so the flags need not be read back.
    // A regular file is left as it is: O_NONBLOCK changes nothing for one
    // (reads and writes of regular files do not wait for another party).
    if ((flags & O_NONBLOCK) != 0 && !regular) {
      (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    *file = fd;
    return HostError::kOk;
  }

  bool NativeSharing() const override { return false; }
  // F_OFD_GETLK never reports the description's own locks.
  bool ProbesPastOwnLocks() const override { return true; }

  HostError Close(FileHandle file) override {
    own_locks_.Forget(file);
    // Not retried on EINTR: Linux has released the descriptor either way,
    // and its number may already belong to someone else.
    if (close(Fd(file)) != 0 && errno != EINTR) return LastError();
    return HostError::kOk;
  }

  HostError Read(FileHandle file, void* buffer, size_t count,
                 size_t* done) override {
    *done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (*done < count) {
      const ssize_t n =
          Retry([&] { return read(Fd(file), bytes + *done, count - *done); });
      if (n < 0) return *done > 0 ? HostError::kOk : LastError();
      if (n == 0) break;
      *done += static_cast<size_t>(n);
    }
    return HostError::kOk;
  }

  HostError Write(FileHandle file, const void* buffer, size_t count,
                  size_t* done) override {
    *done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (*done < count) {
      const ssize_t n =
          Retry([&] { return write(Fd(file), bytes + *done, count - *done); });
      if (n < 0) return LastError();
      if (n == 0) break;
      *done += static_cast<size_t>(n);
    }
    return HostError::kOk;
  }

  HostError Seek(FileHandle file, int64_t offset, Whence whence,
                 int64_t* position) override {
    const int how = whence == Whence::kStart     ? SEEK_SET
                    : whence == Whence::kCurrent ? SEEK_CUR
                                                 : SEEK_END;
    const off_t at = lseek(Fd(file), static_cast<off_t>(offset), how);
    if (at < 0) return LastError();
    *position = static_cast<int64_t>(at);
    return HostError::kOk;
  }

  HostError Truncate(FileHandle file, uint64_t length) override {
    if (Retry([&] {
          return ftruncate(Fd(file), static_cast<off_t>(length));
        }) != 0) {
      return LastError();
    }
    return HostError::kOk;
  }

  HostError Sync(FileHandle file, SyncKind kind) override {
    const int r = Retry([&] {
      return kind == SyncKind::kData ? fdatasync(Fd(file)) : fsync(Fd(file));
    });
    return r == 0 ? HostError::kOk : LastError();
  }

  HostError InspectFile(FileHandle file, FileInfo* info) override {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return LastError();
    Describe(st, info);
    return HostError::kOk;
  }

  HostError InspectPath(const std::string& path, bool follow_link,
                        FileInfo* info) override {
    struct stat st;
    const int r =
        follow_link ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (r != 0) return LastError();
    Describe(st, info);
    return HostError::kOk;
  }

  HostError Rename(const std::string& from, const std::string& to,
                   RenameMode mode) override {
    if (mode == RenameMode::kNoReplace) {
      // Through syscall(): older C libraries have no renameat2 wrapper.
      constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
      if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  kNoReplace) != 0) {
        return LastError();
      }
      return HostError::kOk;
    }
    return rename(from.c_str(), to.c_str()) == 0 ? HostError::kOk : LastError();
  }

  HostError Link(const std::string& from, const std::string& to) override {
    return link(from.c_str(), to.c_str()) == 0 ? HostError::kOk : LastError();
  }

  HostError Remove(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? HostError::kOk : LastError();
  }

  HostError ListDirectory(const std::string& path,
                          std::vector<std::string>* names) override {
    names->clear();
#ifdef __linux__
    // The entries straight from the kernel: opendir would also look at the
    // folder (fstat) to size a buffer of its own.
    const int fd = Retry([&] {
      return open(path.empty() ? "." : path.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0) return LastError();
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
      const ssize_t got =
          Retry([&] { return getdents64(fd, buffer, sizeof buffer); });
      if (got < 0) {
        const HostError e = LastError();
        close(fd);
        return e;
      }
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
        names->emplace_back(e->d_name);
        at += e->d_reclen;
      }
    }
    close(fd);
#else
    DIR* d = opendir(path.empty() ? "." : path.c_str());
    if (d == nullptr) return LastError();
    while (struct dirent* e = readdir(d)) names->emplace_back(e->d_name);
    closedir(d);
#endif
    return HostError::kOk;
  }

  HostError SetFileTime(FileHandle file, int64_t seconds,
                        int32_t nanoseconds) override {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    return futimens(Fd(file), times) == 0 ? HostError::kOk : LastError();
  }

  HostError CopyOwnerAndMode(FileHandle from, FileHandle to) override {
    struct stat st;
    if (fstat(Fd(from), &st) != 0) return LastError();
    // Owner and group first: a change of owner clears the set-user-ID and
    // set-group-ID bits, which the permissions below then put back. Each is
    // tried on its own, so an ordinary user still gives the group when it
    // is one of theirs.
    if (fchown(Fd(to), st.st_uid, st.st_gid) != 0 &&
        fchown(Fd(to), static_cast<uid_t>(-1), st.st_gid) != 0 &&
        errno != EPERM) {
      return LastError();
    }
    if (fchmod(Fd(to), st.st_mode & 07777) != 0) return LastError();
    return HostError::kOk;
  }

  HostError CloneFile(FileHandle from, FileHandle to) override {
    if (Retry([&] { return ioctl(Fd(to), FICLONE, Fd(from)); }) != 0) {
      return LastError();
    }
    return HostError::kOk;
  }

  HostError GetFilesystemKind(FileHandle file, FilesystemKind* kind) override {
    struct statfs fs;
    if (fstatfs(Fd(file), &fs) != 0) return LastError();
    *kind = IsLocalFilesystemType(static_cast<uint32_t>(fs.f_type))
                ? FilesystemKind::kLocal
                : FilesystemKind::kShared;
    return HostError::kOk;
  }

  void FetchSizeFromServer(FileHandle file) override {
    struct statx fresh;
    (void)statx(Fd(file), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE,
                &fresh);
  }

  void DropCachedData(FileHandle file) override {
    (void)posix_fadvise(Fd(file), 0, 0, POSIX_FADV_DONTNEED);
  }

  // The record lock that LockRange and LockRangeWithin ask the kernel for.
  static struct flock LockRequest(uint64_t offset, uint64_t length,
                                  LockKind kind) {
    struct flock fl = {};
    fl.l_type = kind == LockKind::kShared      ? F_RDLCK
                : kind == LockKind::kExclusive ? F_WRLCK
                                               : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fl;
  }

  HostError LockRange(FileHandle file, uint64_t offset, uint64_t length,
                      LockKind kind, bool wait) override {
    struct flock fl = LockRequest(offset, length, kind);
    const int cmd = wait ? F_OFD_SETLKW : F_OFD_SETLK;
    if (Retry([&] { return fcntl(Fd(file), cmd, &fl); }) != 0) {
      return LastError();
    }
    if (kind == LockKind::kUnlock) {
      own_locks_.Remove(file, offset, length);
    } else {
      own_locks_.Add(file, offset, length);
    }
    return HostError::kOk;
  }

  // The wait is the kernel's (F_OFD_SETLKW), which wakes when the lock
  // goes; the time limit is an interval timer whose SIGALRM, handled
  // without SA_RESTART, breaks it off. The timer fires again every 2 ms
  // after its first expiry, so an expiry that came before the wait began
  // cannot leave the wait without an end. Any other handled signal that
  // interrupts the wait ends it too.
  HostError LockRangeWithin(FileHandle file, uint64_t offset, uint64_t length,
                            LockKind kind, int64_t timeout_ns) override {
    struct flock fl = LockRequest(offset, length, kind);
    if (Retry([&] { return fcntl(Fd(file), F_OFD_SETLK, &fl); }) == 0) {
      return HostError::kOk;
    }
    if ((errno != EAGAIN && errno != EACCES) || timeout_ns <= 0 ||
        kind == LockKind::kUnlock) {
      return LastError();
    }
    // A FUSE server need not answer the kernel's interrupt of a waiting
    // lock, which would leave the wait without its time limit: there the
    // wait is made of timed tries, 1 to 20 ms apart.
    struct statfs fs;
    if (fstatfs(Fd(file), &fs) == 0 &&
        static_cast<uint32_t>(fs.f_type) == kFuseType) {
      const int64_t until = MonotonicNanoseconds() + timeout_ns;
      for (int64_t pause = 1000000;;
           pause = std::min<int64_t>(pause * 2, 20000000)) {
        const int64_t left = until - MonotonicNanoseconds();
        if (left <= 0) return HostError::kWouldBlock;
        Sleep(std::min(pause, left));
        if (Retry([&] { return fcntl(Fd(file), F_OFD_SETLK, &fl); }) == 0) {
          return HostError::kOk;
        }
        if (errno != EAGAIN && errno != EACCES) return LastError();
      }
    }
    struct sigaction on_alarm = {}, alarm_before = {};
    on_alarm.sa_handler = OnLockAlarm;
    sigemptyset(&on_alarm.sa_mask);
    sigaction(SIGALRM, &on_alarm, &alarm_before);
    sigset_t alarm_only, mask_before;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, &mask_before);
    const int64_t deadline = MonotonicNanoseconds() + timeout_ns;
    itimerval timer = {};
    timer.it_value.tv_sec = static_cast<time_t>(timeout_ns / 1000000000);
    timer.it_value.tv_usec =
        static_cast<suseconds_t>(timeout_ns % 1000000000 / 1000);
    if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) {
      timer.it_value.tv_usec = 1;
    }
    timer.it_interval.tv_usec = 2000;
    itimerval timer_before = {};
    lock_alarm = 0;
    setitimer(ITIMER_REAL, &timer, &timer_before);
    HostError result = HostError::kOk;
    for (;;) {
      if (fcntl(Fd(file), F_OFD_SETLKW, &fl) == 0) break;
      if (errno != EINTR) {
        result = LastError();
        break;
      }
      // Interrupted by another signal, or the time is up.
      if (lock_alarm == 0 || MonotonicNanoseconds() >= deadline) {
        result = HostError::kWouldBlock;
        break;
      }
      lock_alarm = 0;
    }
    setitimer(ITIMER_REAL, &timer_before, nullptr);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGALRM, &alarm_before, nullptr);
    return result;
  }

  // F_OFD_GETLK looks past the description's own locks by itself, so a
  // lock of another handle is found even where this handle holds one.
  HostError ProbeLock(FileHandle file, uint64_t offset, uint64_t length,
                      LockKind kind, LockProbe* probe) override {
    *probe = LockProbe();
    struct flock fl = LockRequest(offset, length, kind);
    if (Retry([&] { return fcntl(Fd(file), F_OFD_GETLK, &fl); }) != 0) {
      return LastError();
    }
    if (fl.l_type != F_UNLCK) {
      probe->answer = LockAnswer::kHeldByOther;
      const uint64_t start = static_cast<uint64_t>(fl.l_start);
      const uint64_t found = static_cast<uint64_t>(fl.l_len);
      probe->beyond = start < offset || found == 0 ||
                      (length != 0 && start + found > offset + length);
    } else if (own_locks_.Overlaps(file, offset, length)) {
      // An open file description's own locks never stand in the way of
      // its F_OFD_GETLK: the answer looked past them.
      probe->answer = LockAnswer::kOverlapsOwn;
      probe->past_own = true;
    }
    return HostError::kOk;
  }

  // While a lease is held, an open by anyone else makes the kernel send us
  // the lease-break signal, SIGIO, whose default action ends the process.
  // Ignored signals are dropped when they are raised, so SIGIO is ignored
  // for as long as a lease exists: set so at every lease, since the program
  // may have changed it since the last. Where it had its default action
  // (which would only end the process) it stays ignored afterwards, which
  // spares the call that would put it back; child processes get the
  // default back (Spawn). A handler of the program's own is put back as
  // soon as no lease is left.
  void IgnoreLeaseBreaks() {
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGIO, &ignore, &before) != 0) return;
    if (before.sa_handler == SIG_IGN) return;  // ours, or the program's
    sigio_ignored_ = before.sa_handler == SIG_DFL;
    sigio_swapped_ = !sigio_ignored_;
    if (sigio_swapped_) sigio_before_ = before;
  }

  void AllowLeaseBreaks() {
    if (leases_held_ > 0 || !sigio_swapped_) return;
    sigaction(SIGIO, &sigio_before_, nullptr);
    sigio_swapped_ = false;
  }

  HostError TryExclusiveUse(FileHandle file, bool keep, bool* kept) override {
    *kept = false;
    IgnoreLeaseBreaks();
    const int taken = fcntl(Fd(file), F_SETLEASE, F_WRLCK);
    const int err = errno;
    if (taken == 0 && keep) {
      // Kept: an open by another program now waits until released.
      ++leases_held_;
      *kept = true;
      return HostError::kOk;
    }
    // Only a test: a lease kept would make other processes' opens wait for
    // the lease-break time.
    if (taken == 0) (void)fcntl(Fd(file), F_SETLEASE, F_UNLCK);
    AllowLeaseBreaks();
    return taken == 0 ? HostError::kOk : ErrorOf(err);
  }

  void ReleaseExclusiveUse(FileHandle file) override {
    (void)fcntl(Fd(file), F_SETLEASE, F_UNLCK);
    if (leases_held_ > 0) --leases_held_;
    AllowLeaseBreaks();
  }

  HostError ScanForOtherOpens(FileHandle file, bool* open_elsewhere) override {
    *open_elsewhere = false;
    struct stat own;
    if (fstat(Fd(file), &own) != 0) return LastError();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return HostError::kOk;
    const std::string self = std::to_string(getpid());
    const std::string own_fd = std::to_string(Fd(file));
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
    *open_elsewhere = found;
    return HostError::kOk;
  }

  void WallClock(int64_t* seconds, int32_t* nanoseconds) override {
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = static_cast<int64_t>(ts.tv_sec);
    *nanoseconds = static_cast<int32_t>(ts.tv_nsec);
  }

  int64_t MonotonicNanoseconds() override {
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }

  bool ToLocal(int64_t seconds, CivilTime* local) override {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm = {};
    if (localtime_r(&t, &tm) == nullptr) return false;
    local->year = tm.tm_year + 1900;
    local->month = tm.tm_mon + 1;
    local->day = tm.tm_mday;
    local->hour = tm.tm_hour;
    local->minute = tm.tm_min;
    local->second = tm.tm_sec;
    local->day_of_week = tm.tm_wday;
    return true;
  }

  bool FromLocal(const CivilTime& local, int64_t* seconds) override {
    struct tm tm = {};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    *seconds = static_cast<int64_t>(t);
    return true;
  }

  void Sleep(int64_t nanoseconds) override {
    if (nanoseconds <= 0) return;
    timespec request{static_cast<time_t>(nanoseconds / 1000000000),
                     static_cast<long>(nanoseconds % 1000000000)};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
      request = remaining;
    }
  }

  void SetSignal(Signal signal, SignalAction action, SignalHandler handler,
                 bool restart, SavedSignal* saved) override {
    struct sigaction act = {};
    act.sa_handler = action == SignalAction::kIgnore    ? SIG_IGN
                     : action == SignalAction::kDefault ? SIG_DFL
                                                        : Trampoline;
    sigemptyset(&act.sa_mask);
    act.sa_flags = restart ? SA_RESTART : 0;
    if (signal == Signal::kChild) act.sa_flags |= SA_NOCLDSTOP;
    const int i = static_cast<int>(signal);
    struct sigaction previous = {};
    if (action == SignalAction::kHandle) g_handlers[i] = handler;
    sigaction(kSignalNumbers[i], &act, &previous);
    if (saved != nullptr) {
      saved->signal = signal;
      saved->slot = static_cast<int>(saved_.size());
      saved_.push_back(Saved{previous, g_handlers[i]});
    }
  }

  void RestoreSignal(const SavedSignal& saved) override {
    if (saved.slot < 0 || saved.slot >= static_cast<int>(saved_.size())) {
      return;
    }
    const Saved& s = saved_[saved.slot];
    const int i = static_cast<int>(saved.signal);
    sigaction(kSignalNumbers[i], &s.action, nullptr);
    g_handlers[i] = s.handler;
    // Saves are restored newest first: the record can go.
    if (saved.slot + 1 == static_cast<int>(saved_.size())) saved_.pop_back();
  }

  bool SignalIgnored(Signal signal) override {
    struct sigaction current = {};
    return sigaction(Number(signal), nullptr, &current) == 0 &&
           current.sa_handler == SIG_IGN;
  }

  void DeferSignals(SignalSet set, SignalSet* before) override {
    sigset_t mask = MaskOf(set), previous;
    sigprocmask(SIG_BLOCK, &mask, &previous);
    if (before != nullptr) *before = SetOf(previous);
  }

  void SetDeferredSignals(SignalSet set) override { ApplyDeferred(set); }

  void WaitForSignal(SignalSet set) override {
    const sigset_t mask = MaskWith(set);
    sigsuspend(&mask);
  }

  void EndBySignal(int signo) override {
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(signo, &act, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signo);
    // A signal whose default action does not end the process.
    _exit((128 + signo) & 0xFF);
  }

  int SignalNumber(Signal signal) const override { return Number(signal); }

  void ExitNow(int code) override { _exit(code & 0xFF); }

  uint8_t OpenClosedStandardStreams() override {
    uint8_t closed = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      closed |= static_cast<uint8_t>(1u << fd);
      // The lowest free number is fd itself: the ones below are open.
      const int null =
          open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        (void)dup2(null, fd);
        close(null);
      }
    }
    return closed;
  }

  FileHandle StandardInput() const override { return STDIN_FILENO; }
  FileHandle StandardOutput() const override { return STDOUT_FILENO; }
  FileHandle StandardError() const override { return STDERR_FILENO; }

  bool IsTerminal(FileHandle stream) override {
    return isatty(Fd(stream)) == 1;
  }

  bool TerminalSize(FileHandle stream, int* rows, int* columns) override {
    winsize size{};
    if (ioctl(Fd(stream), TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
      return false;
    }
    *rows = size.ws_row;
    *columns = size.ws_col;
    return true;
  }

  bool WriteAll(FileHandle stream, std::string_view data) override {
    size_t done = 0;
    return Write(stream, data.data(), data.size(), &done) == HostError::kOk &&
           done == data.size();
  }

  HostError WaitAndRead(FileHandle stream, SignalSet deferred, void* buffer,
                        size_t count, bool* signalled, size_t* done) override {
    *signalled = false;
    *done = 0;
    const sigset_t mask = MaskWith(deferred);
    pollfd input = {Fd(stream), POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &mask);
    if (ready < 0) {
      if (errno == EINTR) {
        *signalled = true;
        return HostError::kOk;
      }
      return LastError();
    }
    if ((input.revents & POLLNVAL) != 0) return HostError::kBadHandle;
    const ssize_t got = read(Fd(stream), buffer, count);
    if (got < 0) {
      if (errno == EINTR) {
        *signalled = true;
        return HostError::kOk;
      }
      return LastError();
    }
    *done = static_cast<size_t>(got);
    return HostError::kOk;
  }

  HostError Spawn(const SpawnRequest& request, ProcessId* child) override {
    // Everything the child needs is built before the fork: after it, the
    // child may only make async-signal-safe calls.
    std::vector<std::string> arg_text(request.argv);
    std::vector<char*> args;
    args.reserve(arg_text.size() + 1);
    for (std::string& a : arg_text) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text(request.environment);
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const sigset_t child_mask = MaskWith(request.deferred);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return SpawnError(errno);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child becomes the program or reports why it could not.
      close(report[0]);
      if (sigio_ignored_) (void)signal(SIGIO, SIG_DFL);
      for (int i = 0; i < kSignalCount; ++i) {
        const auto sig = static_cast<Signal>(i);
        if (request.ignored.Has(sig)) {
          (void)signal(kSignalNumbers[i], SIG_IGN);
        } else if (request.defaulted.Has(sig)) {
          (void)signal(kSignalNumbers[i], SIG_DFL);
        }
      }
      sigprocmask(SIG_SETMASK, &child_mask, nullptr);
      execvpe(args[0], args.data(), envp.data());
      const int err = errno;
      (void)Retry([&] { return write(report[1], &err, sizeof err); });
      _exit(127);
    }
    close(report[1]);
    if (pid < 0) {
      const int err = errno;
      close(report[0]);
      return SpawnError(err);
    }
    // The report pipe closes on a successful exec; an errno arrives through
    // it otherwise.
    int err = 0;
    const ssize_t got =
        Retry([&] { return read(report[0], &err, sizeof err); });
    close(report[0]);
    if (got == sizeof err) {
      int status;
      (void)Retry([&] { return waitpid(pid, &status, 0); });
      return SpawnError(err);
    }
    *child = pid;
    return HostError::kOk;
  }

  HostError PollChild(ProcessId child, ChildEnd* end) override {
    *end = ChildEnd();
    int status = 0;
    const pid_t done = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
    if (done < 0) return errno == EINTR ? HostError::kOk : LastError();
    if (done == 0) return HostError::kOk;
    end->ended = true;
    end->by_signal = WIFSIGNALED(status);
    end->signal_number = end->by_signal ? WTERMSIG(status) : 0;
    end->exit_code = end->by_signal ? 0 : WEXITSTATUS(status);
    return HostError::kOk;
  }

  HostError SendSignal(ProcessId process, Signal signal) override {
    return kill(static_cast<pid_t>(process), Number(signal)) == 0
               ? HostError::kOk
               : LastError();
  }

  HostError Kill(ProcessId process) override {
    return kill(static_cast<pid_t>(process), SIGKILL) == 0 ? HostError::kOk
                                                           : LastError();
  }

  ProcessId CurrentProcess() override { return getpid(); }

  std::vector<std::string> Arguments(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }

  bool GetVariable(const std::string& name, std::string* value) override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    *value = v;
    return true;
  }

  std::vector<std::string> Environment() override {
    std::vector<std::string> all;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      all.emplace_back(*e);
    }
    return all;
  }

  bool MemoryAvailable(uint64_t* bytes) override {
    uint64_t result = SystemAvailable();
    uint64_t virtual_bytes = 0, data_bytes = 0;
    if (ProcessSizes(&virtual_bytes, &data_bytes)) {
      result = std::min(result, LimitRemainder(RLIMIT_AS, virtual_bytes));
      result = std::min(result, LimitRemainder(RLIMIT_DATA, data_bytes));
    }
    if (result == kUnknown) return false;
    *bytes = result;
    return true;
  }

  // The loader asked the processor once already; its answer (which also
  // says whether the system saves the vector state) is read back here
  // without a CPUID, which under a hypervisor costs microseconds a time.
  bool HasWideVectors() const override {
#if defined(RENVOLA_HAS_CPU_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return false;
#endif
  }

 private:
  static constexpr uint64_t kUnknown = UINT64_MAX;

  // "/proc/meminfo"'s MemAvailable in bytes; kUnknown when absent.
  static uint64_t SystemAvailable() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr) return kUnknown;
    char line[256];
    uint64_t result = kUnknown;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      unsigned long long kib = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
        result = static_cast<uint64_t>(kib) * 1024;
        break;
      }
    }
    (void)std::fclose(file);  // read only: nothing is lost
    return result;
  }

  // The process's virtual size and data size in bytes (statm fields 1, 6).
  static bool ProcessSizes(uint64_t* virtual_bytes, uint64_t* data_bytes) {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return false;
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0,
                       data = 0;
    const int got = std::fscanf(file, "%llu %llu %llu %llu %llu %llu", &size,
                                &resident, &shared, &text, &lib, &data);
    (void)std::fclose(file);  // read only: nothing is lost
    if (got != 6) return false;
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t page_bytes = page > 0 ? static_cast<uint64_t>(page) : 4096;
    *virtual_bytes = size * page_bytes;
    *data_bytes = data * page_bytes;
    return true;
  }

  // What remains under a resource limit, given what is used; kUnknown when
  // the limit is infinite or cannot be read.
  static uint64_t LimitRemainder(int resource, uint64_t used) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return kUnknown;
    }
    const uint64_t cap = limit.rlim_cur;
    return cap > used ? cap - used : 0;
  }

  struct Saved {
    struct sigaction action;
    SignalHandler handler;
  };
  std::vector<Saved> saved_;
  int leases_held_ = 0;
  // SIGIO before a lease ignored it (IgnoreLeaseBreaks): swapped, a
  // handler of the program's, put back when no lease is left; ignored, the
  // default, left ignored (child processes get the default back).
  struct sigaction sigio_before_ = {};
  bool sigio_swapped_ = false;
  bool sigio_ignored_ = false;
  OwnLocks own_locks_;
};

PosixHost* TheHost() {
  static PosixHost* const host = new PosixHost;
  return host;
}

}  // namespace

FileSystem* DefaultFileSystem() { return TheHost(); }

Machine* DefaultMachine() { return TheHost(); }

}  // namespace renvola::host

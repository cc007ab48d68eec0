// The file-system half of the host on Linux: handles are file
// descriptors, locks are open file description locks (F_OFD_*), exclusive
// use is a lease (F_SETLEASE), clones are FICLONE, and the look for other
// opens reads /proc. Errors become HostError kinds through ErrorOf
// (posix_shared.h), the one place an errno is read; Retry is the one loop
// that restarts calls a signal interrupted.
#include "platform/host/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include "platform/host/own_locks.h"
#include "platform/host/posix_shared.h"

namespace renvola::host {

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

// The filesystem type number of FUSE mounts (GlusterFS, sshfs, ...).
constexpr uint32_t kFuseType = 0x65735546;

class LinuxFileSystem final : public FileSystem {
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
    if ((flags & O_NONBLOCK) != 0 && !regular && !request.keep_no_wait) {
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
    taker_.erase(file);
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
    return WriteFully(Fd(file), buffer, count, done);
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
    const int fd = Retry([&] {
      return open(path.empty() ? "." : path.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0) return LastError();
    const HostError e = ReadEntries(fd, names);
    close(fd);
    return e;
  }

  HostError ListOpenDirectory(FileHandle dir, bool rewind,
                              std::vector<std::string>* names) override {
    names->clear();
    if (rewind && lseek(Fd(dir), 0, SEEK_SET) != 0) return LastError();
    return ReadEntries(Fd(dir), names);
  }

  // The entries of the directory open as fd from where it stands, straight
  // from the kernel: opendir would also look at the folder (fstat) to size
  // a buffer of its own.
  static HostError ReadEntries(int fd, std::vector<std::string>* names) {
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
      const ssize_t got =
          Retry([&] { return getdents64(fd, buffer, sizeof buffer); });
      if (got < 0) return LastError();
      if (got == 0) return HostError::kOk;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
        names->emplace_back(e->d_name);
        at += e->d_reclen;
      }
    }
  }

  HostError SetFileTime(FileHandle file, int64_t seconds,
                        int32_t nanoseconds) override {
    const struct timespec times[2] = {
        {static_cast<time_t>(seconds), nanoseconds},
        {static_cast<time_t>(seconds), nanoseconds}};
    return futimens(Fd(file), times) == 0 ? HostError::kOk : LastError();
  }

  HostError CopyOwnerAndMode(FileHandle from, FileHandle to) override {
    struct stat st, now;
    if (fstat(Fd(from), &st) != 0 || fstat(Fd(to), &now) != 0) {
      return LastError();
    }
    // Owner and group first: a change of owner clears the set-user-ID and
    // set-group-ID bits, which the permissions below then put back. Each is
    // tried on its own, so an ordinary user still gives the group when it
    // is one of theirs. What is as wanted already is left alone.
    const bool owned = now.st_uid == st.st_uid && now.st_gid == st.st_gid;
    if (!owned && fchown(Fd(to), st.st_uid, st.st_gid) != 0 &&
        fchown(Fd(to), static_cast<uid_t>(-1), st.st_gid) != 0 &&
        errno != EPERM) {
      return LastError();
    }
    if ((!owned || (now.st_mode & 07777) != (st.st_mode & 07777)) &&
        fchmod(Fd(to), st.st_mode & 07777) != 0) {
      return LastError();
    }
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
    if (kind == LockKind::kUnlock && TakenByParent(file)) {
      // The child's copy of the parent's open: the parent's locks are not
      // the child's to let go.
      own_locks_.Remove(file, offset, length);
      return HostError::kOk;
    }
    if (Retry([&] { return fcntl(Fd(file), cmd, &fl); }) != 0) {
      return LastError();
    }
    if (kind == LockKind::kUnlock) {
      own_locks_.Remove(file, offset, length);
    } else {
      own_locks_.Add(file, offset, length);
      Taken(file);
    }
    return HostError::kOk;
  }

  // The wait is the kernel's (F_OFD_SETLKW), which keeps the waiters in
  // the order they came and wakes one the moment the lock goes; the time
  // limit is the lock wait's timer (LockWaitTimer), whose signal breaks
  // the wait off on this thread alone and which fires again every 2 ms
  // after its first expiry, so an expiry that came before the wait began
  // cannot leave the wait without an end. A handled signal of the
  // program's that interrupts the wait (one without SA_RESTART) ends it
  // too; one with SA_RESTART lets it go on.
  HostError LockRangeWithin(FileHandle file, uint64_t offset, uint64_t length,
                            LockKind kind, int64_t timeout_ns) override {
    if (kind == LockKind::kUnlock) {
      return LockRange(file, offset, length, kind, /*wait=*/false);
    }
    const HostError result = LockWithin(file, offset, length, kind, timeout_ns);
    if (result == HostError::kOk) Taken(file);
    return result;
  }

  HostError LockWithin(FileHandle file, uint64_t offset, uint64_t length,
                       LockKind kind, int64_t timeout_ns) {
    struct flock fl = LockRequest(offset, length, kind);
    if (Retry([&] { return fcntl(Fd(file), F_OFD_SETLK, &fl); }) == 0) {
      return HostError::kOk;
    }
    if ((errno != EAGAIN && errno != EACCES) || timeout_ns <= 0) {
      return LastError();
    }
    // A FUSE server need not answer the kernel's interrupt of a waiting
    // lock, which would leave the wait without its time limit: there the
    // wait is made of timed tries, as it is where no timer could be made.
    struct statfs fs;
    if (fstatfs(Fd(file), &fs) == 0 &&
        static_cast<uint32_t>(fs.f_type) == kFuseType) {
      return TryUntil(file, fl, timeout_ns);
    }
    LockWaitTimer timer(timeout_ns);
    if (!timer.armed()) return TryUntil(file, fl, timeout_ns);
    if (fcntl(Fd(file), F_OFD_SETLKW, &fl) == 0) return HostError::kOk;
    // EINTR: the time is up, or a signal of the program's came first.
    return errno == EINTR ? HostError::kWouldBlock : LastError();
  }

  // The lock of fl taken by tries 1 to 20 ms apart for at most timeout_ns.
  static HostError TryUntil(FileHandle file, struct flock fl,
                            int64_t timeout_ns) {
    const int64_t until = MonotonicNow() + timeout_ns;
    for (int64_t pause = 1000000;;
         pause = std::min<int64_t>(pause * 2, 20000000)) {
      const int64_t left = until - MonotonicNow();
      if (left <= 0) return HostError::kWouldBlock;
      SleepAtLeast(std::min(pause, left));
      if (Retry([&] { return fcntl(Fd(file), F_OFD_SETLK, &fl); }) == 0) {
        return HostError::kOk;
      }
      if (errno != EAGAIN && errno != EACCES) return LastError();
    }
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

  // A lease's break notice is SIGIO, ignored while a lease may be held
  // (IgnoreLeaseBreaks, posix_shared.h).
  HostError TryExclusiveUse(FileHandle file, bool keep, bool* kept) override {
    *kept = false;
    IgnoreLeaseBreaks();
    const int taken = fcntl(Fd(file), F_SETLEASE, F_WRLCK);
    const int err = errno;
    if (taken == 0 && keep) {
      // Kept: an open by another program now waits until released.
      ++leases_held_;
      Taken(file);
      *kept = true;
      return HostError::kOk;
    }
    // Only a test: a lease kept would make other processes' opens wait for
    // the lease-break time.
    if (taken == 0) (void)fcntl(Fd(file), F_SETLEASE, F_UNLCK);
    if (leases_held_ == 0) AllowLeaseBreaks();
    return taken == 0 ? HostError::kOk : ErrorOf(err);
  }

  void ReleaseExclusiveUse(FileHandle file) override {
    if (!TakenByParent(file)) (void)fcntl(Fd(file), F_SETLEASE, F_UNLCK);
    if (leases_held_ > 0) --leases_held_;
    if (leases_held_ == 0) AllowLeaseBreaks();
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

 private:
  int leases_held_ = 0;
  OwnLocks own_locks_;

  // Locks and leases belong to the open file description, which a forked
  // child shares with its parent: a child that has not started another
  // program must not let go of what its parent took. So each handle
  // remembers the process that last took a lock or a lease through it,
  // and only that process lets go through it (a child that locks an
  // inherited handle itself takes its parent's lock with it).
  void Taken(FileHandle file) { taker_[file] = ThisProcessId(); }
  bool TakenByParent(FileHandle file) const {
    const auto it = taker_.find(file);
    return it != taker_.end() && it->second != ThisProcessId();
  }
  std::unordered_map<FileHandle, pid_t> taker_;
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static LinuxFileSystem* const file_system = new LinuxFileSystem;
  return file_system;
}

}  // namespace renvola::host

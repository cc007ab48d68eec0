// The host implementation of the DOS services over POSIX.
//
// Handles are indexes into a table of open files, numbered from 5 as DOS
// numbers them after its five standard handles. Each entry holds one host
// descriptor. The descriptor is opened for reading and writing whenever the
// file permits it, whatever the DOS access: the DOS access is kept in the
// entry and enforced here, and the writable descriptor lets region locks be
// exclusive and lets the sharing markers be taken under the gate
// (host_sharing.h). Read and Write cost one system call and a compare.
//
// Not thread-safe: the program is single-threaded.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/host_coherence.h"
#include "platform/dos/host_error.h"
#include "platform/dos/host_machine.h"
#include "platform/dos/host_names.h"
#include "platform/dos/host_sharing.h"

namespace renvola::dos {
namespace {

constexpr Handle kFirstHandle = 5;
// DOS allows at most 255 handles per process (FILES=255).
constexpr Handle kHandleLimit = 255;

struct Region {
  uint32_t offset;
  uint32_t length;
};

// How region locks of a handle treat the file's data (host_coherence.h).
enum class LockPath : uint8_t {
  kUndecided,  // not locked yet
  kFast,       // a local filesystem: the lock alone
  kCoherent,   // fetch the size and drop the cached data after locking,
               // flush before unlocking
};

struct OpenFile {
  int fd = -1;
  uint8_t access = kAccessRead;
  bool fd_writable = false;
  LockPath lock_path = LockPath::kUndecided;
  // Opened by HoldExclusive: this process may erase and rename the file
  // while it holds it, and a lease may be held on fd (lease_held).
  bool held_exclusive = false;
  bool lease_held = false;
  // Regions locked through this handle. DOS refuses a lock that overlaps
  // one already held and an unlock that does not match a lock exactly;
  // POSIX would merge and split them instead.
  std::vector<Region> regions;
};

// --- Packed DOS date and time. ---

constexpr uint32_t kEarliestPacked = (((0u << 9) | (1u << 5) | 1u) << 16);
constexpr uint32_t kLatestPacked =
    (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;

uint32_t PackHostTime(time_t t) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return kEarliestPacked;
  if (tm.tm_year < 80) return kEarliestPacked;
  if (tm.tm_year > 207) return kLatestPacked;
  DateTime d;
  d.year = static_cast<uint16_t>(tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(tm.tm_mday);
  d.hour = static_cast<uint8_t>(tm.tm_hour);
  d.minute = static_cast<uint8_t>(tm.tm_min);
  // A leap second (60) would pack as 30, an invalid field.
  d.second = static_cast<uint8_t>(std::min(tm.tm_sec, 59));
  return PackDateTime(d);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// False when a field is out of range: a time the host cannot hold exactly
// is refused instead of being carried into the next month or day.
bool UnpackToHostTime(uint32_t packed, time_t* out) {
  const uint16_t date = packed >> 16;
  const uint16_t time = packed & 0xFFFF;
  const int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = (time & 0x1F) * 2;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const int days = kDays[month - 1] + (month == 2 && IsLeapYear(year));
  if (day > days || hour > 23 || minute > 59 || second > 59) return false;
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  *out = t;
  return true;
}

// --- Attributes. ---

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

uint8_t AttributesOf(const struct stat& st, const std::string& stored_name) {
  uint8_t attr = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (IsReadOnly(st)) attr |= kAttrReadOnly;
  if (stored_name.size() > 1 && stored_name[0] == '.' && stored_name != "..") {
    attr |= kAttrHidden;
  }
  return attr;
}

// Code page 437 upper-case forms of 80h-A5h; 0 means "kept".
constexpr uint8_t kUpper437[0xA6 - 0x80] = {
    0,    0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80,  // 80-87
    0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0,    0,     // 88-8F
    0,    0x92, 0,    0x4F, 0x99, 0x4F, 0x55, 0x55,  // 90-97
    0x59, 0,    0,    0,    0,    0,    0,    0,     // 98-9F
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0,                 // A0-A5
};

int OpenFlags(int access) {
  // O_NONBLOCK: an open never waits, neither on a FIFO nor for another
  // process's lease to be broken (it fails with EWOULDBLOCK instead).
  return access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

class HostDosServices final : public DosServices {
 public:
  HostDosServices() : files_(kHandleLimit - kFirstHandle) {}

  uint16_t Open(std::string_view name, uint8_t mode, Handle* handle) override {
    return OpenExisting(name, mode, /*hold=*/false, handle);
  }

  uint16_t HoldExclusive(std::string_view name, Handle* handle) override {
    return OpenExisting(name, kAccessReadWrite | kShareDenyAll, /*hold=*/true,
                        handle);
  }

  uint16_t OpenExisting(std::string_view name, uint8_t mode, bool hold,
                        Handle* handle) {
    const uint8_t access = mode & 0x07;
    const uint8_t sharing = (mode >> 4) & 0x07;
    if (access > kAccessReadWrite || sharing > (kShareDenyNone >> 4)) {
      return kInvalidAccessCode;
    }
    OpenFile* slot;
    Handle h;
    if (!FreeSlot(&slot, &h)) return kTooManyOpenFiles;
    HostName hn;
    if (uint16_t e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    struct stat st;
    if (stat(hn.path.c_str(), &st) != 0) {
      return DosErrorFromErrno(errno, HostOp::kOpen);
    }
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    if (access != kAccessRead && IsReadOnly(st)) return kAccessDenied;

    OpenFile file;
    file.access = access;
    uint16_t e = OpenDescriptor(hn.path, access, IsReadOnly(st), &file);
    if (e != kOk) return e;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (access != kAccessRead && IsReadOnly(st))) {
      // Replaced between the look-up and the open.
      close(file.fd);
      return kAccessDenied;
    }
    if (hold) {
      file.held_exclusive = true;
      e = HoldSoleOpen(file.fd, &file.lease_held);
    } else if (sharing == (kShareDenyAll >> 4)) {
      e = CheckSoleOpen(file.fd);
    }
    if (e == kOk) {
      e = TakeShare(file.fd, file.fd_writable,
                    ShareRequest{access, sharing, IsReadOnly(st)});
    }
    if (e != kOk) {
      if (file.lease_held) ReleaseHeldLease(file.fd);
      close(file.fd);
      return e;
    }
    *slot = std::move(file);
    *handle = h;
    return kOk;
  }

  uint16_t Create(std::string_view name, uint8_t attr,
                  Handle* handle) override {
    return CreateFile(name, attr, /*must_be_new=*/false, handle);
  }

  uint16_t CreateNew(std::string_view name, uint8_t attr,
                     Handle* handle) override {
    return CreateFile(name, attr, /*must_be_new=*/true, handle);
  }

  uint16_t Close(Handle handle) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    const int fd = file->fd;
    if (file->lease_held) ReleaseHeldLease(fd);
    *file = OpenFile();
    // Not retried on EINTR: Linux has released the descriptor either way,
    // and its number may already belong to someone else.
    if (close(fd) != 0 && errno != EINTR) {
      return DosErrorFromErrno(errno, HostOp::kWrite);
    }
    return kOk;
  }

  uint16_t Read(Handle handle, void* buffer, uint32_t count,
                uint32_t* done) override {
    *done = 0;
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == kAccessWrite) return kAccessDenied;
    auto* bytes = static_cast<char*>(buffer);
    while (*done < count) {
      ssize_t n = RetryOnEintr(
          [&] { return read(file->fd, bytes + *done, count - *done); });
      if (n < 0) {
        // Bytes already read are delivered; the next read reports the fault.
        return *done > 0 ? kOk : DosErrorFromErrno(errno, HostOp::kRead);
      }
      if (n == 0) break;
      *done += static_cast<uint32_t>(n);
    }
    return kOk;
  }

  uint16_t Write(Handle handle, const void* buffer, uint32_t count,
                 uint32_t* done) override {
    *done = 0;
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == kAccessRead) return kAccessDenied;
    // A write of 0 bytes does not cut the file here as it does on DOS:
    // Truncate is the explicit call, and an empty buffer flush must stay
    // harmless.
    const auto* bytes = static_cast<const char*>(buffer);
    while (*done < count) {
      ssize_t n = RetryOnEintr(
          [&] { return write(file->fd, bytes + *done, count - *done); });
      if (n < 0) {
        const uint16_t code = DosErrorFromErrno(errno, HostOp::kWrite);
        // A full disk shows as a short count, as on DOS.
        return code == kDiskFull ? kOk : code;
      }
      if (n == 0) break;
      *done += static_cast<uint32_t>(n);
    }
    return kOk;
  }

  uint16_t Seek(Handle handle, int32_t offset, SeekOrigin origin,
                uint32_t* position) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    off_t base = 0;
    int64_t delta = offset;
    switch (origin) {
      case SeekOrigin::kStart:
        // From the start DOS takes CX:DX as an unsigned position.
        delta = static_cast<uint32_t>(offset);
        break;
      case SeekOrigin::kCurrent:
        base = lseek(file->fd, 0, SEEK_CUR);
        break;
      case SeekOrigin::kEnd: {
        struct stat st;
        base = fstat(file->fd, &st) == 0 ? st.st_size : -1;
        break;
      }
      default:
        return kInvalidFunction;
    }
    if (base < 0) return DosErrorFromErrno(errno, HostOp::kSeek);
    const int64_t target = static_cast<int64_t>(base) + delta;
    // Positions are 32-bit in DOS; one before the start or beyond 4 GB is
    // refused and the position stays where it was.
    if (target < 0 || target > int64_t{UINT32_MAX}) return kInvalidFunction;
    if (lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
      return DosErrorFromErrno(errno, HostOp::kSeek);
    }
    *position = static_cast<uint32_t>(target);
    return kOk;
  }

  uint16_t Truncate(Handle handle) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == kAccessRead) return kAccessDenied;
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0) return DosErrorFromErrno(errno, HostOp::kSeek);
    if (RetryOnEintr([&] { return ftruncate(file->fd, at); }) != 0) {
      return DosErrorFromErrno(errno, HostOp::kWrite);
    }
    return kOk;
  }

  uint16_t Commit(Handle handle) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (RetryOnEintr([&] { return fsync(file->fd); }) != 0 && errno != EINVAL) {
      return DosErrorFromErrno(errno, HostOp::kWrite);
    }
    return kOk;
  }

  uint16_t CommitDirectory(std::string_view name) override {
    HostName hn;
    if (uint16_t e = ResolveDosName(name, &hn)) return e;
    const int fd = RetryOnEintr([&] {
      return open(hn.directory.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    });
    if (fd < 0) return DosErrorFromErrno(errno, HostOp::kName);
    uint16_t result = kOk;
    // Some filesystems cannot sync a directory (EINVAL); nothing more can
    // be done there.
    if (RetryOnEintr([&] { return fsync(fd); }) != 0 && errno != EINVAL) {
      result = DosErrorFromErrno(errno, HostOp::kWrite);
    }
    close(fd);
    return result;
  }

  uint16_t LockRegion(Handle handle, uint32_t offset,
                      uint32_t length) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (length == 0) return kOk;  // nothing to lock
    const uint64_t end = uint64_t{offset} + length;
    for (const Region& r : file->regions) {
      if (offset < uint64_t{r.offset} + r.length && r.offset < end) {
        return kLockViolation;
      }
    }
    // A descriptor that could only be opened for reading (a read-only
    // file) can hold only a shared lock: it still excludes writers' locks
    // and every exclusive lock, but not another reader's shared one.
    if (SetRegionLock(*file, file->fd_writable ? F_WRLCK : F_RDLCK, offset,
                      length) != 0) {
      return DosErrorFromErrno(errno, HostOp::kLock);
    }
    file->regions.push_back(Region{offset, length});
    // The size and the pages cached before the lock may predate another
    // machine's write under it: the size is fetched from the server again
    // and the cached pages are dropped (only clean ones go; this handle's
    // own writes were flushed when it last unlocked).
    if (Coherent(file)) {
      struct statx fresh;
      (void)statx(file->fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE,
                  &fresh);
      (void)posix_fadvise(file->fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    return kOk;
  }

  uint16_t UnlockRegion(Handle handle, uint32_t offset,
                        uint32_t length) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (length == 0) return kOk;
    auto it = std::find_if(file->regions.begin(), file->regions.end(),
                           [&](const Region& r) {
                             return r.offset == offset && r.length == length;
                           });
    if (it == file->regions.end()) return kLockViolation;
    // The next holder, maybe on another machine, must find the writes made
    // under the lock on the server. A flush that fails still releases the
    // region (a lock kept would only stall the others) and is reported.
    uint16_t flushed = kOk;
    if (file->lock_path == LockPath::kCoherent && file->fd_writable &&
        RetryOnEintr([&] { return fdatasync(file->fd); }) != 0 &&
        errno != EINVAL) {
      flushed = DosErrorFromErrno(errno, HostOp::kWrite);
    }
    if (SetRegionLock(*file, F_UNLCK, offset, length) != 0) {
      return DosErrorFromErrno(errno, HostOp::kLock);
    }
    file->regions.erase(it);
    return flushed;
  }

  bool IsCoherent(Handle handle) {
    const OpenFile* file = Find(handle);
    return file != nullptr && file->lock_path == LockPath::kCoherent;
  }

  uint16_t TestRegion(Handle handle, uint32_t offset, uint32_t length,
                      RegionLock* found) override {
    *found = RegionLock::kNoLock;
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (length == 0) return kOk;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    if (RetryOnEintr([&] { return fcntl(file->fd, F_OFD_GETLK, &fl); }) != 0) {
      return DosErrorFromErrno(errno, HostOp::kLock);
    }
    if (fl.l_type == F_UNLCK) return kOk;
    // l_len 0 means "to the end of the file, however long".
    const bool within = fl.l_start >= static_cast<off_t>(offset) &&
                        fl.l_len > 0 &&
                        fl.l_start + fl.l_len <= static_cast<off_t>(offset) +
                                                     static_cast<off_t>(length);
    *found = within ? RegionLock::kLockWithin : RegionLock::kLockBeyond;
    return kOk;
  }

  uint16_t CopyAccess(Handle from, Handle to) override {
    OpenFile* source = Find(from);
    OpenFile* dest = Find(to);
    if (source == nullptr || dest == nullptr) return kInvalidHandle;
    struct stat st;
    if (fstat(source->fd, &st) != 0) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    // Owner and group first: a change of owner clears the set-user-ID and
    // set-group-ID bits, which the permissions below then put back. Each is
    // tried on its own, so an ordinary user still gives the group when it
    // is one of theirs.
    if (fchown(dest->fd, st.st_uid, st.st_gid) != 0 &&
        fchown(dest->fd, static_cast<uid_t>(-1), st.st_gid) != 0 &&
        errno != EPERM) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    if (fchmod(dest->fd, st.st_mode & 07777) != 0) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    return kOk;
  }

  uint16_t GetFileTime(Handle handle, uint32_t* packed) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
      return DosErrorFromErrno(errno, HostOp::kTime);
    }
    *packed = PackHostTime(st.st_mtime);
    return kOk;
  }

  uint16_t SetFileTime(Handle handle, uint32_t packed) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    time_t t;
    if (!UnpackToHostTime(packed, &t)) return kInvalidFunction;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    if (futimens(file->fd, times) != 0) {
      return DosErrorFromErrno(errno, HostOp::kTime);
    }
    return kOk;
  }

  uint16_t Erase(std::string_view name) override {
    HostName hn;
    if (uint16_t e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    struct stat st;
    if (lstat(hn.path.c_str(), &st) != 0) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    int probe = -1;
    if (S_ISREG(st.st_mode)) {
      if (IsReadOnly(st)) return kAccessDenied;
      if (!HeldHere(st)) {
        if (uint16_t e = ProbeOpenElsewhere(hn.path, &probe)) return e;
      }
    }
    uint16_t result = kOk;
    if (unlink(hn.path.c_str()) != 0) {
      result = DosErrorFromErrno(errno, HostOp::kName);
    }
    if (probe >= 0) close(probe);
    return result;
  }

  uint16_t Rename(std::string_view from, std::string_view to) override {
    HostName src, dst;
    if (uint16_t e = ResolveDosName(from, &src)) return e;
    if (!src.exists) return kFileNotFound;
    if (uint16_t e = ResolveDosName(to, &dst)) return e;
    if (dst.exists) return kAccessDenied;
    struct stat st;
    if (lstat(src.path.c_str(), &st) != 0) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    int probe = -1;
    if (S_ISREG(st.st_mode) && !HeldHere(st)) {
      if (uint16_t e = ProbeOpenElsewhere(src.path, &probe)) return e;
    }
    uint16_t result =
        RenameWithoutReplacing(src.path, dst.path, S_ISDIR(st.st_mode));
    if (probe >= 0) close(probe);
    return result;
  }

  uint16_t RemoveEntry(std::string_view name) override {
    HostName hn;
    if (uint16_t e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    struct stat st;
    if (lstat(hn.path.c_str(), &st) != 0) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (unlink(hn.path.c_str()) != 0) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    return kOk;
  }

  uint16_t Inspect(std::string_view name, EntryInfo* info) override {
    *info = EntryInfo();
    HostName hn;
    if (uint16_t e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    struct stat st;
    if (lstat(hn.path.c_str(), &st) != 0) {
      return errno == ENOENT ? kFileNotFound
                             : DosErrorFromErrno(errno, HostOp::kName);
    }
    info->kind = S_ISREG(st.st_mode)    ? EntryKind::kRegular
                 : S_ISDIR(st.st_mode)  ? EntryKind::kDirectory
                 : S_ISLNK(st.st_mode)  ? EntryKind::kSymbolicLink
                 : S_ISFIFO(st.st_mode) ? EntryKind::kFifo
                 : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)
                     ? EntryKind::kDevice
                     : EntryKind::kOther;
    info->size = static_cast<uint64_t>(st.st_size);
    info->links = static_cast<uint32_t>(st.st_nlink);
    info->volume = static_cast<uint64_t>(st.st_dev);
    info->file = static_cast<uint64_t>(st.st_ino);
    info->read_only = IsReadOnly(st);
    info->name = hn.last;
    info->spellings = CountFoldedEntries(hn.directory, hn.last);
    return kOk;
  }

  uint16_t GetAttributes(std::string_view name, uint8_t* attr) override {
    HostName hn;
    if (uint16_t e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    struct stat st;
    if (stat(hn.path.c_str(), &st) != 0) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    *attr = AttributesOf(st, hn.last);
    return kOk;
  }

  uint16_t FindFirst(std::string_view pattern, uint8_t mask,
                     FindData* found) override {
    pattern = pattern.substr(0, pattern.find('\0'));
    if (pattern.size() >= 2 && pattern[1] == ':') return kInvalidDrive;
    std::string text(pattern);
    std::replace(text.begin(), text.end(), '\\', '/');
    const size_t slash = text.rfind('/');
    const std::string last =
        slash == std::string::npos ? text : text.substr(slash + 1);
    if (!HasWildcards(last)) {
      HostName hn;
      if (uint16_t e = ResolveDosName(pattern, &hn)) return e;
      struct stat st;
      if (!hn.exists || last.empty() || stat(hn.path.c_str(), &st) != 0 ||
          !Admits(mask, AttributesOf(st, hn.last))) {
        return kFileNotFound;
      }
      Fill(st, hn.last, found);
      return kOk;
    }
    // The directory part names a directory: resolve it with a trailing
    // separator ("" is the current directory).
    std::string dir_name =
        slash == std::string::npos ? "./" : text.substr(0, slash + 1);
    HostName dir;
    if (uint16_t e = ResolveDosName(dir_name, &dir)) return e;
    DIR* d = opendir(dir.path.c_str());
    if (d == nullptr) {
      return errno == ENOENT || errno == ENOTDIR
                 ? kPathNotFound
                 : DosErrorFromErrno(errno, HostOp::kName);
    }
    // Entries come in byte order of their names, not directory order, so
    // the first match does not depend on how the host lays a directory out.
    std::string best;
    struct stat best_st = {};
    while (struct dirent* e = readdir(d)) {
      std::string entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      if (!best.empty() && entry >= best) continue;
      if (!MatchDosPattern(last, entry)) continue;
      struct stat st;
      const std::string path = dir.path == "." ? entry : dir.path + "/" + entry;
      if (stat(path.c_str(), &st) != 0) continue;
      if (!Admits(mask, AttributesOf(st, entry))) continue;
      best = entry;
      best_st = st;
    }
    closedir(d);
    if (best.empty()) return kNoMoreFiles;
    Fill(best_st, best, found);
    return kOk;
  }

  DateTime Now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm = {};
    localtime_r(&ts.tv_sec, &tm);
    DateTime d;
    d.year = static_cast<uint16_t>(tm.tm_year + 1900);
    d.month = static_cast<uint8_t>(tm.tm_mon + 1);
    d.day = static_cast<uint8_t>(tm.tm_mday);
    d.day_of_week = static_cast<uint8_t>(tm.tm_wday);
    d.hour = static_cast<uint8_t>(tm.tm_hour);
    d.minute = static_cast<uint8_t>(tm.tm_min);
    d.second = static_cast<uint8_t>(std::min(tm.tm_sec, 59));
    d.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
    return d;
  }

  // DOS 6.22.
  uint16_t Version() override { return 6 | (22 << 8); }

  // The host is the default country with code page 437, whose case map is
  // the built-in upper-case table itself.
  bool MapCase(uint8_t c, uint8_t* upper) override {
    *upper = c;
    if (c >= 0x80 && c < 0xA6 && kUpper437[c - 0x80] != 0) {
      *upper = kUpper437[c - 0x80];
    }
    return true;
  }

  bool EnvironmentBlock(std::string* block) override {
    block->clear();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      block->append(*e);
      block->push_back('\0');
    }
    block->push_back('\0');
    return true;
  }

  void Interrupt(uint8_t intno, Registers* regs) override {
    HostInterrupt(intno, regs);
  }
  void Os2Idle(Registers* regs) override { HostOs2Idle(regs); }
  uint32_t TickCount() override { return HostTickCount(); }

 private:
  OpenFile* Find(Handle handle) {
    if (handle < kFirstHandle || handle >= kHandleLimit) return nullptr;
    OpenFile& f = files_[handle - kFirstHandle];
    return f.fd >= 0 ? &f : nullptr;
  }

  // True when one of this process's HoldExclusive handles has the file st
  // describes.
  bool HeldHere(const struct stat& st) const {
    for (const OpenFile& f : files_) {
      if (f.fd < 0 || !f.held_exclusive) continue;
      struct stat held;
      if (fstat(f.fd, &held) == 0 && held.st_dev == st.st_dev &&
          held.st_ino == st.st_ino) {
        return true;
      }
    }
    return false;
  }

  bool FreeSlot(OpenFile** slot, Handle* handle) {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].fd < 0) {
        *slot = &files_[i];
        *handle = static_cast<Handle>(kFirstHandle + i);
        return true;
      }
    }
    return false;
  }

  // Opens path for an open with DOS access `access`: read/write whenever
  // the file allows it, else with the access asked for.
  static uint16_t OpenDescriptor(const std::string& path, uint8_t access,
                                 bool read_only, OpenFile* file) {
    int fd = -1;
    if (!read_only) {
      fd = RetryOnEintr([&] { return open(path.c_str(), OpenFlags(O_RDWR)); });
      if (fd < 0 && access != kAccessRead) {
        return DosErrorFromErrno(errno, HostOp::kOpen);
      }
      if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS &&
          errno != ETXTBSY && errno != EAGAIN && errno != EWOULDBLOCK) {
        return DosErrorFromErrno(errno, HostOp::kOpen);
      }
    }
    file->fd_writable = fd >= 0;
    if (fd < 0) {
      fd =
          RetryOnEintr([&] { return open(path.c_str(), OpenFlags(O_RDONLY)); });
      if (fd < 0) return DosErrorFromErrno(errno, HostOp::kOpen);
    }
    // The descriptor blocks like any other from here on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file->fd = fd;
    return kOk;
  }

  uint16_t CreateFile(std::string_view name, uint8_t attr, bool must_be_new,
                      Handle* handle) {
    if (attr & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    OpenFile* slot;
    Handle h;
    if (!FreeSlot(&slot, &h)) return kTooManyOpenFiles;
    const mode_t perms = (attr & kAttrReadOnly) ? 0444 : 0666;
    // A name created by someone else between the look-up and the exclusive
    // create is looked up again, a few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
      HostName hn;
      if (uint16_t e = ResolveDosName(name, &hn)) return e;
      OpenFile file;
      file.access = kAccessReadWrite;
      file.fd_writable = true;
      bool existed = hn.exists;
      if (existed) {
        if (must_be_new) return kFileExists;
        struct stat st;
        if (stat(hn.path.c_str(), &st) != 0) {
          // A symbolic link to nothing holds the name; creating through it
          // would make a file somewhere else.
          return errno == ENOENT ? kAccessDenied
                                 : DosErrorFromErrno(errno, HostOp::kOpen);
        }
        if (!S_ISREG(st.st_mode) || IsReadOnly(st)) return kAccessDenied;
        file.fd = RetryOnEintr(
            [&] { return open(hn.path.c_str(), OpenFlags(O_RDWR)); });
        if (file.fd < 0 && errno == ENOENT) continue;
      } else {
        // O_EXCL never follows a symbolic link at the name; O_NOFOLLOW
        // says so twice.
        file.fd = RetryOnEintr([&] {
          return open(hn.path.c_str(),
                      OpenFlags(O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW), perms);
        });
        if (file.fd < 0 && errno == EEXIST) {
          if (must_be_new) return kFileExists;
          continue;
        }
      }
      if (file.fd < 0) {
        return DosErrorFromErrno(
            errno, !existed
                       ? (must_be_new ? HostOp::kCreateNew : HostOp::kCreate)
                       : HostOp::kOpen);
      }
      const int flags = fcntl(file.fd, F_GETFL);
      if (flags >= 0) (void)fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
      struct stat st;
      uint16_t e = kOk;
      if (fstat(file.fd, &st) != 0) {
        e = DosErrorFromErrno(errno, HostOp::kOpen);
      } else if (!S_ISREG(st.st_mode) || (existed && IsReadOnly(st))) {
        e = kAccessDenied;
      }
      // Sharing is checked before the file is emptied: a file that others
      // hold open under a mode that denies us keeps its content.
      if (e == kOk) {
        e = TakeShare(file.fd, true,
                      ShareRequest{kAccessReadWrite, 0, /*read_only=*/false});
      }
      if (e == kOk && existed &&
          RetryOnEintr([&] { return ftruncate(file.fd, 0); }) != 0) {
        e = DosErrorFromErrno(errno, HostOp::kWrite);
      }
      if (e != kOk) {
        close(file.fd);
        return e;
      }
      *slot = std::move(file);
      *handle = h;
      return kOk;
    }
    return kAccessDenied;
  }

  // Opens path only to see whether some handle of this layer has it open;
  // the descriptor (returned in *probe, -1 when none could be opened) must
  // stay open until the erase or rename is done, so that an open racing
  // with it sees it too. 5 when the file is held open.
  static uint16_t ProbeOpenElsewhere(const std::string& path, int* probe) {
    *probe =
        RetryOnEintr([&] { return open(path.c_str(), OpenFlags(O_RDONLY)); });
    if (*probe < 0) {
      // An unreadable file (possible on the host, not on DOS) cannot be
      // probed; a file busy under another's lease is in use.
      return errno == EWOULDBLOCK ? kAccessDenied : kOk;
    }
    uint16_t e = TakeShare(
        *probe, false, ShareRequest{kAccessNone, kShareDenyAll >> 4, false});
    if (e != kOk) {
      close(*probe);
      *probe = -1;
    }
    return e;
  }

  // Decides the handle's lock path at its first lock: fast only on a known
  // local filesystem, coherent when forced, for every other type and when
  // the filesystem cannot be asked.
  static bool Coherent(OpenFile* file) {
    if (file->lock_path == LockPath::kUndecided) {
      struct statfs fs;
      const bool local = !AlwaysCoherent() && fstatfs(file->fd, &fs) == 0 &&
                         IsLocalFilesystemType(static_cast<uint64_t>(
                             static_cast<uint32_t>(fs.f_type)));
      file->lock_path = local ? LockPath::kFast : LockPath::kCoherent;
    }
    return file->lock_path == LockPath::kCoherent;
  }

  static int SetRegionLock(const OpenFile& file, short type, uint32_t offset,
                           uint32_t length) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    return RetryOnEintr([&] { return fcntl(file.fd, F_OFD_SETLK, &fl); });
  }

  // Normal files always match; hidden, system and directory entries only
  // when their bit is in mask.
  static bool Admits(uint8_t mask, uint8_t attr) {
    const uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~mask) == 0;
  }

  static void Fill(const struct stat& st, const std::string& name,
                   FindData* found) {
    found->attr = AttributesOf(st, name);
    found->time = PackHostTime(st.st_mtime);
    found->size = st.st_size > off_t{UINT32_MAX}
                      ? UINT32_MAX
                      : static_cast<uint32_t>(st.st_size);
    found->name = name;
  }

  std::vector<OpenFile> files_;
};

HostDosServices* Host() {
  // Never destroyed: handles may still be closed from exit handlers.
  static HostDosServices* const host = new HostDosServices;
  return host;
}

}  // namespace

DosServices* HostDos() { return Host(); }

bool HandleIsCoherent(Handle handle) { return Host()->IsCoherent(handle); }

}  // namespace renvola::dos

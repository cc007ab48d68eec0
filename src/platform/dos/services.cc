// The DOS services over the host's file system (host::FileSystem), with
// the machine's clock and environment for the system services.
//
// Handles are indexes into a table of open files, numbered from 5 as DOS
// numbers them after its five standard handles. Each entry holds one host
// file handle. The descriptor is opened for reading and writing whenever the
// file permits it, whatever the DOS access: the DOS access is kept in the
// entry and enforced here, and the writable descriptor lets region locks be
// exclusive and lets the sharing markers be taken under the gate
// (sharing.h). Read and Write cost one host call and a compare.
//
// Not thread-safe: the program is single-threaded.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/coherence.h"
#include "platform/dos/dos.h"
#include "platform/dos/error_map.h"
#include "platform/dos/interrupts.h"
#include "platform/dos/names.h"
#include "platform/dos/sharing.h"
#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include "platform/host/machine.h"
#include <renvola/platform/text.h>

namespace renvola::dos {
namespace {

using host::HostError;

host::FileSystem& CurrentFileSystem() { return *host::CurrentFileSystem(); }
host::Machine& CurrentMachine() { return *host::CurrentMachine(); }

// The entry hn names, as InspectPath(hn.path, follow_link) gives it: what
// the name's resolution saw, unless a link is to be followed.
HostError InspectEntry(const HostName& hn, bool follow_link,
                       host::FileInfo* st) {
  if (hn.entry_known &&
      (!follow_link || hn.entry.type != host::EntryType::kSymbolicLink)) {
    *st = hn.entry;
    return HostError::kOk;
  }
  return CurrentFileSystem().InspectPath(hn.path, follow_link, st);
}

constexpr Handle kFirstHandle = 5;
// DOS allows at most 255 handles per process (FILES=255).
constexpr Handle kHandleLimit = 255;

// How long an open waits for another process's erase or rename of its file
// (sharing.h, NameChangeUnderWay), in nanoseconds: pauses from 1 ms,
// doubling up to 100 ms, for 3 s in all. A name change takes milliseconds;
// one that takes longer (its process stopped) leaves the refusal.
constexpr int64_t kFirstNameChangePause = 1000 * 1000;
constexpr int64_t kLongestNameChangePause = 100 * 1000 * 1000;
constexpr int64_t kNameChangeWait = 3000LL * 1000 * 1000;

struct Region {
  uint32_t offset;
  uint32_t length;
};

// How region locks of a handle treat the file's data (coherence.h).
enum class LockPath : uint8_t {
  kUndecided,  // not locked yet
  kFast,       // a local filesystem: the lock alone
  kCoherent,   // fetch the size and drop the cached data after locking,
               // flush before unlocking
};

struct OpenFile {
  host::FileHandle fd = host::kNoFile;
  uint8_t access = kAccessRead;
  bool fd_writable = false;
  LockPath lock_path = LockPath::kUndecided;
  // Opened by HoldExclusive: this process may erase and rename the file
  // while it holds it, and a lease may be held on fd (lease_held).
  bool held_exclusive = false;
  // A handle without write access that locked a region on the coherent
  // path: the drop of the cached data waits for its next read, and never
  // comes for a handle that only holds the lock (a liveness byte), whose
  // drop would otherwise take away the pages another handle of the file
  // has just read under its own lock.
  bool drop_pending = false;
  // The file fd has open (a descriptor's file never changes), from the
  // open's own description.
  uint64_t volume = 0;
  uint64_t file_id = 0;
  // volume and file_id are known (Open and Create), and opened_as holds
  // what the open found the file to be.
  bool described = false;
  host::FileInfo opened_as;
  bool lease_held = false;
  // The process's write count (writes_) when this handle last synced the
  // file; none of this process's writes came after it while it is equal.
  uint64_t synced_at = UINT64_MAX;
  // Regions locked through this handle. DOS refuses a lock that overlaps
  // one already held and an unlock that does not match a lock exactly;
  // POSIX would merge and split them instead.
  std::vector<Region> regions;
};

// --- Packed DOS date and time. ---

constexpr uint32_t kEarliestPacked = (((0u << 9) | (1u << 5) | 1u) << 16);
constexpr uint32_t kLatestPacked =
    (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;

uint32_t PackHostTime(int64_t t) {
  host::CivilTime tm;
  if (!CurrentMachine().ToLocal(t, &tm)) return kEarliestPacked;
  if (tm.year < 1980) return kEarliestPacked;
  if (tm.year > 2107) return kLatestPacked;
  DateTime d;
  d.year = static_cast<uint16_t>(tm.year);
  d.month = static_cast<uint8_t>(tm.month);
  d.day = static_cast<uint8_t>(tm.day);
  d.hour = static_cast<uint8_t>(tm.hour);
  d.minute = static_cast<uint8_t>(tm.minute);
  // A leap second (60) would pack as 30, an invalid field.
  d.second = static_cast<uint8_t>(std::min(tm.second, 59));
  return PackDateTime(d);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// False when a field is out of range: a time the host cannot hold exactly
// is refused instead of being carried into the next month or day.
bool UnpackToHostTime(uint32_t packed, int64_t* out) {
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
  host::CivilTime tm;
  tm.year = year;
  tm.month = month;
  tm.day = day;
  tm.hour = hour;
  tm.minute = minute;
  tm.second = second;
  return CurrentMachine().FromLocal(tm, out);
}

// --- Attributes. ---

bool IsReadOnly(const host::FileInfo& st) { return st.read_only; }

bool IsRegular(const host::FileInfo& st) {
  return st.type == host::EntryType::kRegular;
}

bool IsDirectory(const host::FileInfo& st) {
  return st.type == host::EntryType::kDirectory;
}

uint8_t AttributesOf(const host::FileInfo& st, const std::string& stored_name) {
  uint8_t attr = IsDirectory(st) ? kAttrDirectory : kAttrArchive;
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

// The host's description of a file in the terms of Inspect.
void Describe(const host::FileInfo& st, EntryInfo* info) {
  switch (st.type) {
    case host::EntryType::kRegular:
      info->kind = EntryKind::kRegular;
      break;
    case host::EntryType::kDirectory:
      info->kind = EntryKind::kDirectory;
      break;
    case host::EntryType::kSymbolicLink:
      info->kind = EntryKind::kSymbolicLink;
      break;
    case host::EntryType::kFifo:
      info->kind = EntryKind::kFifo;
      break;
    case host::EntryType::kDevice:
      info->kind = EntryKind::kDevice;
      break;
    case host::EntryType::kOther:
      info->kind = EntryKind::kOther;
      break;
  }
  info->size = st.size;
  info->links = st.links;
  info->volume = st.volume;
  info->file = st.file;
  info->read_only = IsReadOnly(st);
  info->modified = ExactTime{st.modified, st.modified_nanoseconds};
  info->changed = ExactTime{st.changed, st.changed_nanoseconds};
  info->owned_by_user_or_root = st.owned_by_user_or_root;
}

// The host's reading of a DOS sharing code, for a host that enforces
// sharing itself.
host::Share ShareOf(uint8_t sharing) {
  switch (sharing) {
    case kShareDenyAll >> 4:
      return host::Share::kDenyAll;
    case kShareDenyWrite >> 4:
      return host::Share::kDenyWrite;
    case kShareDenyRead >> 4:
      return host::Share::kDenyRead;
    default:
      return host::Share::kDenyNone;
  }
}

// An open of an existing file never waits, neither on a FIFO nor for
// another process's lease to be broken (the host says kWouldBlock then).
// With write access, a symbolic link at the name is followed only when its
// owner is this user or root: a file written through another's link could
// lie anywhere that user chose.
host::OpenRequest Existing(host::Access access,
                           host::Share share = host::Share::kDenyNone) {
  host::OpenRequest r;
  r.access = access;
  r.share = share;
  r.trusted_links_only = access != host::Access::kRead;
  return r;
}

class HostDosServices final : public DosServices {
 public:
  HostDosServices() : files_(kHandleLimit - kFirstHandle) {}

  DosCode Open(std::string_view name, uint8_t mode, Handle* handle) override {
    return OpenExisting(name, mode, /*hold=*/false, handle);
  }

  DosCode HoldExclusive(std::string_view name, Handle* handle) override {
    return OpenExisting(name, kAccessReadWrite | kShareDenyAll, /*hold=*/true,
                        handle);
  }

  DosCode OpenExisting(std::string_view name, uint8_t mode, bool hold,
                       Handle* handle) {
    const uint8_t access = mode & 0x07;
    const uint8_t sharing = (mode >> 4) & 0x07;
    const bool inherited = (mode & kInheritedByChildren) != 0;
    if (access > kAccessReadWrite || sharing > (kShareDenyNone >> 4)) {
      return kInvalidAccessCode;
    }
    // An open that meets another process's erase or rename of the file
    // waits for it and looks the name up again: on DOS the erase or rename
    // comes wholly before or after the open, and so it does here. The
    // look for a name change follows the look that refused, so a name
    // change that ended between the two is missed: a refusal without one
    // is tried once more at once, and stands if it is met again.
    int64_t waited = 0;
    bool tried_again = false;
    for (int64_t pause = kFirstNameChangePause;; pause *= 2) {
      bool name_change = false;
      const DosCode e = OpenOnce(name, access, sharing, inherited, hold, handle,
                                 &name_change);
      if (e != kAccessDenied) return e;
      if (!name_change) {
        if (tried_again) return e;
        tried_again = true;
        continue;
      }
      if (waited >= kNameChangeWait) return e;
      pause = std::min(pause, kLongestNameChangePause);
      CurrentMachine().Sleep(pause);
      waited += pause;
    }
  }

  // One try of OpenExisting; *name_change tells a refusal (5) that was
  // met because an erase or rename of the file was under way.
  DosCode OpenOnce(std::string_view name, uint8_t access, uint8_t sharing,
                   bool inherited, bool hold, Handle* handle,
                   bool* name_change) {
    OpenFile* slot;
    Handle h;
    if (!FreeSlot(&slot, &h)) return kTooManyOpenFiles;
    HostName hn;
    if (DosCode e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    host::FileInfo st;
    if (HostError he = InspectEntry(hn, /*follow_link=*/true, &st)) {
      return DosErrorFromHost(he, HostOp::kOpen);
    }
    if (!IsRegular(st)) return kAccessDenied;
    if (access != kAccessRead && IsReadOnly(st)) return kAccessDenied;

    OpenFile file;
    file.access = access;
    const bool read_only = IsReadOnly(st);
    DosCode e = OpenDescriptor(hn.path, access, sharing, read_only,
                               /*trust_links=*/access == kAccessRead || hold,
                               inherited, &file, &st);
    if (e != kOk) return e;
    file.volume = st.volume;
    file.file_id = st.file;
    file.described = true;
    file.opened_as = st;
    if (!IsRegular(st) || (access != kAccessRead && IsReadOnly(st))) {
      // Replaced between the look-up and the open.
      (void)CurrentFileSystem().Close(file.fd);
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
      *name_change = e == kAccessDenied && NameChangeUnderWay(file.fd);
      if (file.lease_held) ReleaseHeldLease(file.fd);
      (void)CurrentFileSystem().Close(file.fd);
      return e;
    }
    *slot = std::move(file);
    *handle = h;
    return kOk;
  }

  DosCode Create(std::string_view name, uint8_t attr, Handle* handle) override {
    return CreateFile(name, attr, /*must_be_new=*/false, handle);
  }

  DosCode CreateNew(std::string_view name, uint8_t attr,
                    Handle* handle) override {
    return CreateFile(name, attr, /*must_be_new=*/true, handle);
  }

  DosCode Close(Handle handle) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    const host::FileHandle fd = file->fd;
    if (file->lease_held) ReleaseHeldLease(fd);
    *file = OpenFile();
    if (HostError he = CurrentFileSystem().Close(fd))
      return DosErrorFromHost(he, HostOp::kWrite);
    return kOk;
  }

  DosCode Read(Handle handle, void* buffer, uint32_t count,
               uint32_t* done) override {
    *done = 0;
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == kAccessWrite) return kAccessDenied;
    if (file->drop_pending) {
      file->drop_pending = false;
      CurrentFileSystem().DropCachedData(file->fd);
    }
    // Bytes already read are delivered; the next read reports the fault.
    size_t got = 0;
    const HostError he =
        CurrentFileSystem().Read(file->fd, buffer, count, &got);
    *done = static_cast<uint32_t>(got);
    return he == HostError::kOk ? kOk : DosErrorFromHost(he, HostOp::kRead);
  }

  DosCode Write(Handle handle, const void* buffer, uint32_t count,
                uint32_t* done) override {
    *done = 0;
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == kAccessRead) return kAccessDenied;
    // A write of 0 bytes does not cut the file here as it does on DOS:
    // Truncate is the explicit call, and an empty buffer flush must stay
    // harmless.
    size_t put = 0;
    const HostError he =
        CurrentFileSystem().Write(file->fd, buffer, count, &put);
    *done = static_cast<uint32_t>(put);
    ++writes_;
    if (he == HostError::kOk) return kOk;
    const DosCode code = DosErrorFromHost(he, HostOp::kWrite);
    // A full disk shows as a short count, as on DOS.
    return code == kDiskFull ? kOk : code;
  }

  DosCode Seek(Handle handle, int32_t offset, SeekOrigin origin,
               uint32_t* position) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    int64_t base = 0;
    int64_t delta = offset;
    HostError he = HostError::kOk;
    switch (origin) {
      case SeekOrigin::kStart:
        // From the start DOS takes CX:DX as an unsigned position.
        delta = static_cast<uint32_t>(offset);
        break;
      case SeekOrigin::kCurrent:
        he = CurrentFileSystem().Seek(file->fd, 0, host::Whence::kCurrent,
                                      &base);
        break;
      case SeekOrigin::kEnd: {
        host::FileInfo st;
        he = CurrentFileSystem().InspectFile(file->fd, &st);
        base = static_cast<int64_t>(st.size);
        break;
      }
      default:
        return kInvalidFunction;
    }
    if (he != HostError::kOk) return DosErrorFromHost(he, HostOp::kSeek);
    const int64_t target = base + delta;
    // Positions are 32-bit in DOS; one before the start or beyond 4 GB is
    // refused and the position stays where it was.
    if (target < 0 || target > int64_t{UINT32_MAX}) return kInvalidFunction;
    int64_t now = 0;
    if (HostError e = CurrentFileSystem().Seek(file->fd, target,
                                               host::Whence::kStart, &now)) {
      return DosErrorFromHost(e, HostOp::kSeek);
    }
    *position = static_cast<uint32_t>(target);
    return kOk;
  }

  DosCode Truncate(Handle handle) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == kAccessRead) return kAccessDenied;
    int64_t at = 0;
    if (HostError he = CurrentFileSystem().Seek(file->fd, 0,
                                                host::Whence::kCurrent, &at)) {
      return DosErrorFromHost(he, HostOp::kSeek);
    }
    ++writes_;
    if (HostError he =
            CurrentFileSystem().Truncate(file->fd, static_cast<uint64_t>(at))) {
      return DosErrorFromHost(he, HostOp::kWrite);
    }
    return kOk;
  }

  DosCode Commit(Handle handle) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    const uint64_t writes = writes_;
    const DosCode result =
        SyncResult(CurrentFileSystem().Sync(file->fd, host::SyncKind::kAll));
    if (result == kOk) file->synced_at = writes;
    return result;
  }

  DosCode CommitDirectory(std::string_view name) override {
    std::string directory;
    if (DosCode e = ResolveDosFolder(name, &directory)) return e;
    if (host::FileHandle kept = host::kNoFile;
        KeptFolderHandle(directory, &kept)) {
      return SyncResult(CurrentFileSystem().Sync(kept, host::SyncKind::kAll));
    }
    host::OpenRequest request = Existing(host::Access::kRead);
    request.directory = true;
    host::FileHandle fd;
    if (HostError he = CurrentFileSystem().Open(directory, request, &fd)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    const DosCode result =
        SyncResult(CurrentFileSystem().Sync(fd, host::SyncKind::kAll));
    (void)CurrentFileSystem().Close(fd);  // opened for reading: nothing is lost
    return result;
  }

  DosCode LockRegion(Handle handle, uint32_t offset, uint32_t length) override {
    return Lock(handle, offset, length, /*shared=*/false, 0);
  }

  DosCode LockRegionShared(Handle handle, uint32_t offset,
                           uint32_t length) override {
    return Lock(handle, offset, length, /*shared=*/true, 0);
  }

  DosCode LockRegionWithin(Handle handle, uint32_t offset, uint32_t length,
                           uint32_t milliseconds) override {
    return Lock(handle, offset, length, /*shared=*/false,
                int64_t{milliseconds} * 1000 * 1000);
  }

  // LockRegion or LockRegionShared, waiting at most timeout_ns (0: not at
  // all) for a conflicting lock to go.
  DosCode Lock(Handle handle, uint32_t offset, uint32_t length, bool shared,
               int64_t timeout_ns) {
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
    const host::LockKind kind = file->fd_writable && !shared
                                    ? host::LockKind::kExclusive
                                    : host::LockKind::kShared;
    const HostError he =
        timeout_ns > 0 ? CurrentFileSystem().LockRangeWithin(
                             file->fd, offset, length, kind, timeout_ns)
                       : CurrentFileSystem().LockRange(file->fd, offset, length,
                                                       kind, /*wait=*/false);
    if (he != HostError::kOk) return DosErrorFromHost(he, HostOp::kLock);
    file->regions.push_back(Region{offset, length});
    // The size and the pages cached before the lock may predate another
    // machine's write under it: the size is fetched from the server again
    // and the cached pages are dropped (only clean ones go; this handle's
    // own writes were flushed when it last unlocked). A handle that cannot
    // write drops them at its next read instead.
    if (Coherent(file)) {
      CurrentFileSystem().FetchSizeFromServer(file->fd);
      if (file->access == kAccessRead) {
        file->drop_pending = true;
      } else {
        CurrentFileSystem().DropCachedData(file->fd);
      }
    }
    return kOk;
  }

  DosCode UnlockRegion(Handle handle, uint32_t offset,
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
    // A handle that synced after the process's last write has nothing
    // left to flush.
    DosCode flushed = kOk;
    if (file->lock_path == LockPath::kCoherent && file->fd_writable &&
        file->synced_at != writes_) {
      const uint64_t writes = writes_;
      flushed =
          SyncResult(CurrentFileSystem().Sync(file->fd, host::SyncKind::kData));
      if (flushed == kOk) file->synced_at = writes;
    }
    if (HostError he = CurrentFileSystem().LockRange(file->fd, offset, length,
                                                     host::LockKind::kUnlock,
                                                     /*wait=*/false)) {
      return DosErrorFromHost(he, HostOp::kLock);
    }
    file->regions.erase(it);
    return flushed;
  }

  bool IsCoherent(Handle handle) {
    const OpenFile* file = Find(handle);
    return file != nullptr && file->lock_path == LockPath::kCoherent;
  }

  DosCode TestRegion(Handle handle, uint32_t offset, uint32_t length,
                     RegionLock* found) override {
    *found = RegionLock::kNoLock;
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (length == 0) return kOk;
    host::LockProbe probe;
    if (HostError he = CurrentFileSystem().ProbeLock(
            file->fd, offset, length, host::LockKind::kExclusive, &probe)) {
      return DosErrorFromHost(he, HostOp::kLock);
    }
    // A range under this handle's own lock is what this handle holds; a
    // host that cannot look past it has seen no other there.
    if (probe.answer != host::LockAnswer::kHeldByOther) return kOk;
    *found = probe.beyond ? RegionLock::kLockBeyond : RegionLock::kLockWithin;
    return kOk;
  }

  DosCode CopyAccess(Handle from, Handle to) override {
    OpenFile* source = Find(from);
    OpenFile* dest = Find(to);
    if (source == nullptr || dest == nullptr) return kInvalidHandle;
    if (HostError he =
            CurrentFileSystem().CopyOwnerAndMode(source->fd, dest->fd)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    return kOk;
  }

  DosCode CloneFile(Handle from, Handle to) override {
    OpenFile* source = Find(from);
    OpenFile* dest = Find(to);
    if (source == nullptr || dest == nullptr) return kInvalidHandle;
    if (dest->access == kAccessRead) return kAccessDenied;
    if (HostError he = CurrentFileSystem().CloneFile(source->fd, dest->fd)) {
      // A clone the filesystem refused (it cannot clone, the two files
      // are on different volumes or of kinds it does not clone) never
      // began. One that failed on the way (a full disk, a fault) may have
      // shared part of the blocks, and `to` must be empty for the copy
      // that follows.
      const bool refused =
          he == HostError::kNotSupported || he == HostError::kCrossDevice ||
          he == HostError::kInvalid || he == HostError::kBadHandle ||
          he == HostError::kBusy || he == HostError::kIsDirectory;
      if (!refused) (void)CurrentFileSystem().Truncate(dest->fd, 0);
      return DosErrorFromHost(he, HostOp::kWrite);
    }
    return kOk;
  }

  DosCode GetFileTime(Handle handle, uint32_t* packed) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    host::FileInfo st;
    if (HostError he = CurrentFileSystem().InspectFile(file->fd, &st)) {
      return DosErrorFromHost(he, HostOp::kTime);
    }
    *packed = PackHostTime(st.modified);
    return kOk;
  }

  DosCode SetFileTime(Handle handle, uint32_t packed) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    int64_t t;
    if (!UnpackToHostTime(packed, &t)) return kInvalidFunction;
    if (HostError he = CurrentFileSystem().SetFileTime(file->fd, t, 0)) {
      return DosErrorFromHost(he, HostOp::kTime);
    }
    return kOk;
  }

  DosCode SetExactFileTime(Handle handle, const ExactTime& time) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (time.nanoseconds < 0 || time.nanoseconds > 999999999) {
      return kInvalidFunction;
    }
    if (HostError he = CurrentFileSystem().SetFileTime(file->fd, time.seconds,
                                                       time.nanoseconds)) {
      return DosErrorFromHost(he, HostOp::kTime);
    }
    return kOk;
  }

  DosCode TestExclusive(Handle handle, bool hold,
                        EntryInfo* described) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (CurrentFileSystem().NativeSharing() ||
        !CurrentFileSystem().ProbesPastOwnLocks()) {
      return kInvalidFunction;
    }
    if (!file->fd_writable) return kAccessDenied;
    const ShareRequest exclusive{kAccessReadWrite, kShareDenyAll >> 4, false};
    // The attribute as it is now: it may have changed since the open.
    host::FileInfo st;
    if (HostError he = CurrentFileSystem().InspectFile(file->fd, &st)) {
      return DosErrorFromHost(he, HostOp::kOpen);
    }
    if (described != nullptr) Describe(st, described);
    if (!hold || !file->held_exclusive) {
      if (!IsRegular(st) || IsReadOnly(st)) return kAccessDenied;
    }
    if (!hold) {
      if (DosCode e = CheckSoleOpen(file->fd)) return e;
      return CheckShare(file->fd, exclusive);
    }
    if (file->held_exclusive) return kOk;
    bool lease = false;
    DosCode e = HoldSoleOpen(file->fd, &lease);
    // On a local disk a lease keeps every other open of the file off, this
    // layer's included; without one, and on a shared filesystem whose
    // other clients a lease here does not stop, the sharing state of a
    // deny-all open does.
    if (e == kOk && (!lease || Coherent(file))) {
      e = TakeShare(file->fd, true, exclusive);
    }
    if (e != kOk) {
      if (lease) ReleaseHeldLease(file->fd);
      return e;
    }
    file->held_exclusive = true;
    file->lease_held = lease;
    return kOk;
  }

  DosCode DescribeOpened(Handle handle, EntryInfo* info) override {
    *info = EntryInfo();
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (!file->described) return InspectOpen(handle, info);
    Describe(file->opened_as, info);
    return kOk;
  }

  DosCode InspectOpen(Handle handle, EntryInfo* info) override {
    *info = EntryInfo();
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    host::FileInfo st;
    if (HostError he = CurrentFileSystem().InspectFile(file->fd, &st)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    Describe(st, info);
    return kOk;
  }

  DosCode Erase(std::string_view name) override {
    HostName hn;
    if (DosCode e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    host::FileInfo st;
    if (HostError he = InspectEntry(hn, /*follow_link=*/false, &st)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    if (IsDirectory(st)) return kAccessDenied;
    host::FileHandle probe = host::kNoFile;
    if (IsRegular(st)) {
      if (IsReadOnly(st)) return kAccessDenied;
      if (!HeldHere(st)) {
        if (DosCode e = ProbeOpenElsewhere(hn.path, &probe)) return e;
      }
    }
    DosCode result = kOk;
    if (HostError he = CurrentFileSystem().Remove(hn.path)) {
      result = DosErrorFromHost(he, HostOp::kName);
    } else {
      NoteEntryGone(hn.directory, hn.last);
    }
    if (probe != host::kNoFile) (void)CurrentFileSystem().Close(probe);
    return result;
  }

  DosCode Rename(std::string_view from, std::string_view to) override {
    HostName src, dst;
    if (DosCode e = ResolveDosName(from, &src)) return e;
    if (!src.exists) return kFileNotFound;
    if (DosCode e = ResolveDosName(to, &dst, /*made_exclusively=*/true)) {
      return e;
    }
    if (dst.exists) return kAccessDenied;
    host::FileInfo st;
    if (HostError he = InspectEntry(src, /*follow_link=*/false, &st)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    host::FileHandle probe = host::kNoFile;
    if (IsRegular(st) && !HeldHere(st)) {
      if (DosCode e = ProbeOpenElsewhere(src.path, &probe)) return e;
    }
    DosCode result =
        RenameWithoutReplacing(src.path, dst.path, IsDirectory(st));
    if (probe != host::kNoFile) (void)CurrentFileSystem().Close(probe);
    if (result == kOk) {
      NoteEntryGone(src.directory, src.last);
      NoteEntryMade(dst.directory, dst.last);
    }
    return result;
  }

  DosCode RemoveEntry(std::string_view name) override {
    HostName hn;
    if (DosCode e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    host::FileInfo st;
    if (HostError he = InspectEntry(hn, /*follow_link=*/false, &st)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    if (IsDirectory(st)) return kAccessDenied;
    if (HostError he = CurrentFileSystem().Remove(hn.path)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    NoteEntryGone(hn.directory, hn.last);
    return kOk;
  }

  DosCode Inspect(std::string_view name, EntryInfo* info) override {
    *info = EntryInfo();
    HostName hn;
    if (DosCode e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    host::FileInfo st;
    if (HostError he = InspectEntry(hn, /*follow_link=*/false, &st)) {
      return he == HostError::kNotFound ? kFileNotFound
                                        : DosErrorFromHost(he, HostOp::kName);
    }
    Describe(st, info);
    info->name = hn.last;
    return kOk;
  }

  DosCode CountSpellings(std::string_view name, uint32_t* spellings) override {
    *spellings = 0;
    HostName hn;
    if (DosCode e = ResolveDosName(name, &hn)) return e;
    if (hn.exists) *spellings = CountFoldedEntries(hn.directory, hn.last);
    return kOk;
  }

  DosCode InspectWithSpellings(const std::string_view* names, uint32_t count,
                               EntryInfo* infos, uint32_t* spellings) override {
    for (uint32_t i = 0; i < count; ++i) {
      infos[i] = EntryInfo();
      spellings[i] = 0;
    }
    if (count == 0) return kOk;
    std::string dir;
    std::vector<FoldedLookup> found(count);
    if (LookUpTogether(names, count, &dir, found.data())) {
      DosCode result = kOk;
      for (uint32_t i = 0; i < count; ++i) {
        spellings[i] = found[i].spellings;
        if (found[i].stored.empty()) continue;
        host::FileInfo st;
        const HostError he = CurrentFileSystem().InspectPath(
            JoinHostPath(dir, found[i].stored), /*follow_link=*/false, &st);
        // Gone since the listing: missing, as a look a moment later says.
        if (he == HostError::kNotFound) continue;
        if (he != HostError::kOk) {
          if (result == kOk) result = DosErrorFromHost(he, HostOp::kName);
          continue;
        }
        Describe(st, &infos[i]);
        infos[i].name = found[i].stored;
      }
      return result;
    }
    DosCode result = kOk;
    for (uint32_t i = 0; i < count; ++i) {
      DosCode e = Inspect(names[i], &infos[i]);
      if (e == kOk && infos[i].kind != EntryKind::kMissing) {
        e = CountSpellings(names[i], &spellings[i]);
      }
      if (e != kOk && e != kFileNotFound && result == kOk) result = e;
    }
    return result;
  }

  void KeepListing(bool keep) override { KeepListings(keep); }

  DosCode GetAttributes(std::string_view name, uint8_t* attr) override {
    HostName hn;
    if (DosCode e = ResolveDosName(name, &hn)) return e;
    if (!hn.exists) return kFileNotFound;
    host::FileInfo st;
    if (HostError he = InspectEntry(hn, /*follow_link=*/true, &st)) {
      return DosErrorFromHost(he, HostOp::kName);
    }
    *attr = AttributesOf(st, hn.last);
    return kOk;
  }

  DosCode FindFirst(std::string_view pattern, uint8_t mask,
                    FindData* found) override {
    pattern = pattern.substr(0, pattern.find('\0'));
    // A drive is the host's own root, or none this host knows.
    const size_t root = CurrentFileSystem().PathRootLength(pattern);
    if (root == 0 && pattern.size() >= 2 && pattern[1] == ':') {
      return kInvalidDrive;
    }
    // The name in the folder starts after the last separator, or after a
    // root without one ("C:*.*").
    const size_t folder_length = std::max(FolderPartLength(pattern), root);
    const std::string last(pattern.substr(folder_length));
    if (!HasWildcards(last)) {
      HostName hn;
      if (DosCode e = ResolveDosName(pattern, &hn)) return e;
      host::FileInfo st;
      if (!hn.exists || last.empty() ||
          InspectEntry(hn, /*follow_link=*/true, &st) != HostError::kOk ||
          !Admits(mask, AttributesOf(st, hn.last))) {
        return kFileNotFound;
      }
      Fill(st, hn.last, found);
      return kOk;
    }
    std::vector<FindData> first;
    if (DosCode e = MatchingEntries(pattern, folder_length, last, mask,
                                    /*first_only=*/true, &first)) {
      return e;
    }
    if (first.empty()) return kNoMoreFiles;
    *found = std::move(first.front());
    return kOk;
  }

  DosCode FindAll(std::string_view pattern, uint8_t mask,
                  std::vector<FindData>* found) override {
    found->clear();
    pattern = pattern.substr(0, pattern.find('\0'));
    const size_t root = CurrentFileSystem().PathRootLength(pattern);
    const size_t folder_length = std::max(FolderPartLength(pattern), root);
    const std::string last(pattern.substr(folder_length));
    if (!HasWildcards(last)) {
      FindData one;
      const DosCode e = FindFirst(pattern, mask, &one);
      if (e == kOk) found->push_back(std::move(one));
      return e == kFileNotFound || e == kNoMoreFiles ? kOk : e;
    }
    if (root == 0 && pattern.size() >= 2 && pattern[1] == ':') {
      return kInvalidDrive;
    }
    return MatchingEntries(pattern, folder_length, last, mask,
                           /*first_only=*/false, found);
  }

  DateTime Now() override {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
    CurrentMachine().WallClock(&seconds, &nanoseconds);
    host::CivilTime tm;
    (void)CurrentMachine().ToLocal(seconds, &tm);
    DateTime d;
    d.year = static_cast<uint16_t>(tm.year);
    d.month = static_cast<uint8_t>(tm.month);
    d.day = static_cast<uint8_t>(tm.day);
    d.day_of_week = static_cast<uint8_t>(tm.day_of_week);
    d.hour = static_cast<uint8_t>(tm.hour);
    d.minute = static_cast<uint8_t>(tm.minute);
    d.second = static_cast<uint8_t>(std::min(tm.second, 59));
    d.hundredths = static_cast<uint8_t>(nanoseconds / 10000000);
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
    for (const std::string& e : CurrentMachine().Environment()) {
      block->append(e);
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
    return f.fd != host::kNoFile ? &f : nullptr;
  }

  // True when one of this process's HoldExclusive handles has the file st
  // describes.
  bool HeldHere(const host::FileInfo& st) const {
    for (const OpenFile& f : files_) {
      if (f.fd == host::kNoFile || !f.held_exclusive) continue;
      if (f.volume == st.volume && f.file_id == st.file) return true;
    }
    return false;
  }

  bool FreeSlot(OpenFile** slot, Handle* handle) {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].fd == host::kNoFile) {
        *slot = &files_[i];
        *handle = static_cast<Handle>(kFirstHandle + i);
        return true;
      }
    }
    return false;
  }

  // Opens path for an open with DOS access `access`: read/write whenever
  // the file allows it, else with the access asked for; an inherited handle
  // always with the access asked for (where the host hands it on). *opened
  // receives what was opened.
  // trust_links: a link of another owner is followed (the DOS access writes
  // nothing through it).
  static DosCode OpenDescriptor(const std::string& path, uint8_t access,
                                uint8_t sharing, bool read_only,
                                bool trust_links, bool inherited,
                                OpenFile* file, host::FileInfo* opened) {
    const host::Share share = ShareOf(sharing);
    host::FileHandle fd = host::kNoFile;
    auto request = [&](host::Access a) {
      host::OpenRequest r = Existing(a, share);
      r.trusted_links_only = !trust_links;
      r.inheritable = inherited;
      r.describe = opened;
      return r;
    };
    // A host that enforces sharing itself (Windows) hands no handle on (its
    // children end with the process): the inherited bit changes nothing.
    const bool exact_access = inherited && !CurrentFileSystem().NativeSharing();
    // A file gone between its open and its description was replaced
    // after the look-up: refused (5), so the open looks the name up again.
    auto failed = [](HostError he) {
      return he == HostError::kStale ? kAccessDenied
                                     : DosErrorFromHost(he, HostOp::kOpen);
    };
    if (!read_only && !(exact_access && access == kAccessRead)) {
      const HostError he = CurrentFileSystem().Open(
          path, request(host::Access::kReadWrite), &fd);
      if (he != HostError::kOk && access != kAccessRead) return failed(he);
      if (he != HostError::kOk && he != HostError::kAccessDenied &&
          he != HostError::kNotPermitted && he != HostError::kReadOnlyVolume &&
          he != HostError::kBusy && he != HostError::kWouldBlock) {
        return failed(he);
      }
    }
    file->fd_writable = fd != host::kNoFile;
    if (fd == host::kNoFile) {
      if (HostError he = CurrentFileSystem().Open(
              path, request(host::Access::kRead), &fd)) {
        return failed(he);
      }
    }
    file->fd = fd;
    return kOk;
  }

  DosCode CreateFile(std::string_view name, uint8_t attr, bool must_be_new,
                     Handle* handle) {
    if (attr & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    OpenFile* slot;
    Handle h;
    if (!FreeSlot(&slot, &h)) return kTooManyOpenFiles;
    const bool read_only = (attr & kAttrReadOnly) != 0;
    // A name created by someone else between the look-up and the exclusive
    // create is looked up again, a few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
      HostName hn;
      if (DosCode e = ResolveDosName(name, &hn, must_be_new)) return e;
      OpenFile file;
      file.access = kAccessReadWrite;
      file.fd_writable = true;
      bool existed = hn.exists;
      host::FileInfo opened;
      HostError he;
      if (existed) {
        if (must_be_new) return kFileExists;
        host::FileInfo st;
        if (HostError le =
                CurrentFileSystem().InspectPath(hn.path, true, &st)) {
          // A symbolic link to nothing holds the name; creating through it
          // would make a file somewhere else.
          return le == HostError::kNotFound
                     ? kAccessDenied
                     : DosErrorFromHost(le, HostOp::kOpen);
        }
        if (!IsRegular(st) || IsReadOnly(st)) return kAccessDenied;
        host::OpenRequest request = Existing(host::Access::kReadWrite);
        request.describe = &opened;
        he = CurrentFileSystem().Open(hn.path, request, &file.fd);
        if (he == HostError::kNotFound || he == HostError::kStale) continue;
      } else {
        host::OpenRequest request = Existing(host::Access::kReadWrite);
        request.disposition = host::Disposition::kCreateExclusive;
        request.read_only = read_only;
        request.describe = &opened;
        he = CurrentFileSystem().Open(hn.path, request, &file.fd);
        if (he == HostError::kExists) {
          // Made by another process since the name was looked up.
          NoteEntryMade(hn.directory, hn.last);
          if (must_be_new) return kFileExists;
          continue;
        }
      }
      if (he != HostError::kOk) {
        return DosErrorFromHost(
            he, !existed ? (must_be_new ? HostOp::kCreateNew : HostOp::kCreate)
                         : HostOp::kOpen);
      }
      if (!existed) NoteEntryMade(hn.directory, hn.last);
      file.volume = opened.volume;
      file.file_id = opened.file;
      file.described = true;
      file.opened_as = opened;
      DosCode e = kOk;
      if (!IsRegular(opened) || (existed && IsReadOnly(opened))) {
        e = kAccessDenied;
      }
      // Sharing is checked before the file is emptied: a file that others
      // hold open under a mode that denies us keeps its content.
      if (e == kOk) {
        e = TakeShare(file.fd, true,
                      ShareRequest{kAccessReadWrite, 0, /*read_only=*/false});
      }
      if (e == kOk && existed) {
        if (HostError te = CurrentFileSystem().Truncate(file.fd, 0)) {
          e = DosErrorFromHost(te, HostOp::kWrite);
        }
      }
      if (e != kOk) {
        (void)CurrentFileSystem().Close(file.fd);
        return e;
      }
      *slot = std::move(file);
      *handle = h;
      return kOk;
    }
    return kAccessDenied;
  }

  // Opens path only to see whether some handle of this layer has it open;
  // the handle (returned in *probe, kNoFile when none could be opened) must
  // stay open until the erase or rename is done, so that an open racing
  // with it sees it too. 5 when the file is held open.
  static DosCode ProbeOpenElsewhere(const std::string& path,
                                    host::FileHandle* probe) {
    host::OpenRequest request = Existing(host::Access::kRead);
    request.keep_no_wait = true;
    if (HostError he = CurrentFileSystem().Open(path, request, probe)) {
      // An unreadable file (possible on the host, not on DOS) cannot be
      // probed; a file busy under another's lease is in use.
      return he == HostError::kWouldBlock ? kAccessDenied : kOk;
    }
    DosCode e = TakeShare(*probe, false,
                          ShareRequest{kAccessNone, kShareDenyAll >> 4, false});
    if (e != kOk) {
      (void)CurrentFileSystem().Close(*probe);
      *probe = host::kNoFile;
    }
    return e;
  }

  // Some files and filesystems cannot be synced (a pipe, some network
  // mounts); nothing more can be done there.
  // The entries of pattern's folder part (its first folder_length bytes;
  // none: the current directory) whose names match last, a pattern with
  // wildcards, and whose attributes fit mask, in byte order of their names
  // (first_only: the first of them alone). 3 for a missing folder.
  DosCode MatchingEntries(std::string_view pattern, size_t folder_length,
                          const std::string& last, uint8_t mask,
                          bool first_only, std::vector<FindData>* found) {
    found->clear();
    const std::string dir_name =
        folder_length == 0 ? "./"
                           : std::string(pattern.substr(0, folder_length));
    HostName dir;
    if (DosCode e = ResolveDosName(dir_name, &dir)) return e;
    std::vector<std::string> entries;
    if (HostError he = CurrentFileSystem().ListDirectory(dir.path, &entries)) {
      return he == HostError::kNotFound || he == HostError::kNotDirectory
                 ? kPathNotFound
                 : DosErrorFromHost(he, HostOp::kName);
    }
    // In byte order of their names, not directory order, so that the
    // first match does not depend on how the host lays a directory out.
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
      if (entry == "." || entry == ".." || !MatchDosPattern(last, entry)) {
        continue;
      }
      host::FileInfo st;
      const std::string path = JoinHostPath(dir.path, entry);
      if (CurrentFileSystem().InspectPath(path, /*follow_link=*/true, &st) !=
              HostError::kOk ||
          !Admits(mask, AttributesOf(st, entry))) {
        continue;
      }
      found->emplace_back();
      Fill(st, entry, &found->back());
      if (first_only) break;
    }
    return kOk;
  }

  static DosCode SyncResult(HostError he) {
    return he == HostError::kOk || he == HostError::kInvalid
               ? kOk
               : DosErrorFromHost(he, HostOp::kWrite);
  }

  // Decides the handle's lock path at its first lock: fast only on a known
  // local filesystem, coherent when forced, for every other type and when
  // the filesystem cannot be asked.
  bool Coherent(OpenFile* file) {
    if (file->lock_path == LockPath::kUndecided) {
      host::FilesystemKind kind = host::FilesystemKind::kShared;
      bool known = false;
      // A volume keeps its filesystem: its kind is asked of the host once.
      if (file->described && kind_of_.file_system == &CurrentFileSystem() &&
          kind_of_.known && kind_of_.volume == file->volume) {
        kind = kind_of_.kind;
        known = true;
      } else if (CurrentFileSystem().GetFilesystemKind(file->fd, &kind) ==
                 HostError::kOk) {
        known = true;
        if (file->described) {
          kind_of_ = VolumeKind{&CurrentFileSystem(), file->volume, kind, true};
        }
      }
      const bool local =
          !AlwaysCoherent() && known && kind == host::FilesystemKind::kLocal;
      file->lock_path = local ? LockPath::kFast : LockPath::kCoherent;
    }
    return file->lock_path == LockPath::kCoherent;
  }

  // The kind of filesystem of the volume last asked about.
  struct VolumeKind {
    const host::FileSystem* file_system = nullptr;
    uint64_t volume = 0;
    host::FilesystemKind kind = host::FilesystemKind::kShared;
    bool known = false;
  };
  VolumeKind kind_of_;

  // Normal files always match; hidden, system and directory entries only
  // when their bit is in mask.
  static bool Admits(uint8_t mask, uint8_t attr) {
    const uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~mask) == 0;
  }

  static void Fill(const host::FileInfo& st, const std::string& name,
                   FindData* found) {
    found->attr = AttributesOf(st, name);
    found->time = PackHostTime(st.modified);
    found->size = st.size > uint64_t{UINT32_MAX}
                      ? UINT32_MAX
                      : static_cast<uint32_t>(st.size);
    found->name = name;
  }

  std::vector<OpenFile> files_;
  // Writes and truncations through any handle so far.
  uint64_t writes_ = 0;
};

HostDosServices* TheServices() {
  // Never destroyed: handles may still be closed from exit handlers.
  static HostDosServices* const services = new HostDosServices;
  return services;
}

}  // namespace

DosServices* HostDos() { return TheServices(); }

bool HandleIsCoherent(Handle handle) {
  return TheServices()->IsCoherent(handle);
}

}  // namespace renvola::dos

// The one seam between the system and its host: DOS services.
//
// Every file and system effect of the program goes through DosServices: file
// handles opened with a DOS mode byte, directory operations, date and time,
// the environment block, software interrupts and the BIOS tick counter.
// Callers speak DOS: names are DOS-style (relative to the current directory,
// "\" accepted as separator), and every call returns its DOS error code, 0 for
// success. No host type or host error number crosses this interface.
//
// Dos() is the instance in force. It starts as the host implementation
// (HostDos()); tests put a wrapper in its place with SetDos() to count calls
// and inject faults (fault_injection.h).
#ifndef RENVOLA_PLATFORM_DOS_DOS_H_
#define RENVOLA_PLATFORM_DOS_DOS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace renvola::dos {

// A DOS file handle, as functions 3Ch/3Dh give it.
using Handle = uint16_t;

// DOS error codes (function 59h numbering), the result of every DOS service.
// The runtime's I/O codes (100 and up) share this space: a file variable's
// pending error is either. A plain enum, so a code compares and prints as its
// number, but an integer becomes a code only through a cast.
enum DosCode : uint16_t {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidAccessCode = 12,
  kInvalidDrive = 15,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  // Device (critical) errors 19 to 31; the runtime reports them as 150 to 162.
  kWriteProtected = 19,
  kDriveNotReady = 21,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
  kFileExists = 80,
};

// Attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// Open mode byte: access in bits 0-2, sharing in bits 4-6.
inline constexpr uint8_t kAccessRead = 0x00;
inline constexpr uint8_t kAccessWrite = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kShareCompat = 0x00;
inline constexpr uint8_t kShareDenyAll = 0x10;
inline constexpr uint8_t kShareDenyWrite = 0x20;
inline constexpr uint8_t kShareDenyRead = 0x30;
inline constexpr uint8_t kShareDenyNone = 0x40;
// Bit 7, a host extension: the handle is inherited by the programs this
// process starts (every other handle stays in this process), and its host
// descriptor has exactly the access asked for, so a read-only open can be
// handed on without write access and its region locks are shared ones.
// DOS reads bit 7 the other way round (set: not inherited); its default,
// inheritance of every handle, would hand each file to every child. On
// Windows, whose children run in a job object that ends them with this
// process, the bit changes nothing.
inline constexpr uint8_t kInheritedByChildren = 0x80;

// Where a Seek counts from (AL of function 42h).
enum class SeekOrigin : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// One directory entry found by FindFirst.
struct FindData {
  uint8_t attr = 0;   // its attribute bits
  uint32_t time = 0;  // packed: time in the low 16 bits, date in the high 16
  uint32_t size = 0;  // its size in bytes
  std::string name;  // as stored on the host
};

// A time at the host's precision: seconds since 1970-01-01 00:00 UTC and
// nanoseconds into the second.
struct ExactTime {
  int64_t seconds = 0;      // whole seconds since 1970-01-01 00:00 UTC
  int32_t nanoseconds = 0;  // 0 to 999999999 into that second
  // The same instant, to the nanosecond.
  friend bool operator==(const ExactTime& a, const ExactTime& b) {
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
  }
  // Different instants.
  friend bool operator!=(const ExactTime& a, const ExactTime& b) {
    return !(a == b);
  }
};

// What a name is on the host, found without opening it and without
// following a final symbolic link (Inspect).
enum class EntryKind : uint8_t {
  kMissing,
  kRegular,
  kDirectory,
  kSymbolicLink,
  kFifo,
  kDevice,  // a character or block device node
  kOther,   // a socket, or anything the host adds
};

// A directory entry as Inspect describes it.
struct EntryInfo {
  EntryKind kind = EntryKind::kMissing;  // what the name is
  uint64_t size = 0;   // in bytes; a link's size is that of its own text
  uint32_t links = 0;  // names the entry's file has (hard links)
  // Identity: two entries name the same file exactly when both are equal.
  uint64_t volume = 0;  // the volume (device) holding the file
  uint64_t file = 0;    // the file on its volume (inode)
  bool read_only = false;  // the read-only attribute (no write permission)
  // The last modification, and the last change of data or attributes
  // (which no program can set back), exactly as the host keeps them.
  ExactTime modified;
  ExactTime changed;
  // The entry's owner is the user this process runs as, or root.
  bool owned_by_user_or_root = true;
  std::string name;        // the last component as stored, "" when missing
  // Entries of the directory whose names equal the last component without
  // regard to case: 0 when missing, 1 normally, more when the host keeps
  // several spellings of one DOS name side by side.
  uint32_t spellings = 0;
};

// Local date and time as DOS functions 2Ah and 2Ch give them.
struct DateTime {
  uint16_t year = 1980;     // 1980-2099
  uint8_t month = 1;        // 1-12
  uint8_t day = 1;          // 1-31
  uint8_t day_of_week = 2;  // 0 = Sunday
  uint8_t hour = 0;         // 0-23
  uint8_t minute = 0;       // 0-59
  uint8_t second = 0;       // 0-59
  uint8_t hundredths = 0;   // 0-99
};

// Registers of a software interrupt call.
struct Registers {
  uint16_t ax = 0;  // AX: AH and AL
  uint16_t bx = 0;  // BX
  uint16_t cx = 0;  // CX
  uint16_t dx = 0;  // DX
  uint16_t si = 0;  // SI
  uint16_t di = 0;  // DI
  uint16_t ds = 0;  // DS
  uint16_t es = 0;  // ES
  uint16_t flags = 0;                        // the flags; bit 0 is carry
  uint8_t al() const { return ax & 0xFF; }  // the low byte of ax
  uint8_t ah() const { return ax >> 8; }    // the high byte of ax
};

// The DOS services (INT 21h and the BIOS data the system reads), one call
// each; Dos() is the instance in force.
class DosServices {
 public:
  virtual ~DosServices() = default;

  // --- Files. Every call returns 0 or a DOS error code. ---

  // Opens an existing file (function 3Dh). mode: access in bits 0-2
  // (0 read, 1 write, 2 read/write; other values give 12), sharing in bits
  // 4-6, kInheritedByChildren in bit 7. A refused sharing request gives 5.
  // A directory, a FIFO or a device gives 5 without waiting. Write access
  // to a read-only file gives 5. With write access, a symbolic link at the
  // name whose owner is neither this user nor root is not followed: 5. A
  // lock over the whole file held by a program outside this layer gives 33
  // while it is held: the open can succeed once it is released.
  [[nodiscard]] virtual DosCode Open(std::string_view name, uint8_t mode,
                                     Handle* handle) = 0;
  // Creates a file or truncates an existing one to length 0 (function 3Ch),
  // opened read/write in compatibility mode. A read-only file or a directory
  // of that name gives 5; a file held open under a sharing mode that denies
  // it gives 5; a symbolic link whose owner is neither this user nor root
  // is not followed: 5.
  [[nodiscard]] virtual DosCode Create(std::string_view name, uint8_t attr,
                                       Handle* handle) = 0;
  // Creates a new file (function 5Bh); 80 when the name exists already.
  [[nodiscard]] virtual DosCode CreateNew(std::string_view name, uint8_t attr,
                                          Handle* handle) = 0;
  // Closes the handle (function 3Eh); its locks go with it.
  [[nodiscard]] virtual DosCode Close(Handle handle) = 0;
  // Reads up to count bytes at the handle's position; *done is the number
  // read (0 at the end of the file, which is not an error).
  [[nodiscard]] virtual DosCode Read(Handle handle, void* buffer,
                                     uint32_t count, uint32_t* done) = 0;
  // Writes count bytes at the handle's position; a full disk shows as
  // *done < count with result 0, as on DOS.
  [[nodiscard]] virtual DosCode Write(Handle handle, const void* buffer,
                                      uint32_t count, uint32_t* done) = 0;
  // Moves the position (function 42h); *position receives the new one.
  [[nodiscard]] virtual DosCode Seek(Handle handle, int32_t offset,
                                     SeekOrigin origin, uint32_t* position) = 0;
  // Cuts the file at the handle's current position (a write of 0 bytes).
  [[nodiscard]] virtual DosCode Truncate(Handle handle) = 0;
  // Writes the file's data and metadata to stable storage (function 68h).
  [[nodiscard]] virtual DosCode Commit(Handle handle) = 0;
  // Makes the directory entries of the directory holding name durable (the
  // host's counterpart of a disk cache flush for that directory).
  [[nodiscard]] virtual DosCode CommitDirectory(std::string_view name) = 0;
  // Locks or unlocks the byte range [offset, offset + length) of an open
  // file against other processes (function 5Ch); 33 when another process
  // holds a conflicting lock. Locks end when the handle is closed or the
  // process ends.
  [[nodiscard]] virtual DosCode LockRegion(Handle handle, uint32_t offset,
                                           uint32_t length) = 0;
  // LockRegion, but while another process holds a conflicting lock, waits
  // at most milliseconds for it to be released and takes the region as
  // soon as it is (a host that gets no notice of the release tries once
  // more when the time is up). 33 when the region is still held then, or
  // when a signal handled meanwhile ended the wait first.
  [[nodiscard]] virtual DosCode LockRegionWithin(Handle handle,
                                                 uint32_t offset,
                                                 uint32_t length,
                                                 uint32_t milliseconds) = 0;
  // Unlocks a range that LockRegion locked through this handle; 33 when
  // no such lock is held.
  [[nodiscard]] virtual DosCode UnlockRegion(Handle handle, uint32_t offset,
                                             uint32_t length) = 0;
  // Locks the range as LockRegion does, but shared: other handles' shared
  // locks of it are granted, their LockRegion is refused (33) until
  // UnlockRegion releases it. A host extension: DOS locks are exclusive.
  [[nodiscard]] virtual DosCode LockRegionShared(Handle handle,
                                                 uint32_t offset,
                                                 uint32_t length) = 0;
  // Looks, without locking anything, whether a lock held through another
  // open of the file (another process, or another handle of this one),
  // shared or exclusive (the look asks as an exclusive lock would),
  // overlaps [offset, offset + length): *found is kNoLock, kLockWithin
  // (such a lock lies wholly inside the range) or kLockBeyond (the lock
  // found also covers bytes outside it, as a lock over the whole file
  // does; a lock wholly inside may then be hidden behind it). A host
  // extension: DOS itself can only try to lock.
  enum class RegionLock : uint8_t { kNoLock, kLockWithin, kLockBeyond };
  // See RegionLock above.
  [[nodiscard]] virtual DosCode TestRegion(Handle handle, uint32_t offset,
                                           uint32_t length,
                                           RegionLock* found) = 0;
  // Opens an existing file for exclusive read/write use as Open with mode
  // 12h does, and keeps it so until the handle is closed: besides the
  // sharing state, where the host allows it a lease that makes an open of
  // the file by any other program wait until the close. The holder may
  // Erase and Rename the file while it holds it; others get 5.
  [[nodiscard]] virtual DosCode HoldExclusive(std::string_view name,
                                              Handle* handle) = 0;
  // Gives the file open as `to` the owner, group and permissions of the file
  // open as `from`: owner and group where this process may set them (an
  // owner or group it may not give is left as it is, which is no failure),
  // then the permissions.
  [[nodiscard]] virtual DosCode CopyAccess(Handle from, Handle to) = 0;
  // Makes the file open as `to` (for writing, and empty) a copy of the
  // whole file open as `from` without copying its data: the filesystem
  // shares the blocks until one of the two is written (a clone). Any
  // failure (the filesystem cannot clone, the two are on different
  // volumes, ...) leaves `to` empty; the caller then copies. Both
  // positions are left at 0.
  [[nodiscard]] virtual DosCode CloneFile(Handle from, Handle to) = 0;
  // Packed date and time of an open file (function 57h, get and set).
  [[nodiscard]] virtual DosCode GetFileTime(Handle handle,
                                            uint32_t* packed) = 0;
  // Sets it (function 57h, set).
  [[nodiscard]] virtual DosCode SetFileTime(Handle handle, uint32_t packed) = 0;
  // Sets the open file's modification time to time at the host's
  // precision: odd seconds, fractions and years outside 1980 to 2107 are
  // kept, and no local-time conversion is made. A host extension.
  [[nodiscard]] virtual DosCode SetExactFileTime(Handle handle,
                                                 const ExactTime& time) = 0;
  // Describes the file open on handle as Inspect describes an entry, its
  // name and spellings left empty. A host extension.
  [[nodiscard]] virtual DosCode InspectOpen(Handle handle,
                                            EntryInfo* info) = 0;

  // --- Directory. ---

  // Erases a file (function 41h); a read-only file or a directory gives 5.
  [[nodiscard]] virtual DosCode Erase(std::string_view name) = 0;
  // Renames a file (function 56h). An existing destination is never
  // replaced: it gives 5.
  [[nodiscard]] virtual DosCode Rename(std::string_view from,
                                       std::string_view to) = 0;
  // Removes the entry name without opening or following it: a symbolic
  // link goes, not what it names; a hard link goes, the file's other names
  // stay; a FIFO or device node goes unopened. Neither the read-only
  // attribute nor other programs' opens are looked at. A directory gives 5.
  [[nodiscard]] virtual DosCode RemoveEntry(std::string_view name) = 0;
  // Describes the entry name (see EntryInfo) without opening it and
  // without following a final symbolic link; 2 (with info->kind kMissing)
  // when there is none, 3 for a missing directory on the way.
  [[nodiscard]] virtual DosCode Inspect(std::string_view name,
                                        EntryInfo* info) = 0;
  // Attributes of a file or directory (function 43h, get).
  [[nodiscard]] virtual DosCode GetAttributes(std::string_view name,
                                              uint8_t* attr) = 0;
  // First entry matching pattern (wildcards * and ? in the last component)
  // whose attributes fit mask (function 4Eh): normal files always match;
  // hidden, system and directory entries only when their bit is in mask.
  // 2 or 18 when nothing matches, 3 for a missing directory.
  [[nodiscard]] virtual DosCode FindFirst(std::string_view pattern,
                                          uint8_t mask, FindData* found) = 0;

  // --- System. ---

  // The local date and time (functions 2Ah and 2Ch).
  virtual DateTime Now() = 0;
  // DOS version: major in the low byte, minor in the high byte (AX of 30h).
  virtual uint16_t Version() = 0;
  // Country case map for characters 80h to FFh: false when the country has
  // no case-map routine; otherwise *upper receives the upper-case form of c.
  virtual bool MapCase(uint8_t c, uint8_t* upper) = 0;
  // The program's environment block: entries "NAME=value", each ended by a
  // NUL, the block ended by one more NUL. False when the program owns no
  // environment block.
  virtual bool EnvironmentBlock(std::string* block) = 0;
  // Software interrupt intno with the given registers, updated on return.
  virtual void Interrupt(uint8_t intno, Registers* regs) = 0;
  // The OS/2 DOS-session idle request: the halt instruction followed by the
  // bytes 35h CAh, with the registers as loaded.
  virtual void Os2Idle(Registers* regs) = 0;
  // The BIOS tick counter at 0040h:006Ch: 55 ms ticks since midnight, reset
  // to 0 at midnight (1,573,040 ticks a day). Read as one consistent value.
  virtual uint32_t TickCount() = 0;
};

// The host implementation over POSIX, one per process.
DosServices* HostDos();
// The instance in force.
DosServices& Dos();
// Puts services in force and returns the previous instance. nullptr puts
// the host implementation back.
DosServices* SetDos(DosServices* services);

// Forwards every call to another instance; tests derive from it and
// override what they change.
class DosWrapper : public DosServices {
 public:
  // Forwards to target, which must outlive the wrapper.
  explicit DosWrapper(DosServices* target) : target_(target) {}
  DosServices* target() const { return target_; }  // the instance forwarded to

  DosCode Open(std::string_view name, uint8_t mode, Handle* h) override {
    return target_->Open(name, mode, h);
  }
  DosCode Create(std::string_view name, uint8_t attr, Handle* h) override {
    return target_->Create(name, attr, h);
  }
  DosCode CreateNew(std::string_view name, uint8_t attr, Handle* h) override {
    return target_->CreateNew(name, attr, h);
  }
  DosCode Close(Handle h) override { return target_->Close(h); }
  DosCode Read(Handle h, void* b, uint32_t n, uint32_t* done) override {
    return target_->Read(h, b, n, done);
  }
  DosCode Write(Handle h, const void* b, uint32_t n, uint32_t* done) override {
    return target_->Write(h, b, n, done);
  }
  DosCode Seek(Handle h, int32_t off, SeekOrigin o, uint32_t* p) override {
    return target_->Seek(h, off, o, p);
  }
  DosCode Truncate(Handle h) override { return target_->Truncate(h); }
  DosCode Commit(Handle h) override { return target_->Commit(h); }
  DosCode CommitDirectory(std::string_view name) override {
    return target_->CommitDirectory(name);
  }
  DosCode LockRegion(Handle h, uint32_t off, uint32_t len) override {
    return target_->LockRegion(h, off, len);
  }
  DosCode LockRegionWithin(Handle h, uint32_t off, uint32_t len,
                           uint32_t milliseconds) override {
    return target_->LockRegionWithin(h, off, len, milliseconds);
  }
  DosCode UnlockRegion(Handle h, uint32_t off, uint32_t len) override {
    return target_->UnlockRegion(h, off, len);
  }
  DosCode LockRegionShared(Handle h, uint32_t off, uint32_t len) override {
    return target_->LockRegionShared(h, off, len);
  }
  DosCode CloneFile(Handle from, Handle to) override {
    return target_->CloneFile(from, to);
  }
  DosCode TestRegion(Handle h, uint32_t off, uint32_t len,
                     RegionLock* found) override {
    return target_->TestRegion(h, off, len, found);
  }
  DosCode HoldExclusive(std::string_view name, Handle* h) override {
    return target_->HoldExclusive(name, h);
  }
  DosCode CopyAccess(Handle from, Handle to) override {
    return target_->CopyAccess(from, to);
  }
  DosCode GetFileTime(Handle h, uint32_t* t) override {
    return target_->GetFileTime(h, t);
  }
  DosCode SetFileTime(Handle h, uint32_t t) override {
    return target_->SetFileTime(h, t);
  }
  DosCode SetExactFileTime(Handle h, const ExactTime& t) override {
    return target_->SetExactFileTime(h, t);
  }
  DosCode InspectOpen(Handle h, EntryInfo* info) override {
    return target_->InspectOpen(h, info);
  }
  DosCode Erase(std::string_view name) override { return target_->Erase(name); }
  DosCode Rename(std::string_view from, std::string_view to) override {
    return target_->Rename(from, to);
  }
  DosCode RemoveEntry(std::string_view name) override {
    return target_->RemoveEntry(name);
  }
  DosCode Inspect(std::string_view name, EntryInfo* info) override {
    return target_->Inspect(name, info);
  }
  DosCode GetAttributes(std::string_view name, uint8_t* attr) override {
    return target_->GetAttributes(name, attr);
  }
  DosCode FindFirst(std::string_view pattern, uint8_t mask,
                    FindData* found) override {
    return target_->FindFirst(pattern, mask, found);
  }
  DateTime Now() override { return target_->Now(); }
  uint16_t Version() override { return target_->Version(); }
  bool MapCase(uint8_t c, uint8_t* upper) override {
    return target_->MapCase(c, upper);
  }
  bool EnvironmentBlock(std::string* block) override {
    return target_->EnvironmentBlock(block);
  }
  void Interrupt(uint8_t intno, Registers* regs) override {
    target_->Interrupt(intno, regs);
  }
  void Os2Idle(Registers* regs) override { target_->Os2Idle(regs); }
  uint32_t TickCount() override { return target_->TickCount(); }

 private:
  DosServices* target_;
};

// Packed DOS date and time helpers.
inline constexpr uint32_t PackDateTime(const DateTime& t) {
  uint32_t date = ((t.year - 1980u) << 9) | (uint32_t{t.month} << 5) | t.day;
  uint32_t time =
      (uint32_t{t.hour} << 11) | (uint32_t{t.minute} << 5) | (t.second / 2u);
  return (date << 16) | time;
}

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_DOS_H_

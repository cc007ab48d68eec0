// The one seam between the system and its host: DOS services.
//
// Every file and system effect of the program goes through DosServices: file
// handles opened with a DOS mode byte, directory operations, date and time,
// the environment block, software interrupts and the BIOS tick counter.
// Callers speak DOS: names are DOS-style (relative to the current directory,
// "\" accepted as separator), and every call returns its DOS error code, 0 for
// success. No host type or host error number crosses this interface.
//
// Dos() is the instance in force. It starts as the implementation over the
// host's file system (HostDos()); tests put a wrapper in its place with
// SetDos() to count calls and inject faults
// (tests/support/fault_injection.h).
//
// The services are listed once, with their contracts, in dos_services.inc,
// from which this interface and its forwarding wrapper are made.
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

  // What TestRegion finds.
  enum class RegionLock : uint8_t { kNoLock, kLockWithin, kLockBeyond };

#define RENVOLA_DOS_SERVICE(kind, attributes, result, name, parameters, \
                            arguments)                                  \
  attributes virtual result name parameters = 0;
#include "platform/dos/dos_services.inc"
#undef RENVOLA_DOS_SERVICE
};

// The implementation over the host's file system, one per process.
DosServices* HostDos();
// The instance in force.
DosServices& Dos();
// Puts services in force and returns the previous instance. nullptr puts
// the host implementation back.
DosServices* SetDos(DosServices* services);

// Host paths given outside DOS names (a program's folder option).

// dir as the prefix of the names in it: with the host's separator ("/";
// Windows "\\") added unless it ends with a separator, is empty, or is a
// drive's current folder (Windows "C:"), which takes a name right after it.
std::string FolderPrefix(std::string dir);
// False when the host would read path, meant as a folder, as another name
// (on Windows: a device name such as CON or NUL, or a component ending in
// a dot or a space).
bool HostTakesFolderName(const std::string& path);

// Forwards every call to another instance; tests derive from it and
// override what they change.
class DosWrapper : public DosServices {
 public:
  // Forwards to target, which must outlive the wrapper.
  explicit DosWrapper(DosServices* target) : target_(target) {}
  DosServices* target() const { return target_; }  // the instance forwarded to

#define RENVOLA_DOS_SERVICE(kind, attributes, result, name, parameters, \
                            arguments)                                  \
  result name parameters override { return target_->name arguments; }
#include "platform/dos/dos_services.inc"
#undef RENVOLA_DOS_SERVICE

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

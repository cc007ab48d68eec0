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
#include <vector>

#include <renvola/platform/dos_types.h>

namespace renvola::dos {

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
  bool read_only = false;  // the read-only attribute (no write permission)
  // The entry's owner is the user this process runs as, or root.
  bool owned_by_user_or_root = true;
  uint32_t links = 0;  // names the entry's file has (hard links)
  uint64_t size = 0;   // in bytes; a link's size is that of its own text
  // Identity: two entries name the same file exactly when both are equal.
  uint64_t volume = 0;  // the volume (device) holding the file
  uint64_t file = 0;    // the file on its volume (inode)
  // The last modification, and the last change of data or attributes
  // (which no program can set back), exactly as the host keeps them.
  ExactTime modified;
  ExactTime changed;
  std::string name;  // the last component as stored, "" when missing
};

// Registers of a software interrupt call.
struct Registers {
  uint16_t ax = 0;                          // AX: AH and AL
  uint16_t bx = 0;                          // BX
  uint16_t cx = 0;                          // CX
  uint16_t dx = 0;                          // DX
  uint16_t si = 0;                          // SI
  uint16_t di = 0;                          // DI
  uint16_t ds = 0;                          // DS
  uint16_t es = 0;                          // ES
  uint16_t flags = 0;                       // the flags; bit 0 is carry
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

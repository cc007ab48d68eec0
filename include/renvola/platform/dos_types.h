// The DOS types of the public API: the error codes every file operation
// reports, file handles, attribute bits, open modes, seek origins, the
// directory entry a search finds (DOS function 4Eh) and the local date and
// time. The DOS services themselves are the library's own business.
#ifndef RENVOLA_PLATFORM_DOS_TYPES_H_
#define RENVOLA_PLATFORM_DOS_TYPES_H_

#include <cstdint>
#include <string>

#pragma GCC visibility push(default)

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

// One directory entry found by a search (DOS function 4Eh).
struct FindData {
  uint8_t attr = 0;   // its attribute bits
  uint32_t time = 0;  // packed: time in the low 16 bits, date in the high 16
  uint32_t size = 0;  // its size in bytes
  std::string name;   // as stored on the host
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

}  // namespace renvola::dos

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_DOS_TYPES_H_

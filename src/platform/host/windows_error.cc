#include "platform/host/windows_error.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace renvola::host {
namespace {

struct WinRow {
  uint32_t err;
  HostError kind;
};

// The Win32 codes by number, so that the table builds without the Windows
// headers; on Windows a few are checked against them below.
// clang-format off
constexpr WinRow kRows[] = {
    {2, HostError::kNotFound},          // ERROR_FILE_NOT_FOUND
    {3, HostError::kNotDirectory},      // ERROR_PATH_NOT_FOUND
    {53, HostError::kNotDirectory},     // ERROR_BAD_NETPATH
    {67, HostError::kNotDirectory},     // ERROR_BAD_NET_NAME
    {123, HostError::kNameTooLong},     // ERROR_INVALID_NAME
    {161, HostError::kNameTooLong},     // ERROR_BAD_PATHNAME
    {206, HostError::kNameTooLong},     // ERROR_FILENAME_EXCED_RANGE
    {267, HostError::kNotDirectory},    // ERROR_DIRECTORY
    {1921, HostError::kLinkLoop},       // ERROR_CANT_RESOLVE_FILENAME
    // Refusals: another open's share mode, another handle's lock.
    {32, HostError::kAccessDenied},     // ERROR_SHARING_VIOLATION
    {33, HostError::kWouldBlock},       // ERROR_LOCK_VIOLATION
    {167, HostError::kWouldBlock},      // ERROR_LOCK_FAILED
    {5, HostError::kAccessDenied},      // ERROR_ACCESS_DENIED
    {65, HostError::kAccessDenied},     // ERROR_NETWORK_ACCESS_DENIED
    {1920, HostError::kAccessDenied},   // ERROR_CANT_ACCESS_FILE
    {82, HostError::kAccessDenied},     // ERROR_CANNOT_MAKE
    {303, HostError::kAccessDenied},    // ERROR_DELETE_PENDING
    {1314, HostError::kNotPermitted},   // ERROR_PRIVILEGE_NOT_HELD
    {16, HostError::kBusy},             // ERROR_CURRENT_DIRECTORY
    {170, HostError::kBusy},            // ERROR_BUSY
    {145, HostError::kNotEmpty},        // ERROR_DIR_NOT_EMPTY
    {80, HostError::kExists},           // ERROR_FILE_EXISTS
    {183, HostError::kExists},          // ERROR_ALREADY_EXISTS
    {1142, HostError::kTooManyLinks},   // ERROR_TOO_MANY_LINKS
    // Resources.
    {4, HostError::kTooManyOpen},       // ERROR_TOO_MANY_OPEN_FILES
    {6, HostError::kBadHandle},         // ERROR_INVALID_HANDLE
    {8, HostError::kNoMemory},          // ERROR_NOT_ENOUGH_MEMORY
    {14, HostError::kNoMemory},         // ERROR_OUTOFMEMORY
    {1450, HostError::kNoMemory},       // ERROR_NO_SYSTEM_RESOURCES
    {112, HostError::kNoSpace},         // ERROR_DISK_FULL
    {39, HostError::kNoSpace},          // ERROR_HANDLE_DISK_FULL
    {1295, HostError::kNoSpace},        // ERROR_DISK_QUOTA_EXCEEDED
    {223, HostError::kTooLarge},        // ERROR_FILE_TOO_LARGE
    // Devices, media and networks.
    {19, HostError::kReadOnlyVolume},   // ERROR_WRITE_PROTECT
    {21, HostError::kNoDevice},         // ERROR_NOT_READY
    {15, HostError::kNoDevice},         // ERROR_INVALID_DRIVE
    {55, HostError::kNoDevice},         // ERROR_DEV_NOT_EXIST
    {1112, HostError::kNoDevice},       // ERROR_NO_MEDIA_IN_DRIVE
    {1167, HostError::kNoDevice},       // ERROR_DEVICE_NOT_CONNECTED
    {23, HostError::kIoFault},          // ERROR_CRC
    {25, HostError::kIoFault},          // ERROR_SEEK
    {27, HostError::kIoFault},          // ERROR_SECTOR_NOT_FOUND
    {29, HostError::kIoFault},          // ERROR_WRITE_FAULT
    {30, HostError::kIoFault},          // ERROR_READ_FAULT
    {31, HostError::kIoFault},          // ERROR_GEN_FAILURE
    {1117, HostError::kIoFault},        // ERROR_IO_DEVICE
    {59, HostError::kDisconnected},     // ERROR_UNEXP_NET_ERR
    {64, HostError::kDisconnected},     // ERROR_NETNAME_DELETED
    {121, HostError::kDisconnected},    // ERROR_SEM_TIMEOUT
    {1231, HostError::kDisconnected},   // ERROR_NETWORK_UNREACHABLE
    {17, HostError::kCrossDevice},      // ERROR_NOT_SAME_DEVICE
    // Requests the host cannot carry out as asked.
    {1, HostError::kNotSupported},      // ERROR_INVALID_FUNCTION
    {50, HostError::kNotSupported},     // ERROR_NOT_SUPPORTED
    {87, HostError::kInvalid},          // ERROR_INVALID_PARAMETER
    {131, HostError::kInvalid},         // ERROR_NEGATIVE_SEEK
    {158, HostError::kInvalid},         // ERROR_NOT_LOCKED
    {193, HostError::kNotExecutable},   // ERROR_BAD_EXE_FORMAT
    {216, HostError::kNotExecutable},   // ERROR_EXE_MACHINE_TYPE_MISMATCH
    {109, HostError::kIoFault},         // ERROR_BROKEN_PIPE
};
// clang-format on

#ifdef _WIN32
static_assert(ERROR_SHARING_VIOLATION == 32 && ERROR_LOCK_VIOLATION == 33);
static_assert(ERROR_DISK_FULL == 112 && ERROR_HANDLE_DISK_FULL == 39);
static_assert(ERROR_ALREADY_EXISTS == 183 && ERROR_NOT_LOCKED == 158);
static_assert(ERROR_DIRECTORY == 267 && ERROR_FILE_TOO_LARGE == 223);
static_assert(ERROR_IO_DEVICE == 1117 && ERROR_BAD_EXE_FORMAT == 193);
static_assert(ERROR_CANT_RESOLVE_FILENAME == 1921);
#endif

}  // namespace

HostError ErrorOfWindows(uint32_t err) {
  if (err == 0) return HostError::kOk;
  for (const WinRow& row : kRows) {
    if (row.err == err) return row.kind;
  }
  return HostError::kOther;
}

}  // namespace renvola::host

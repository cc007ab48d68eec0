#include "platform/dos/windows_error.h"

#include "platform/dos/dos.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace renvola::dos {
namespace {

// The Win32 codes the table knows, by number, so that the table builds
// without the Windows headers; on Windows they are checked against them.
enum WinError : uint32_t {
  kWinInvalidFunction = 1,
  kWinFileNotFound = 2,
  kWinPathNotFound = 3,
  kWinTooManyOpenFiles = 4,
  kWinAccessDenied = 5,
  kWinInvalidHandle = 6,
  kWinNotEnoughMemory = 8,
  kWinInvalidAccess = 12,
  kWinOutOfMemory = 14,
  kWinInvalidDrive = 15,
  kWinCurrentDirectory = 16,
  kWinNotSameDevice = 17,
  kWinNoMoreFiles = 18,
  kWinWriteProtect = 19,
  kWinGenFailure = 31,
  kWinSharingViolation = 32,
  kWinLockViolation = 33,
  kWinHandleDiskFull = 39,
  kWinNotSupported = 50,
  kWinBadNetpath = 53,
  kWinDevNotExist = 55,
  kWinUnexpNetErr = 59,
  kWinNetnameDeleted = 64,
  kWinNetworkAccessDenied = 65,
  kWinBadNetName = 67,
  kWinFileExists = 80,
  kWinCannotMake = 82,
  kWinInvalidParameter = 87,
  kWinBrokenPipe = 109,
  kWinDiskFull = 112,
  kWinSemTimeout = 121,
  kWinInvalidName = 123,
  kWinNegativeSeek = 131,
  kWinDirNotEmpty = 145,
  kWinNotLocked = 158,
  kWinBadPathname = 161,
  kWinLockFailed = 167,
  kWinBusy = 170,
  kWinAlreadyExists = 183,
  kWinFilenameExcedRange = 206,
  kWinFileTooLarge = 223,
  kWinDirectory = 267,
  kWinDeletePending = 303,
  kWinNoMediaInDrive = 1112,
  kWinIoDevice = 1117,
  kWinDeviceNotConnected = 1167,
  kWinNetworkUnreachable = 1231,
  kWinDiskQuotaExceeded = 1295,
  kWinPrivilegeNotHeld = 1314,
  kWinNoSystemResources = 1450,
  kWinCantAccessFile = 1920,
  kWinCantResolveFilename = 1921,
};

#ifdef _WIN32
static_assert(kWinSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kWinLockViolation == ERROR_LOCK_VIOLATION);
static_assert(kWinHandleDiskFull == ERROR_HANDLE_DISK_FULL);
static_assert(kWinDiskFull == ERROR_DISK_FULL);
static_assert(kWinAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(kWinNotLocked == ERROR_NOT_LOCKED);
static_assert(kWinFileTooLarge == ERROR_FILE_TOO_LARGE);
static_assert(kWinDirectory == ERROR_DIRECTORY);
static_assert(kWinDeletePending == ERROR_DELETE_PENDING);
static_assert(kWinIoDevice == ERROR_IO_DEVICE);
static_assert(kWinNoSystemResources == ERROR_NO_SYSTEM_RESOURCES);
static_assert(kWinCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);
#endif

// DOS's "attempt to remove the current directory", which no call here
// gives on POSIX.
constexpr uint16_t kCurrentDirectory = 16;

// Sets of HostOp values, one bit each.
using OpSet = uint16_t;
constexpr OpSet Ops(HostOp op) { return OpSet{1} << static_cast<int>(op); }
template <typename... More>
constexpr OpSet Ops(HostOp op, More... more) {
  return Ops(op) | Ops(more...);
}
constexpr OpSet kAnyOp = 0xFFFF;

struct WinRow {
  uint32_t err;
  OpSet ops;  // the operations the row applies to
  uint16_t code;
};

// The one translation table. For each code the first row whose set holds
// the operation applies; a code or operation without a row gives 31.
// Win32 codes 19 to 31 are DOS's own device codes and pass through; they
// reach the status block as the runtime's 150 to 162.
// clang-format off
constexpr WinRow kRows[] = {
    // A missing entry. Windows itself tells a missing directory on the way
    // (3) from a missing last component (2).
    {kWinFileNotFound, kAnyOp, kFileNotFound},
    {kWinPathNotFound, kAnyOp, kPathNotFound},
    {kWinBadNetpath, kAnyOp, kPathNotFound},
    {kWinBadNetName, kAnyOp, kPathNotFound},
    {kWinInvalidName, kAnyOp, kPathNotFound},
    {kWinBadPathname, kAnyOp, kPathNotFound},
    {kWinFilenameExcedRange, kAnyOp, kPathNotFound},
    {kWinDirectory, kAnyOp, kPathNotFound},
    {kWinCantResolveFilename, kAnyOp, kPathNotFound},
    // Refusals. An open refused by another program's share mode is access
    // denied, as DOS answers it; a region held by another program's lock is
    // a lock violation for the lock call and for a read or write over it.
    {kWinSharingViolation, Ops(HostOp::kLock), kLockViolation},
    {kWinSharingViolation, kAnyOp, kAccessDenied},
    {kWinLockViolation, Ops(HostOp::kLock, HostOp::kRead, HostOp::kWrite),
     kLockViolation},
    {kWinLockViolation, kAnyOp, kAccessDenied},
    {kWinNotLocked, kAnyOp, kLockViolation},
    {kWinLockFailed, kAnyOp, kLockViolation},
    {kWinAccessDenied, kAnyOp, kAccessDenied},
    {kWinNetworkAccessDenied, kAnyOp, kAccessDenied},
    {kWinPrivilegeNotHeld, kAnyOp, kAccessDenied},
    {kWinCantAccessFile, kAnyOp, kAccessDenied},
    {kWinCannotMake, kAnyOp, kAccessDenied},
    {kWinDirNotEmpty, kAnyOp, kAccessDenied},
    {kWinBusy, kAnyOp, kAccessDenied},
    {kWinDeletePending, kAnyOp, kAccessDenied},
    {kWinCurrentDirectory, kAnyOp, kCurrentDirectory},
    {kWinFileExists, Ops(HostOp::kCreateNew), kFileExists},
    {kWinFileExists, kAnyOp, kAccessDenied},
    {kWinAlreadyExists, Ops(HostOp::kCreateNew), kFileExists},
    {kWinAlreadyExists, kAnyOp, kAccessDenied},
    {kWinInvalidAccess, kAnyOp, kInvalidAccessCode},
    // Resources.
    {kWinTooManyOpenFiles, kAnyOp, kTooManyOpenFiles},
    {kWinInvalidHandle, kAnyOp, kInvalidHandle},
    {kWinNotEnoughMemory, kAnyOp, kInsufficientMemory},
    {kWinOutOfMemory, kAnyOp, kInsufficientMemory},
    {kWinNoSystemResources, kAnyOp, kInsufficientMemory},
    // A full disk or a file grown past what the host allows: the runtime's
    // disk write error, as a short write count shows it.
    {kWinDiskFull, Ops(HostOp::kRead), kReadFault},
    {kWinDiskFull, kAnyOp, kDiskFull},
    {kWinHandleDiskFull, Ops(HostOp::kRead), kReadFault},
    {kWinHandleDiskFull, kAnyOp, kDiskFull},
    {kWinDiskQuotaExceeded, Ops(HostOp::kRead), kReadFault},
    {kWinDiskQuotaExceeded, kAnyOp, kDiskFull},
    {kWinFileTooLarge, Ops(HostOp::kRead), kReadFault},
    {kWinFileTooLarge, kAnyOp, kDiskFull},
    // Devices and media: DOS's device codes as they stand.
    {kWinWriteProtect, kAnyOp, kWriteProtected},
    {20, kAnyOp, 20},
    {21, kAnyOp, kDriveNotReady},
    {22, kAnyOp, 22},
    {23, kAnyOp, 23},
    {24, kAnyOp, 24},
    {25, kAnyOp, 25},
    {26, kAnyOp, 26},
    {27, kAnyOp, 27},
    {28, kAnyOp, 28},
    {29, kAnyOp, kWriteFault},
    {30, kAnyOp, kReadFault},
    {kWinGenFailure, kAnyOp, kGeneralFailure},
    {kWinIoDevice, Ops(HostOp::kRead), kReadFault},
    {kWinIoDevice, Ops(HostOp::kWrite, HostOp::kTime), kWriteFault},
    {kWinBrokenPipe, Ops(HostOp::kRead), kReadFault},
    {kWinBrokenPipe, Ops(HostOp::kWrite), kWriteFault},
    {kWinInvalidDrive, kAnyOp, kInvalidDrive},
    {kWinNoMediaInDrive, kAnyOp, kDriveNotReady},
    {kWinDevNotExist, kAnyOp, kDriveNotReady},
    {kWinDeviceNotConnected, kAnyOp, kDriveNotReady},
    // A network share whose server has gone away.
    {kWinUnexpNetErr, kAnyOp, kDriveNotReady},
    {kWinNetnameDeleted, kAnyOp, kDriveNotReady},
    {kWinSemTimeout, kAnyOp, kDriveNotReady},
    {kWinNetworkUnreachable, kAnyOp, kDriveNotReady},
    {kWinNotSameDevice, kAnyOp, kNotSameDevice},
    {kWinNoMoreFiles, kAnyOp, kNoMoreFiles},
    // Requests the host cannot carry out as asked.
    {kWinInvalidFunction, Ops(HostOp::kLock), kLockViolation},
    {kWinInvalidFunction, kAnyOp, kInvalidFunction},
    {kWinNotSupported, Ops(HostOp::kLock), kLockViolation},
    {kWinNotSupported, kAnyOp, kInvalidFunction},
    {kWinInvalidParameter, Ops(HostOp::kLock), kLockViolation},
    {kWinInvalidParameter, kAnyOp, kInvalidFunction},
    {kWinNegativeSeek, kAnyOp, kInvalidFunction},
};
// clang-format on

}  // namespace

uint16_t DosErrorFromWindowsError(uint32_t err, HostOp op) {
  for (const WinRow& row : kRows) {
    if (row.err == err && (row.ops & Ops(op)) != 0) return row.code;
  }
  return kGeneralFailure;
}

}  // namespace renvola::dos

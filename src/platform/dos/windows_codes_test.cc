// The DOS codes the Windows host's errors end as: the Win32 code through
// the Windows host's table and the DOS services' one table.
#include <cstdint>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "platform/dos/error_map.h"
#include "platform/host/windows_error.h"

namespace renvola::dos {
namespace {

TEST(WindowsErrorCodesTest, AsTheErrorTextsDescribeThem) {
  struct Case {
    uint32_t win;
    HostOp op;
    uint16_t want;
  } cases[] = {
      // ERROR_SHARING_VIOLATION: another program's share mode refuses the
      // open, which DOS answers with access denied.
      {32, HostOp::kOpen, kAccessDenied},
      {32, HostOp::kCreate, kAccessDenied},
      {32, HostOp::kName, kAccessDenied},
      // ERROR_LOCK_VIOLATION: a region held by another program.
      {33, HostOp::kLock, kLockViolation},
      {33, HostOp::kOpen, kAccessDenied},
      {2, HostOp::kOpen, kFileNotFound},
      {2, HostOp::kName, kFileNotFound},
      {3, HostOp::kOpen, kPathNotFound},
      {3, HostOp::kCreateNew, kPathNotFound},
      {123, HostOp::kOpen, kPathNotFound},  // ERROR_INVALID_NAME
      {4, HostOp::kOpen, kTooManyOpenFiles},
      {5, HostOp::kOpen, kAccessDenied},
      {5, HostOp::kName, kAccessDenied},
      {6, HostOp::kRead, kInvalidHandle},
      {17, HostOp::kName, kNotSameDevice},
      // ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS: exists for a create
      // that must not find the name, access denied for a rename onto it.
      {80, HostOp::kCreateNew, kFileExists},
      {183, HostOp::kCreateNew, kFileExists},
      {183, HostOp::kName, kAccessDenied},
      // ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL: the runtime's disk
      // write error wherever something must be placed.
      {112, HostOp::kWrite, kDiskFull},
      {112, HostOp::kCreate, kDiskFull},
      {112, HostOp::kName, kDiskFull},
      {39, HostOp::kWrite, kDiskFull},
      {223, HostOp::kWrite, kDiskFull},  // ERROR_FILE_TOO_LARGE
      {19, HostOp::kWrite, kWriteProtected},
      {21, HostOp::kOpen, kDriveNotReady},
      {1117, HostOp::kRead, kReadFault},  // ERROR_IO_DEVICE
      {1117, HostOp::kWrite, kWriteFault},
      {64, HostOp::kRead, kDriveNotReady},  // ERROR_NETNAME_DELETED
      {87, HostOp::kLock, kLockViolation},  // ERROR_INVALID_PARAMETER
      {87, HostOp::kSeek, kInvalidFunction},
      {8, HostOp::kOpen, kInsufficientMemory},
      // Nothing reads as success.
      {0, HostOp::kOpen, kGeneralFailure},
      {99999, HostOp::kWrite, kGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromHost(host::ErrorOfWindows(c.win), c.op), c.want)
        << "Win32 error " << c.win << " op " << static_cast<int>(c.op);
  }
}

}  // namespace
}  // namespace renvola::dos

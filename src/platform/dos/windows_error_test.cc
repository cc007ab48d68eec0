#include "platform/dos/windows_error.h"

#include <cerrno>
#include <cstdint>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"

namespace renvola::dos {
namespace {

constexpr HostOp kEveryOp[] = {
    HostOp::kOpen, HostOp::kCreate, HostOp::kCreateNew,
    HostOp::kRead, HostOp::kWrite,  HostOp::kSeek,
    HostOp::kLock, HostOp::kName,   HostOp::kTime};

// The codes whose meaning depends on the call, the ones the programs act
// on (in use, held, exists, full) and the fallback.
TEST(DosErrorFromWindowsErrorTest, Table) {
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
      {32, HostOp::kLock, kLockViolation},
      // ERROR_LOCK_VIOLATION: a region held by another program.
      {33, HostOp::kLock, kLockViolation},
      {33, HostOp::kRead, kLockViolation},
      {33, HostOp::kWrite, kLockViolation},
      {33, HostOp::kOpen, kAccessDenied},
      {158, HostOp::kLock, kLockViolation},  // ERROR_NOT_LOCKED
      {2, HostOp::kOpen, kFileNotFound},
      {2, HostOp::kName, kFileNotFound},
      {3, HostOp::kCreateNew, kPathNotFound},
      {123, HostOp::kOpen, kPathNotFound},  // ERROR_INVALID_NAME
      {267, HostOp::kOpen, kPathNotFound},  // ERROR_DIRECTORY
      {4, HostOp::kOpen, kTooManyOpenFiles},
      {5, HostOp::kOpen, kAccessDenied},
      {5, HostOp::kName, kAccessDenied},
      {6, HostOp::kRead, kInvalidHandle},
      {12, HostOp::kOpen, kInvalidAccessCode},
      {16, HostOp::kName, 16},
      {17, HostOp::kName, kNotSameDevice},
      {18, HostOp::kName, kNoMoreFiles},
      // ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS: exists for a create
      // that must not find the name, access denied for a rename onto it.
      {80, HostOp::kCreateNew, kFileExists},
      {183, HostOp::kCreateNew, kFileExists},
      {183, HostOp::kName, kAccessDenied},
      {80, HostOp::kName, kAccessDenied},
      // ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL: the runtime's disk
      // write error wherever something must be placed.
      {112, HostOp::kWrite, kDiskFull},
      {112, HostOp::kCreate, kDiskFull},
      {112, HostOp::kName, kDiskFull},
      {112, HostOp::kRead, kReadFault},
      {39, HostOp::kWrite, kDiskFull},
      {1295, HostOp::kWrite, kDiskFull},  // ERROR_DISK_QUOTA_EXCEEDED
      {223, HostOp::kWrite, kDiskFull},   // ERROR_FILE_TOO_LARGE
      // DOS's own device codes pass through.
      {19, HostOp::kWrite, kWriteProtected},
      {21, HostOp::kOpen, kDriveNotReady},
      {27, HostOp::kRead, 27},
      {29, HostOp::kWrite, kWriteFault},
      {30, HostOp::kRead, kReadFault},
      {1117, HostOp::kRead, kReadFault},  // ERROR_IO_DEVICE
      {1117, HostOp::kWrite, kWriteFault},
      {64, HostOp::kRead, kDriveNotReady},  // ERROR_NETNAME_DELETED
      {87, HostOp::kLock, kLockViolation},  // ERROR_INVALID_PARAMETER
      {87, HostOp::kSeek, kInvalidFunction},
      {131, HostOp::kSeek, kInvalidFunction},  // ERROR_NEGATIVE_SEEK
      {8, HostOp::kOpen, kInsufficientMemory},
      // Nothing reads as success.
      {0, HostOp::kOpen, kGeneralFailure},
      {1117, HostOp::kOpen, kGeneralFailure},
      {99999, HostOp::kWrite, kGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromWindowsError(c.win, c.op), c.want)
        << "Win32 error " << c.win << " op " << static_cast<int>(c.op);
  }
}

#ifndef _WIN32
// The same situation gives the same DOS code on both hosts, for every
// operation: the programs above the host act on these codes.
TEST(DosErrorFromWindowsErrorTest, AgreesWithTheErrnoTable) {
  struct Pair {
    uint32_t win;
    int err;
  } pairs[] = {
      {2, ENOENT},  // only for opens and names, see below
      {5, EACCES},  // outside the lock calls
      {112, ENOSPC},    {39, ENOSPC},        {1295, EDQUOT},
      {223, EFBIG},     {183, EEXIST},       {80, EEXIST},
      {145, ENOTEMPTY}, {170, EBUSY},        {4, EMFILE},
      {6, EBADF},       {8, ENOMEM},         {19, EROFS},
      {17, EXDEV},      {87, EINVAL},        {1117, EIO},
      {64, ENOTCONN},   {121, ETIMEDOUT},    {1112, ENOMEDIUM},
      {1921, ELOOP},    {206, ENAMETOOLONG},
  };
  for (const Pair& p : pairs) {
    for (HostOp op : kEveryOp) {
      // A create's ENOENT is a missing directory, which Windows reports
      // as such; no handle call meets ENOENT.
      if (p.err == ENOENT && op != HostOp::kOpen && op != HostOp::kName) {
        continue;
      }
      if (p.err == EACCES && op == HostOp::kLock) continue;
      EXPECT_EQ(DosErrorFromWindowsError(p.win, op),
                DosErrorFromErrno(p.err, op))
          << "Win32 error " << p.win << " errno " << p.err << " op "
          << static_cast<int>(op);
    }
  }
  // A refused sharing open and a refused region lock, as each host
  // reports them.
  EXPECT_EQ(DosErrorFromWindowsError(32, HostOp::kOpen),
            DosErrorFromErrno(EAGAIN, HostOp::kOpen));
  EXPECT_EQ(DosErrorFromWindowsError(33, HostOp::kLock),
            DosErrorFromErrno(EAGAIN, HostOp::kLock));
}
#endif

}  // namespace
}  // namespace renvola::dos

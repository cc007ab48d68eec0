#include "platform/dos/host_error.h"

#include <cerrno>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"

namespace renvola::dos {
namespace {

// The host errors that real files in a scratch directory cannot produce
// here (device faults, read-only mounts, full disks) and those whose DOS
// code depends on what the call was doing.
TEST(DosErrorFromErrnoTest, MapsLikeDos) {
  struct Case {
    int err;
    HostOp op;
    uint16_t want;
  } cases[] = {
      {EIO, HostOp::kRead, kReadFault},
      {EIO, HostOp::kWrite, kWriteFault},
      {EIO, HostOp::kOpen, kGeneralFailure},
      {EROFS, HostOp::kOpen, kWriteProtected},
      {EROFS, HostOp::kName, kWriteProtected},
      {ENOSPC, HostOp::kCreateNew, kWriteFault},
      {EMFILE, HostOp::kOpen, kTooManyOpenFiles},
      {ENFILE, HostOp::kCreateNew, kTooManyOpenFiles},
      {EEXIST, HostOp::kCreateNew, kFileExists},
      {EEXIST, HostOp::kName, kAccessDenied},
      {EAGAIN, HostOp::kLock, kLockViolation},
      {EACCES, HostOp::kLock, kLockViolation},
      {EACCES, HostOp::kOpen, kAccessDenied},
      {EWOULDBLOCK, HostOp::kOpen, kAccessDenied},
      {ENOENT, HostOp::kOpen, kFileNotFound},
      {ENOTDIR, HostOp::kName, kPathNotFound},
      {ENAMETOOLONG, HostOp::kOpen, kPathNotFound},
      {EXDEV, HostOp::kName, kNotSameDevice},
      {EBADF, HostOp::kRead, kInvalidHandle},
      {ENOMEDIUM, HostOp::kOpen, kDriveNotReady},
      {0, HostOp::kOpen, kGeneralFailure},
      {12345, HostOp::kWrite, kGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.err, c.op), c.want)
        << "errno " << c.err << " op " << static_cast<int>(c.op);
  }
}

}  // namespace
}  // namespace renvola::dos

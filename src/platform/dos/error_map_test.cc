#include "platform/dos/error_map.h"

#include <cerrno>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "platform/host/posix_shared.h"

namespace renvola::dos {
namespace {

// Where the same errno (through ErrorOf's kinds) means different DOS
// codes depending on the call, and the fallback for what the table does not
// know. The codes as logged (with their texts) are in support's
// HostErrorsAreLoggedWithTheirTexts.
TEST(DosErrorFromHostTest, DependsOnTheOperation) {
  struct Case {
    int err;
    HostOp op;
    uint16_t want;
  } cases[] = {
      {EIO, HostOp::kOpen, kGeneralFailure},
      {ENOSPC, HostOp::kRead, kReadFault},
      {ENOENT, HostOp::kCreate, kPathNotFound},
      {EEXIST, HostOp::kCreateNew, kFileExists},
      {EEXIST, HostOp::kName, kAccessDenied},
      {EAGAIN, HostOp::kLock, kLockViolation},
      {EACCES, HostOp::kLock, kLockViolation},
      {EWOULDBLOCK, HostOp::kOpen, kAccessDenied},
      {EINVAL, HostOp::kLock, kLockViolation},
      {EINVAL, HostOp::kSeek, kInvalidFunction},
      {ENAMETOOLONG, HostOp::kOpen, kPathNotFound},
      {EXDEV, HostOp::kName, kNotSameDevice},
      {EBADF, HostOp::kRead, kInvalidHandle},
      {ENOMEDIUM, HostOp::kOpen, kDriveNotReady},
      {ENOTCONN, HostOp::kRead, kDriveNotReady},
      {0, HostOp::kOpen, kGeneralFailure},
      {12345, HostOp::kWrite, kGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromHost(host::ErrorOf(c.err), c.op), c.want)
        << "errno " << c.err << " op " << static_cast<int>(c.op);
  }
}

}  // namespace
}  // namespace renvola::dos

#include "platform/dos/host_error.h"

#include "platform/dos/dos.h"

namespace renvola::dos {
namespace {

// Sets of HostOp values, one bit each.
using OpSet = uint16_t;
constexpr OpSet Ops(HostOp op) { return OpSet{1} << static_cast<int>(op); }
template <typename... More>
constexpr OpSet Ops(HostOp op, More... more) {
  return Ops(op) | Ops(more...);
}
constexpr OpSet kAnyOp = 0xFFFF;

struct ErrnoRow {
  int err;
  OpSet ops;  // the operations the row applies to
  uint16_t code;
};

// The one translation table. For each errno the first row whose set holds
// the operation applies; an errno or operation without a row gives 31.
// Device codes 19 to 31 reach the status block as the runtime's 150 to 162
// (rtl::RuntimeCode), so EIO on a read is logged as 161 "Device Read
// Fault", on a write as 160 "Device Write Fault", and EROFS as 150.
// clang-format off
constexpr ErrnoRow kRows[] = {
    // A missing entry. Names are looked up before the host call, which
    // tells a missing directory on the way (3) from a missing last
    // component (2); what the host itself reports is the last component,
    // except for a create, whose last component may be missing anyway.
    {ENOENT, Ops(HostOp::kCreate, HostOp::kCreateNew), kPathNotFound},
    {ENOENT, Ops(HostOp::kOpen, HostOp::kName), kFileNotFound},
    {ENOTDIR, kAnyOp, kPathNotFound},
    {ENAMETOOLONG, kAnyOp, kPathNotFound},
    {ELOOP, kAnyOp, kPathNotFound},
    // Refusals. A region lock refused by another program's record lock
    // comes back as EACCES on some systems and EAGAIN on others; on an open
    // EAGAIN means another program's lease is being broken: in use.
    {EACCES, Ops(HostOp::kLock), kLockViolation},
    {EACCES, kAnyOp, kAccessDenied},
    {EPERM, kAnyOp, kAccessDenied},
    {EAGAIN, Ops(HostOp::kLock), kLockViolation},
    {EAGAIN, kAnyOp, kAccessDenied},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, Ops(HostOp::kLock), kLockViolation},
    {EWOULDBLOCK, kAnyOp, kAccessDenied},
#endif
    {EDEADLK, kAnyOp, kLockViolation},
    {ENOLCK, kAnyOp, kLockViolation},
    {EISDIR, kAnyOp, kAccessDenied},
    {ETXTBSY, kAnyOp, kAccessDenied},
    {EBUSY, kAnyOp, kAccessDenied},
    {ENOTEMPTY, kAnyOp, kAccessDenied},
    {EEXIST, Ops(HostOp::kCreateNew), kFileExists},
    {EEXIST, kAnyOp, kAccessDenied},
    // Resources.
    {EMFILE, kAnyOp, kTooManyOpenFiles},
    {ENFILE, kAnyOp, kTooManyOpenFiles},
    {EBADF, kAnyOp, kInvalidHandle},
    {ENOMEM, kAnyOp, kInsufficientMemory},
    // A full disk or a file grown past what the host allows. DOS has no
    // code of its own: a write shows it as a short count (the runtime's
    // 101), and so does every other call that must place something.
    {ENOSPC, Ops(HostOp::kRead), kReadFault},
    {ENOSPC, kAnyOp, kDiskFull},
    {EDQUOT, Ops(HostOp::kRead), kReadFault},
    {EDQUOT, kAnyOp, kDiskFull},
    {EFBIG, Ops(HostOp::kRead), kReadFault},
    {EFBIG, kAnyOp, kDiskFull},
    // Devices and media.
    {EROFS, kAnyOp, kWriteProtected},
    {EIO, Ops(HostOp::kRead), kReadFault},
    {EIO, Ops(HostOp::kWrite, HostOp::kTime), kWriteFault},
    {ESTALE, Ops(HostOp::kRead), kReadFault},
    {ESTALE, Ops(HostOp::kWrite, HostOp::kTime), kWriteFault},
    {ENXIO, kAnyOp, kDriveNotReady},
    {ENODEV, kAnyOp, kDriveNotReady},
    {ENOMEDIUM, kAnyOp, kDriveNotReady},
    // A network or user-space filesystem whose server has gone away.
    {ENOTCONN, kAnyOp, kDriveNotReady},
    {ETIMEDOUT, kAnyOp, kDriveNotReady},
    {EXDEV, kAnyOp, kNotSameDevice},
    // Requests the host cannot carry out as asked.
    {EINVAL, Ops(HostOp::kLock), kLockViolation},
    {EINVAL, kAnyOp, kInvalidFunction},
    {EOVERFLOW, Ops(HostOp::kLock), kLockViolation},
    {EOVERFLOW, kAnyOp, kInvalidFunction},
    {ESPIPE, Ops(HostOp::kLock), kLockViolation},
    {ESPIPE, kAnyOp, kInvalidFunction},
};
// clang-format on

}  // namespace

uint16_t DosErrorFromErrno(int err, HostOp op) {
  for (const ErrnoRow& row : kRows) {
    if (row.err == err && (row.ops & Ops(op)) != 0) return row.code;
  }
  return kGeneralFailure;
}

}  // namespace renvola::dos

#include "platform/dos/host_error.h"

#include "platform/dos/dos.h"

namespace renvola::dos {

uint16_t DosErrorFromErrno(int err, HostOp op) {
  switch (err) {
    case ENOENT:
      return op == HostOp::kName || op == HostOp::kOpen ||
                     op == HostOp::kCreateNew
                 ? kFileNotFound
                 : kGeneralFailure;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      // A region lock refused by a classic record lock elsewhere comes back
      // as EACCES on some systems, and as EAGAIN on others. On an open,
      // EAGAIN means another process's lease is being broken: in use.
      return op == HostOp::kLock ? kLockViolation : kAccessDenied;
    case EDEADLK:
      return kLockViolation;
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case ENOTEMPTY:
      return kAccessDenied;
    case EEXIST:
      return op == HostOp::kCreateNew ? kFileExists : kAccessDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kInsufficientMemory;
    case EROFS:
      return kWriteProtected;
    case EXDEV:
      return kNotSameDevice;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDriveNotReady;
    case EINVAL:
    case EOVERFLOW:
    case ESPIPE:
      return op == HostOp::kLock ? kLockViolation : kInvalidFunction;
    case ENOLCK:
      return kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // Reached only where no byte could be placed at all (creating a
      // directory entry on a full disk); writes report a short count.
      return op == HostOp::kRead ? kReadFault : kWriteFault;
    case EIO:
    case ESTALE:
      return op == HostOp::kRead                           ? kReadFault
             : op == HostOp::kWrite || op == HostOp::kTime ? kWriteFault
                                                           : kGeneralFailure;
    default:
      return kGeneralFailure;
  }
}

}  // namespace renvola::dos

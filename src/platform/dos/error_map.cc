#include "platform/dos/error_map.h"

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

using E = host::HostError;

struct ErrorRow {
  host::HostError err;
  OpSet ops;  // the operations the row applies to
  DosCode code;
};

// The one translation table. For each error kind the first row whose set holds
// the operation applies; a kind or operation without a row gives 31.
// Device codes 19 to 31 reach the status block as the runtime's 150 to 162
// (rtl::RuntimeCode), so a device fault on a read is logged as 161 "Device
// Read Fault", on a write as 160 "Device Write Fault", and a read-only
// volume as 150.
// clang-format off
constexpr ErrorRow kRows[] = {
    // A missing entry. Names are looked up before the host call, which
    // tells a missing directory on the way (3) from a missing last
    // component (2); what the host itself reports is the last component,
    // except for a create, whose last component may be missing anyway.
    {E::kNotFound, Ops(HostOp::kCreate, HostOp::kCreateNew), kPathNotFound},
    {E::kNotFound, Ops(HostOp::kOpen, HostOp::kName), kFileNotFound},
    {E::kNotDirectory, kAnyOp, kPathNotFound},
    {E::kNameTooLong, kAnyOp, kPathNotFound},
    {E::kLinkLoop, kAnyOp, kPathNotFound},
    // Refusals. A region lock refused by another program's record lock
    // comes back as EACCES on some systems and EAGAIN on others; on an open
    // EAGAIN means another program's lease is being broken: in use.
    {E::kAccessDenied, Ops(HostOp::kLock), kLockViolation},
    {E::kAccessDenied, kAnyOp, kAccessDenied},
    {E::kNotPermitted, kAnyOp, kAccessDenied},
    {E::kWouldBlock, Ops(HostOp::kLock), kLockViolation},
    {E::kWouldBlock, kAnyOp, kAccessDenied},
    {E::kDeadlock, kAnyOp, kLockViolation},
    {E::kNoLocks, kAnyOp, kLockViolation},
    {E::kIsDirectory, kAnyOp, kAccessDenied},
    {E::kBusy, kAnyOp, kAccessDenied},
    {E::kNotEmpty, kAnyOp, kAccessDenied},
    {E::kExists, Ops(HostOp::kCreateNew), kFileExists},
    {E::kExists, kAnyOp, kAccessDenied},
    // Resources.
    {E::kTooManyOpen, kAnyOp, kTooManyOpenFiles},
    {E::kBadHandle, kAnyOp, kInvalidHandle},
    {E::kNoMemory, kAnyOp, kInsufficientMemory},
    // A full disk or a file grown past what the host allows. DOS has no
    // code of its own: a write shows it as a short count (the runtime's
    // 101), and so does every other call that must place something.
    {E::kNoSpace, Ops(HostOp::kRead), kReadFault},
    {E::kNoSpace, kAnyOp, kDiskFull},
    {E::kTooLarge, Ops(HostOp::kRead), kReadFault},
    {E::kTooLarge, kAnyOp, kDiskFull},
    // Devices and media.
    {E::kReadOnlyVolume, kAnyOp, kWriteProtected},
    {E::kIoFault, Ops(HostOp::kRead), kReadFault},
    {E::kIoFault, Ops(HostOp::kWrite, HostOp::kTime), kWriteFault},
    {E::kStale, Ops(HostOp::kRead), kReadFault},
    {E::kStale, Ops(HostOp::kWrite, HostOp::kTime), kWriteFault},
    {E::kNoDevice, kAnyOp, kDriveNotReady},
    // A network or user-space filesystem whose server has gone away.
    {E::kDisconnected, kAnyOp, kDriveNotReady},
    {E::kCrossDevice, kAnyOp, kNotSameDevice},
    // Requests the host cannot carry out as asked.
    {E::kInvalid, Ops(HostOp::kLock), kLockViolation},
    {E::kInvalid, kAnyOp, kInvalidFunction},
    {E::kOverflow, Ops(HostOp::kLock), kLockViolation},
    {E::kOverflow, kAnyOp, kInvalidFunction},
    {E::kNotSeekable, Ops(HostOp::kLock), kLockViolation},
    {E::kNotSeekable, kAnyOp, kInvalidFunction},
};
// clang-format on

}  // namespace

DosCode DosErrorFromHost(host::HostError err, HostOp op) {
  for (const ErrorRow& row : kRows) {
    if (row.err == err && (row.ops & Ops(op)) != 0) return row.code;
  }
  return kGeneralFailure;
}

}  // namespace renvola::dos

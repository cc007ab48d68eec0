// What the POSIX host decides from raw system values, exposed for tests
// that meet such values on their own: the error kind of an errno, and
// whether a filesystem type number is a local one.
#ifndef RENVOLA_PLATFORM_HOST_POSIX_HOST_H_
#define RENVOLA_PLATFORM_HOST_POSIX_HOST_H_

#include "platform/host/host.h"

namespace renvola::host {

// The kind of errno value err; kOk for 0, kOther for one without a kind.
HostError ErrorOf(int err);

// True for the type numbers (statfs f_type) of filesystems on this
// machine's own disks or memory, whose cache every process shares
// (FilesystemKind::kLocal); NFS, SMB, FUSE, Ceph, 9p and overlays are not.
bool IsLocalFilesystemType(uint64_t type);

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_POSIX_HOST_H_

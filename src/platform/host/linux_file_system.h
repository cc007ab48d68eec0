// What the Linux file system decides from raw system values, exposed for
// tests that meet such values on their own: whether a filesystem type
// number is a local one.
#ifndef RENVOLA_PLATFORM_HOST_LINUX_FILE_SYSTEM_H_
#define RENVOLA_PLATFORM_HOST_LINUX_FILE_SYSTEM_H_

#include <cstdint>

namespace renvola::host {

// True for the type numbers (statfs f_type) of filesystems on this
// machine's own disks or memory, whose cache every process shares
// (FilesystemKind::kLocal); NFS, SMB, FUSE, Ceph, 9p and overlays are not.
bool IsLocalFilesystemType(uint64_t type);

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_LINUX_FILE_SYSTEM_H_

#include "platform/dos/host_coherence.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace renvola::dos {
namespace {

// Filesystem type numbers of filesystems on this machine's own disks or
// memory. Anything else (NFS, SMB, FUSE, Ceph, 9p, overlays whose layers
// may be anywhere) is treated as shared.
constexpr uint64_t kLocalTypes[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // zfs
    0x3434,      // nilfs2
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
};

bool always_coherent = false;

}  // namespace

bool IsLocalFilesystemType(uint64_t type) {
  return std::find(std::begin(kLocalTypes), std::end(kLocalTypes), type) !=
         std::end(kLocalTypes);
}

bool SetAlwaysCoherent(bool always) {
  const bool previous = always_coherent;
  always_coherent = always;
  return previous;
}

bool AlwaysCoherent() { return always_coherent; }

}  // namespace renvola::dos

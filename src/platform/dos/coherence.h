// The data of shared files under region locks, on filesystems that several
// machines share.
//
// On one machine every process reads through the same page cache, so what
// one process writes under a lock is what the next holder reads. A network
// or cluster filesystem keeps a cache on each machine: a read under a lock
// can be served from data cached before another machine wrote it, and a
// write can still sit on this machine when the lock is released. The host
// DOS services close both gaps in their region locks (LockRegion and
// UnlockRegion of dos.h): taking a lock fetches the file's size from the
// server again and drops its cached data on this machine before anything
// reads it, and releasing one first flushes the handle's writes to stable
// storage on the server. Where the file lies on a known local filesystem
// both steps are skipped; each handle is classified once, at its first
// region lock, and every unknown filesystem, or one that cannot be asked,
// takes the coherent path. The host's file system decides what is local
// (host::FileSystem::GetFilesystemKind).
#ifndef RENVOLA_PLATFORM_DOS_COHERENCE_H_
#define RENVOLA_PLATFORM_DOS_COHERENCE_H_

#include "platform/dos/dos.h"

namespace renvola::dos {

// With always true, handles whose first region lock comes after this call
// take the coherent path whatever their filesystem; false puts the choice
// back to the filesystem. For tests and benchmarks on local files. Returns
// the previous setting.
bool SetAlwaysCoherent(bool always);
// The setting in force.
bool AlwaysCoherent();

// Whether region locks on handle take the coherent path: false for a
// handle that is not open or has not been locked yet.
bool HandleIsCoherent(Handle handle);

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_COHERENCE_H_

// DOS file sharing between the processes of one host.
//
// POSIX has no deny modes, so every process that opens a file through this
// layer leaves its sharing state on the open file itself, as one-byte
// open-file-description locks far beyond any data (offsets near INT64_MAX,
// clear of the byte ranges DOS programs lock): "open with read access",
// "open with write access", "denies read", "denies write", "compatibility
// mode" and "sharing mode". The kernel drops them when the descriptor is
// closed, which happens at the latest when the process ends, even by kill -9,
// so a share never outlives its holder.
//
// Deny-all opens also look for opens by programs that do not use this layer
// (an emulator running the board, a shell redirect): see CheckSoleOpen.
#ifndef RENVOLA_PLATFORM_DOS_SHARING_H_
#define RENVOLA_PLATFORM_DOS_SHARING_H_

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/host/host.h"

namespace renvola::dos {

// The request of one open: DOS access code (0 read, 1 write, 2 read/write,
// or kAccessNone for erase and rename, which use the file without opening
// it), and DOS sharing code (bits 4-6 of the mode byte, shifted down: 0
// compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
inline constexpr uint8_t kAccessNone = 0xFF;

struct ShareRequest {
  uint8_t access = 0;
  uint8_t sharing = 0;
  // The file carries the read-only attribute: a compatibility-mode open for
  // reading then counts as deny write, as DOS treats it.
  bool read_only_file = false;
};

// Publishes request on fd and checks it against every other open of the
// file through this layer, on this host, by any process (this one
// included). Returns 0 when the open may proceed; the markers then stay
// until fd is closed. Returns 5 when an existing open conflicts, 33 while a
// program outside this layer holds a lock over the whole file (the markers
// cannot be seen; the open may succeed once it is released); the caller
// must close fd, which withdraws what was published.
// REQUIRES: fd is open for reading; fd_writable says whether it is also open
// for writing (then concurrent opens are serialised; otherwise two
// conflicting opens racing each other may both be refused, never both
// admitted).
// Waits at most a few milliseconds for a concurrent open of the same file.
// On a filesystem without record locks nothing can be published: the open
// proceeds unchecked (0). A lock over the whole file by a program outside
// this layer, shared or exclusive, hides the markers and so holds up every
// open (33) while it is held.
[[nodiscard]] DosCode TakeShare(host::FileHandle fd, bool fd_writable,
                                const ShareRequest& request);

// TakeShare's check alone: what an open of the file open as fd, making
// request, would meet among the other opens of this layer, without
// publishing anything (fd's own markers are not counted). 0, 5 or 33 as
// TakeShare answers. On a filesystem without record locks: 0.
[[nodiscard]] DosCode CheckShare(host::FileHandle fd,
                                 const ShareRequest& request);

// True while another process's erase or rename of the file is under way:
// it holds a deny-all share (kAccessNone) from its check until the name is
// gone or changed, so an open refused with 5 then met a name change, not
// an open, and finds the file under its new name, or finds it gone, once
// the hold has ended (a few milliseconds, a few server round trips on a
// network filesystem). False when the look itself fails.
[[nodiscard]] bool NameChangeUnderWay(host::FileHandle fd);

// 0 when no other open file description on this host has the file open,
// 5 otherwise. fd itself does not count; every other descriptor does,
// including this process's own. Uses a write lease as a test (taken and
// released at once); where leases are not permitted (another owner's file
// without CAP_LEASE, filesystems without lease support) it scans
// /proc/*/fd instead, which cannot see processes of other users (unless
// this one is privileged), of other PID namespaces or of other machines
// sharing the filesystem. SIGIO (the lease-break signal) is ignored while
// the lease exists; where it had its default action (which would only end
// the process) it stays ignored afterwards, and child processes start
// with the default again.
// REQUIRES: no other descriptor of this process was opened for the purpose.
[[nodiscard]] DosCode CheckSoleOpen(host::FileHandle fd);

// CheckSoleOpen that keeps the lease it tested with on fd: while it is
// held, an open of the file by any other process waits until
// ReleaseHeldLease(fd) (at most the host's lease-break time). *lease_held
// says whether a lease was kept; where none can be taken the answer comes
// from the scan and nothing is held. SIGIO stays ignored while a lease is
// held.
[[nodiscard]] DosCode HoldSoleOpen(host::FileHandle fd, bool* lease_held);
// Gives up the lease HoldSoleOpen kept on fd. REQUIRES: one was kept.
void ReleaseHeldLease(host::FileHandle fd);

// CheckSoleOpen's fallback on its own (the /proc scan), for hosts where the
// lease cannot be used; exposed so that it can be tested where it can.
[[nodiscard]] DosCode CheckSoleOpenByScan(host::FileHandle fd);

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_SHARING_H_

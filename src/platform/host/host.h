// The host: every effect the program has on the machine it runs on goes
// through one of its two interfaces, the way LevelDB's Env carries its file
// and thread calls:
//   FileSystem (file_system.h): files, directories, locks, exclusive holds
//     and the look for other opens; used only by the DOS services.
//   Machine (machine.h): time and sleeping, signals, the standard streams
//     and the terminal, child processes, the environment, memory figures;
//     used by the runtime, the screen, the process runner and the ISAM sleep.
// Everything above speaks DOS codes; only the implementations of these
// interfaces include system headers: one file and class per half per host
// (linux_file_system.cc and posix_machine.cc, windows_file_system.cc and
// windows_machine.cc), with the pieces each host's two halves share
// (posix_shared.*, windows_shared.*). This header holds what both
// interfaces share: the error kinds and the handles.
//
// Nothing in either interface is POSIX: handles are opaque numbers, errors
// are the HostError kinds below (the DOS services translate them through
// their one table), signals are named by their meaning. Each call restarts
// itself when a signal interrupts it and carries on after a short transfer,
// so callers never see EINTR or a partial write that could have gone on.
//
// Not thread-safe: the program is single-threaded. Calls marked
// "signal-safe" may be made from a signal handler.
#ifndef RENVOLA_PLATFORM_HOST_HOST_H_
#define RENVOLA_PLATFORM_HOST_HOST_H_

#include <cstdint>

namespace renvola::host {

// What went wrong, as a kind the DOS layer can translate. kOk is 0 and the
// kinds convert to bool, so a result reads as a condition:
// `if (HostError e = ...)`; write them qualified, HostError::kNotFound.
enum HostError : uint8_t {
  kOk = 0,
  kNotFound,        // no such entry
  kNotDirectory,    // a component on the way is no directory
  kNameTooLong,     // a name or path beyond the host's limits
  kLinkLoop,        // too many symbolic links, or a link where none may be
  kAccessDenied,    // permissions refuse it
  kNotPermitted,    // the operation is refused for this user or entry
  kWouldBlock,      // held by someone else right now (a lock, a lease)
  kDeadlock,        // waiting would deadlock
  kNoLocks,         // the host has no lock to give (table full)
  kIsDirectory,     // a directory where a file is needed
  kBusy,            // in use (a running program's image, a mount point)
  kNotEmpty,        // a directory that still has entries
  kExists,          // the name is taken
  kTooManyOpen,     // no descriptor or handle left
  kBadHandle,       // not an open handle
  kNoMemory,        // out of memory or processes
  kNoSpace,         // the disk or the user's quota is full
  kTooLarge,        // a file would grow past the host's limit
  kReadOnlyVolume,  // the volume is mounted read-only
  kIoFault,         // the device failed
  kStale,           // a network file that the server no longer knows
  kNoDevice,        // no device or medium behind the name
  kDisconnected,    // the server of a network or user-space mount is gone
  kCrossDevice,     // the two names are on different volumes
  kInvalid,         // the host cannot do this with these arguments
  kOverflow,        // a value does not fit the host's types
  kNotSeekable,     // a pipe or socket where a position is needed
  kNotSupported,    // this filesystem or host lacks the operation
  kTooManyLinks,    // an entry with as many names as it may have
  kNotExecutable,   // a file that cannot be run as a program
  kOther,           // anything else
};

// An open file, directory or standard stream. kNoFile is no handle.
using FileHandle = int64_t;
inline constexpr FileHandle kNoFile = -1;

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_HOST_H_

// The host object: every effect the program has on the machine it runs on
// (files, directories, locks, time and sleeping, signals, the terminal,
// child processes, the environment, memory figures) goes through the one
// Host interface below, the way LevelDB's Env carries its file and thread
// calls. Everything above speaks DOS codes; only the implementations of
// this interface (posix_host.cc now, a Windows one next) include system
// headers.
//
// Nothing in this interface is POSIX: handles are opaque numbers, errors
// are the HostError kinds below (the DOS services translate them through
// their one table), signals are named by their meaning. Each call restarts
// itself when a signal interrupts it and carries on after a short transfer,
// so callers never see EINTR or a partial write that could have gone on.
//
// Not thread-safe: the program is single-threaded. Calls marked
// "signal-safe" may be made from a signal handler.
#ifndef RENVOLA_PLATFORM_HOST_HOST_H_
#define RENVOLA_PLATFORM_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// --- Files. ---

// What an open may do with the file's data.
enum class Access : uint8_t { kRead, kWrite, kReadWrite };

// What an open shares with other opens of the same file. A host that
// enforces sharing itself (NativeSharing()) refuses a conflicting open with
// kAccessDenied; the POSIX host does not, and only records the intent.
enum class Share : uint8_t { kDenyNone, kDenyRead, kDenyWrite, kDenyAll };

// Whether an open takes an existing file or makes a new one.
enum class Disposition : uint8_t {
  kOpenExisting,  // fails with kNotFound when the name is free
  // Creates a new file; fails with kExists when the name is taken, even by
  // a symbolic link, which is never followed.
  kCreateExclusive,
};

// What OpenFile is asked to open, and how.
struct OpenRequest {
  Access access = Access::kRead;  // data access
  Share share = Share::kDenyNone;  // sharing with other opens
  Disposition disposition = Disposition::kOpenExisting;  // existing or new
  // For kCreateExclusive: the new file carries no write permission.
  bool read_only = false;
  // Opens a directory (for SyncDirectory); access must be kRead.
  bool directory = false;
  // For kOpenExisting: a symbolic link at path (and each link it leads to)
  // is followed only when its owner is the effective user or root; a link
  // of another owner gives kAccessDenied and nothing is opened. Stricter
  // than the kernel's protected_symlinks, which trusts the folder's owner.
  bool trusted_links_only = false;
  // The handle is inherited by the programs this process starts (Spawn):
  // the one exception to the rule that handles stay in this process, so a
  // lock taken through it lasts while a child keeps it open. Never given a
  // standard stream's number. Ignored by a host that ends its children with
  // the process (Windows: they run in a job object).
  bool inheritable = false;
};

// What a directory entry is.
enum class EntryType : uint8_t {
  kRegular,
  kDirectory,
  kSymbolicLink,
  kFifo,
  kDevice,
  kOther,
};

// What InspectFile and InspectPath tell of a file.
struct FileInfo {
  EntryType type = EntryType::kOther;  // what the entry is
  uint64_t size = 0;                   // bytes
  uint32_t links = 0;                  // names the file has (hard links)
  // Together they name the file: equal pairs are the same file.
  uint64_t volume = 0;
  uint64_t file = 0;
  // The owner may not write the file (the DOS read-only attribute).
  bool read_only = false;
  // Last modification, in seconds since 1970-01-01 00:00 UTC.
  int64_t modified = 0;
  // The rest of the modification time, 0 to 999999999 ns, at the host's
  // precision (0 where it keeps whole seconds).
  int32_t modified_nanoseconds = 0;
  // Last change of the data or of the entry's attributes (owner, mode,
  // names, times), which no one can set back: seconds and nanoseconds as
  // above. The modification time where the host keeps no such time.
  int64_t changed = 0;
  int32_t changed_nanoseconds = 0;
  // The entry's owner is the effective user of this process or root (on a
  // host without that notion: true).
  bool owned_by_user_or_root = true;
};

// Where a Seek counts from.
enum class Whence : uint8_t { kStart, kCurrent, kEnd };

// What a Sync makes durable (see Sync).
enum class SyncKind : uint8_t { kAll, kData };

// Whether a Rename may replace an entry at the new name.
enum class RenameMode : uint8_t {
  kReplace,  // an entry at the new name is replaced
  // Fails with kExists when the new name is taken; kNotSupported (or
  // kInvalid) when the filesystem cannot promise it atomically.
  kNoReplace,
};

// How the data of a file is cached: kLocal where every process that can
// open it shares one cache (a local disk); kShared for a network or
// user-space filesystem, whose other clients may hold stale copies.
enum class FilesystemKind : uint8_t { kLocal, kShared };

// --- Locks. ---

// A byte-range lock to take (shared or exclusive), or to drop.
enum class LockKind : uint8_t { kShared, kExclusive, kUnlock };

// A lock found by TestLock.
struct LockHolder {
  bool held = false;  // false: nothing would stand in the way
  uint64_t offset = 0;  // the first byte it covers
  uint64_t length = 0;  // 0: from offset to the end of any file
};

// --- Time. ---

// A broken-down local date and time.
struct CivilTime {
  int year = 1970;  // e.g. 2024
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;         // 0-23
  int minute = 0;       // 0-59
  int second = 0;       // 0-60 (60: a leap second)
  int day_of_week = 4;  // 0 Sunday
};

// --- Signals. ---

// The signals (or console events) the programs take note of.
enum class Signal : uint8_t {
  kInterrupt,   // Ctrl-C
  kQuit,        // Ctrl-Break / Ctrl-backslash
  kTerminate,   // a request to end (SIGTERM)
  kHangup,      // the terminal went away (SIGHUP, a closed console)
  kPipe,        // a write to a pipe nobody reads
  kChild,       // a child process ended
  kLeaseBreak,  // another open wants a file this process holds a lease on
};
// How many signals Signal names.
inline constexpr int kSignalCount = 7;

// A set of signals, one bit each.
class SignalSet {
 public:
  // The empty set.
  constexpr SignalSet() = default;
  // The set of the signals given.
  constexpr SignalSet(std::initializer_list<Signal> signals) {
    for (Signal s : signals) bits_ |= Bit(s);
  }
  // Whether s is in the set.
  constexpr bool Has(Signal s) const { return (bits_ & Bit(s)) != 0; }
  constexpr void Add(Signal s) { bits_ |= Bit(s); }      // puts s in
  constexpr void Remove(Signal s) { bits_ &= ~Bit(s); }  // takes s out
  // The set as bits, bit n for the signal numbered n in Signal.
  constexpr uint32_t bits() const { return bits_; }
  // The set that bits() gave.
  static constexpr SignalSet FromBits(uint32_t bits) {
    SignalSet s;
    s.bits_ = bits;
    return s;
  }

 private:
  static constexpr uint32_t Bit(Signal s) {
    return uint32_t{1} << static_cast<int>(s);
  }
  uint32_t bits_ = 0;
};

// Runs in signal context: only signal-safe calls and lock-free atomics.
using SignalHandler = void (*)(Signal);

// What a signal does: its default action, nothing, or call a handler.
enum class SignalAction : uint8_t { kDefault, kIgnore, kHandle };

// What a signal did before a change, for RestoreSignal.
struct SavedSignal {
  Signal signal = Signal::kInterrupt;  // the signal changed
  int slot = -1;  // the host's record of the previous action
};

// --- Processes. ---

// A process of the host (a pid on POSIX).
using ProcessId = int64_t;

// What Spawn starts, and with which signals.
struct SpawnRequest {
  // argv[0] is looked up along PATH when it holds no separator.
  std::vector<std::string> argv;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  // Signals the child starts with ignored, and with their default action;
  // every other one as starting a program leaves it (handled ones get
  // their default action, ignored ones stay ignored).
  SignalSet ignored;
  SignalSet defaulted;
  // Signals deferred in the child (normally the caller's deferred set from
  // before it began deferring for the wait).
  SignalSet deferred;
};

// How a child ended, as PollChild finds it.
struct ChildEnd {
  bool ended = false;      // false: still running
  int exit_code = 0;       // when it exited
  bool by_signal = false;  // true: a signal ended it
  int signal_number = 0;  // the host's number of the signal that ended it
};

// --- The interface. ---

// Every call the program makes to the system it runs on, one implementation
// per host (POSIX, Windows); Current() is the one in force.
class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  // Paths: the host's own syntax, which the DOS layer resolves DOS names
  // into and the programs' folder options are given in. Host paths are
  // UTF-8 (Windows: or, where that does not decode, the OEM code page) of
  // any length the host accepts; the 8-bit code page 437 rule of DOS names
  // does not apply to them.

  // The length of path's root, the part that says where it starts: "/" on
  // POSIX; on Windows a drive ("C:\", or "C:" for that drive's current
  // folder), "\" (the current drive's root), a share ("\\server\share\")
  // or a "\\?\" or "\\.\" form, with either slash. 0 for a path that
  // starts at the current directory.
  virtual size_t PathRootLength(std::string_view path) const = 0;
  // The separator the host puts between the components of a path.
  virtual char PathSeparator() const = 0;
  // False when the host would not take path as it is written as the name
  // of a folder of its own: on Windows, a component that is a device name
  // (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with or without an
  // extension) or ends in a dot or a space, which Windows drops.
  virtual bool TakesPathAsWritten(std::string_view path) const = 0;

  // Files. Paths are the host's own (the DOS layer resolves DOS names).

  // Opens or creates path as request says; *file is kNoFile on failure.
  // Never waits: not for a FIFO's other end, not for another process's
  // lease (kWouldBlock then). The handle then blocks like any other and is
  // not inherited by child processes (unless request.inheritable).
  [[nodiscard]] virtual HostError Open(const std::string& path,
                                       const OpenRequest& request,
                                       FileHandle* file) = 0;
  // True when Open itself enforces OpenRequest::share between processes.
  virtual bool NativeSharing() const = 0;
  // Releases file, also when it reports an error (a failed flush of data
  // written before). REQUIRES: file is open; it is invalid afterwards.
  [[nodiscard]] virtual HostError Close(FileHandle file) = 0;
  // Reads up to count bytes at the position into buffer: *done < count only
  // at the end of the file or on a fault after *done bytes (reported by the
  // next call; the result is kOk when some bytes came).
  [[nodiscard]] virtual HostError Read(FileHandle file, void* buffer,
                                       size_t count, size_t* done) = 0;
  // Writes count bytes at the position: on failure *done bytes were written
  // and the error says why the rest were not.
  [[nodiscard]] virtual HostError Write(FileHandle file, const void* buffer,
                                        size_t count, size_t* done) = 0;
  // Moves the position; *position is the new one from the start.
  [[nodiscard]] virtual HostError Seek(FileHandle file, int64_t offset,
                                       Whence whence, int64_t* position) = 0;
  // Sets the length of file to length, cutting or extending with zeros.
  [[nodiscard]] virtual HostError Truncate(FileHandle file,
                                           uint64_t length) = 0;
  // Waits until the file's data (kData: and what is needed to read it back;
  // kAll: and every attribute) is on the device. kInvalid where the file
  // cannot be synced (a pipe, some filesystems).
  [[nodiscard]] virtual HostError Sync(FileHandle file, SyncKind kind) = 0;
  // Describes the open file.
  [[nodiscard]] virtual HostError InspectFile(FileHandle file,
                                              FileInfo* info) = 0;
  // follow_link false: a symbolic link at path is described itself.
  [[nodiscard]] virtual HostError InspectPath(const std::string& path,
                                              bool follow_link,
                                              FileInfo* info) = 0;
  // Gives the entry from the name to, as mode says.
  [[nodiscard]] virtual HostError Rename(const std::string& from,
                                         const std::string& to,
                                         RenameMode mode) = 0;
  // A second name for a file; kExists when to is taken.
  [[nodiscard]] virtual HostError Link(const std::string& from,
                                       const std::string& to) = 0;
  // Removes the name of a file (not a directory).
  [[nodiscard]] virtual HostError Remove(const std::string& path) = 0;
  // The names in directory path, in the host's order, "." and ".." included
  // where the host lists them.
  [[nodiscard]] virtual HostError ListDirectory(
      const std::string& path, std::vector<std::string>* names) = 0;
  // Sets the file's modification (and access) time, seconds since 1970 UTC
  // and nanoseconds into the second (0 to 999999999; a host that keeps
  // less cuts them to its precision).
  [[nodiscard]] virtual HostError SetFileTime(FileHandle file, int64_t seconds,
                                              int32_t nanoseconds) = 0;
  // Gives to the owner, group and permissions of from, as far as this user
  // may: a group the user is in, when the owner cannot be given.
  [[nodiscard]] virtual HostError CopyOwnerAndMode(FileHandle from,
                                                   FileHandle to) = 0;
  // Makes the file open as `to` (open for writing) a clone of the whole
  // content of `from`: the two share their blocks until either is written
  // (copy on write), so no data is copied. kNotSupported, kCrossDevice,
  // kInvalid, kBusy or another kind where the filesystem or the host
  // cannot; `to` is then left as it was.
  [[nodiscard]] virtual HostError CloneFile(FileHandle from,
                                            FileHandle to) = 0;
  // How the filesystem holding file caches it (see FilesystemKind).
  [[nodiscard]] virtual HostError GetFilesystemKind(FileHandle file,
                                                    FilesystemKind* kind) = 0;
  // For a kShared filesystem: asks the server for the file's size again
  // and drops the clean cached data, so the next read sees other clients'
  // writes. Best effort.
  virtual void RefreshFromServer(FileHandle file) = 0;

  // Locks: byte ranges of a file, held by the open handle (not by the
  // process, so closing another handle of the same file keeps them), freed
  // when the handle is closed or the process ends in any way.

  // Locks (or with kUnlock releases) length bytes from offset. wait false:
  // kWouldBlock (or kAccessDenied) at once when another handle holds a
  // conflicting lock; wait true: waits for it (a signal handled meanwhile
  // does not end the wait). length 0 means to the end of any file.
  [[nodiscard]] virtual HostError LockRange(FileHandle file, uint64_t offset,
                                            uint64_t length, LockKind kind,
                                            bool wait) = 0;
  // Locks as LockRange does without waiting, but when another handle holds
  // a conflicting lock, waits at most timeout_ns for it to go and wakes as
  // soon as it does (a host without such a notice tries again when the
  // time is up). kWouldBlock (or kAccessDenied) when the lock is still held
  // then, or when a signal handled meanwhile ended the wait first.
  [[nodiscard]] virtual HostError LockRangeWithin(FileHandle file,
                                                  uint64_t offset,
                                                  uint64_t length,
                                                  LockKind kind,
                                                  int64_t timeout_ns) = 0;
  // Which lock of another handle would stand in the way of a lock of kind.
  [[nodiscard]] virtual HostError TestLock(FileHandle file, uint64_t offset,
                                           uint64_t length, LockKind kind,
                                           LockHolder* holder) = 0;
  // Exclusive use: kOk when no other open of the file exists on this host,
  // kWouldBlock (or kBusy) when one does, another kind when the host cannot
  // tell this way (not the owner, no support). keep true: the proof is kept
  // (a lease), and another process's open of the file waits until
  // ReleaseExclusiveUse or at most the host's break time; *kept says
  // whether it was. A held lease's break notice is never fatal.
  [[nodiscard]] virtual HostError TryExclusiveUse(FileHandle file, bool keep,
                                                  bool* kept) = 0;
  // REQUIRES: TryExclusiveUse kept a lease on file.
  virtual void ReleaseExclusiveUse(FileHandle file) = 0;
  // The host's fallback probe: *open_elsewhere is true when some other
  // handle, of any process this user can see, has the same file open.
  [[nodiscard]] virtual HostError ScanForOtherOpens(FileHandle file,
                                                    bool* open_elsewhere) = 0;

  // Time.

  // The wall clock: seconds since 1970 UTC and nanoseconds into the second.
  virtual void WallClock(int64_t* seconds, int32_t* nanoseconds) = 0;
  // A clock that never goes back, in nanoseconds from an arbitrary start.
  virtual int64_t MonotonicNanoseconds() = 0;
  // Local date and time of seconds; false when the host cannot say.
  virtual bool ToLocal(int64_t seconds, CivilTime* local) = 0;
  // The seconds of a local date and time (day_of_week ignored; the local
  // rule for summer time applies); false when the host cannot hold it.
  virtual bool FromLocal(const CivilTime& local, int64_t* seconds) = 0;
  // Sleeps at least nanoseconds, also when signals are handled meanwhile.
  virtual void Sleep(int64_t nanoseconds) = 0;

  // Signals.

  // Sets what signal does; a handler is called in signal context. restart:
  // interrupted calls go on after the handler. *saved (may be null) lets
  // RestoreSignal put the previous action back.
  virtual void SetSignal(Signal signal, SignalAction action,
                         SignalHandler handler, bool restart,
                         SavedSignal* saved) = 0;
  // Puts back the action that SetSignal saved.
  virtual void RestoreSignal(const SavedSignal& saved) = 0;
  // Whether signal is ignored now.
  virtual bool SignalIgnored(Signal signal) = 0;
  // Defers the signals of set (they stay pending until no longer deferred);
  // *before (may be null) receives the set deferred before. Signal-safe.
  virtual void DeferSignals(SignalSet set, SignalSet* before) = 0;
  // Makes exactly set deferred. Signal-safe.
  virtual void SetDeferredSignals(SignalSet set) = 0;
  // Sleeps until a signal is handled, with exactly set deferred meanwhile.
  virtual void WaitForSignal(SignalSet set) = 0;
  // Ends the process by the signal with the host's number `number` (from
  // SignalNumber, or the one that ended a child: ChildEnd::signal_number)
  // with its default action, as if it had never been handled; ends it with
  // 128 + number if that does not end it. Signal-safe.
  [[noreturn]] virtual void EndBySignal(int number) = 0;
  // The host's number of signal (for the 128 + n exit status of shells).
  virtual int SignalNumber(Signal signal) const = 0;
  // Ends the process at once with code (its low 8 bits where the host
  // keeps no more; all 32 on Windows), running nothing. Signal-safe.
  [[noreturn]] virtual void ExitNow(int code) = 0;

  // Standard streams and the terminal.

  // Opens the null device on each standard stream that is not open, so no
  // file opened later takes its place. Returns a bit for each stream that
  // was not open: 1 input, 2 output, 4 error. Call before opening any file.
  virtual uint8_t OpenClosedStandardStreams() = 0;
  virtual FileHandle StandardInput() const = 0;   // standard input
  virtual FileHandle StandardOutput() const = 0;  // standard output
  virtual FileHandle StandardError() const = 0;   // standard error
  // Whether stream is a terminal (a console on Windows).
  virtual bool IsTerminal(FileHandle stream) = 0;
  // The terminal's size; false when stream is no terminal or cannot say.
  virtual bool TerminalSize(FileHandle stream, int* rows, int* columns) = 0;
  // Writes all of data to stream, going on after short writes; false when
  // the stream failed first. Signal-safe.
  virtual bool WriteAll(FileHandle stream, std::string_view data) = 0;
  // Waits until stream has input (or its end) with exactly `deferred`
  // deferred meanwhile. *signalled true: a handled signal ended the wait
  // and nothing was read. Otherwise reads what is there into buffer
  // (*done 0 at the end of the input).
  [[nodiscard]] virtual HostError WaitAndRead(FileHandle stream,
                                              SignalSet deferred, void* buffer,
                                              size_t count, bool* signalled,
                                              size_t* done) = 0;

  // Processes.

  // Starts a program as request says; the child gets this process's
  // standard streams. A program that cannot be started gives kNotFound,
  // kAccessDenied, kNotExecutable, kNoMemory or another kind, and leaves
  // no child.
  [[nodiscard]] virtual HostError Spawn(const SpawnRequest& request,
                                        ProcessId* child) = 0;
  // Reaps child if it has ended (end->ended), without waiting.
  [[nodiscard]] virtual HostError PollChild(ProcessId child, ChildEnd* end) = 0;
  // Sends signal to process (on Windows, what stands for it).
  [[nodiscard]] virtual HostError SendSignal(ProcessId process,
                                             Signal signal) = 0;
  // Ends process at once, without letting it clean up.
  [[nodiscard]] virtual HostError Kill(ProcessId process) = 0;
  // This process.
  virtual ProcessId CurrentProcess() = 0;

  // The program's arguments as UTF-8, argv[0] first: on POSIX argc and
  // argv as main got them; on Windows the process's UTF-16 command line
  // split as the C runtime splits it (main's argv is ignored there: it
  // holds the arguments in the ANSI code page, with what that cannot show
  // replaced).
  virtual std::vector<std::string> Arguments(int argc, char** argv) = 0;

  // Environment.

  // False when name is not set.
  virtual bool GetVariable(const std::string& name, std::string* value) = 0;
  // Every variable, "NAME=value", in the host's order.
  virtual std::vector<std::string> Environment() = 0;

  // Memory: a guess at the bytes this process could still allocate (what
  // the machine has free, under the process's own limits); false when
  // nothing is known.
  virtual bool MemoryAvailable(uint64_t* bytes) = 0;
};

// The host this process runs on. Never destroyed: handles may still be
// closed from exit handlers.
Host* Default();

// The host the program's code uses: Default() unless a test put another in
// place. REQUIRES for SetCurrent: no handle opened through the previous one
// is used through the new one (a wrapper forwards, so its handles are the
// same). Returns the previous host.
Host* Current();
// See Current.
Host* SetCurrent(Host* host);

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_HOST_H_

// The file-system half of the host: files, directories, byte-range locks,
// exclusive holds and the look for other opens of a file. Only the DOS
// services (platform/dos/) use it; they resolve DOS names to the host's
// paths and translate its errors.
//
// The operations themselves, with their contracts, are listed once in
// file_system_ops.inc, from which this interface, its forwarding wrapper
// (file_system_wrapper.h) and its operation numbers are made.
//
// The promises every implementation keeps (file_system_contract_test.cc):
// an exclusive create never follows a symbolic link; locks belong to the
// handle, not the process; a read is short only at the end of the file; a
// rename that may not replace never does; a close releases the handle even
// when it reports an error.
#ifndef RENVOLA_PLATFORM_HOST_FILE_SYSTEM_H_
#define RENVOLA_PLATFORM_HOST_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"

namespace renvola::host {

// --- Files. ---

enum class Access : uint8_t { kRead, kWrite, kReadWrite };

// What an open shares with other opens of the same file. A host that
// enforces sharing itself (NativeSharing()) refuses a conflicting open with
// kAccessDenied; the Linux file system does not, and only records the intent.
enum class Share : uint8_t { kDenyNone, kDenyRead, kDenyWrite, kDenyAll };

enum class Disposition : uint8_t {
  kOpenExisting,  // fails with kNotFound when the name is free
  // Creates a new file; fails with kExists when the name is taken, even by
  // a symbolic link, which is never followed.
  kCreateExclusive,
};

struct FileInfo;

struct OpenRequest {
  Access access = Access::kRead;
  Share share = Share::kDenyNone;
  Disposition disposition = Disposition::kOpenExisting;
  // For kCreateExclusive: the new file carries no write permission.
  bool read_only = false;
  // Opens a directory (for Sync of the folder); access must be kRead.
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
  // Nothing is read or written through the handle (it is opened to look
  // at locks): it may keep the host's no-wait mode from the open.
  bool keep_no_wait = false;
  // When set, receives what was opened, as InspectFile describes it; a
  // file that cannot be described once opened (gone meanwhile) fails the
  // open with kStale and leaves nothing open. The handle of a regular file
  // may then keep the host's no-wait mode from the open: a regular file
  // never makes a read or write wait for another party anyway.
  FileInfo* describe = nullptr;
};

enum class EntryType : uint8_t {
  kRegular,
  kDirectory,
  kSymbolicLink,
  kFifo,
  kDevice,
  kOther,
};

struct FileInfo {
  EntryType type = EntryType::kOther;
  uint64_t size = 0;
  uint32_t links = 0;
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

enum class Whence : uint8_t { kStart, kCurrent, kEnd };

enum class SyncKind : uint8_t { kAll, kData };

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

enum class LockKind : uint8_t { kShared, kExclusive, kUnlock };

// What a lock of a kind on a range would meet (FileSystem::ProbeLock).
enum class LockAnswer : uint8_t {
  kFree,         // nothing stands in the way
  kHeldByOther,  // a lock of another handle, of any process
  // The range overlaps a lock of this handle, and no other handle's lock
  // in the way was seen (a host that cannot look past a handle's own
  // locks answers this whenever they overlap).
  kOverlapsOwn,
};

struct LockProbe {
  LockAnswer answer = LockAnswer::kFree;
  // With kHeldByOther: the lock in the way also covers a byte just beside
  // the range, as a lock over the whole file does (as far as the host can
  // tell without touching the handle's own locks).
  bool beyond = false;
  // With kOverlapsOwn: the host looked past the handle's own locks, so no
  // other handle's lock lies anywhere in the range either.
  bool past_own = false;
};

// --- The interface. ---

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

#define RENVOLA_FILE_SYSTEM_OP(attributes, result, name, parameters, \
                               arguments, qualifiers)                \
  attributes virtual result name parameters qualifiers = 0;
#include "platform/host/file_system_ops.inc"
#undef RENVOLA_FILE_SYSTEM_OP
};

// The operations by number, for wrappers that count or fail them.
enum class FileSystemOp : uint8_t {
#define RENVOLA_FILE_SYSTEM_OP(attributes, result, name, ...) k##name,
#include "platform/host/file_system_ops.inc"
#undef RENVOLA_FILE_SYSTEM_OP
  kCount,
};

// The file system of the machine this process runs on. Never destroyed:
// handles may still be closed from exit handlers.
FileSystem* DefaultFileSystem();

// The file system the DOS services use: DefaultFileSystem() unless a test
// put another in place. REQUIRES for SetCurrentFileSystem: no handle opened
// through the previous one is used through the new one (a wrapper forwards,
// so its handles are the same). Returns the previous one.
FileSystem* CurrentFileSystem();
FileSystem* SetCurrentFileSystem(FileSystem* file_system);

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_FILE_SYSTEM_H_

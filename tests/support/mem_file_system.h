// An in-memory file system, in the manner of LevelDB's memenv: a third
// implementation of host::FileSystem that the contract suite holds to the
// same promises as the POSIX and the Windows one, and a fast fixture for
// tests that need files but no disk. One process, no other programs: its
// locks and exclusive holds are between its own handles, it has no leases,
// and a wait for a lock held by another of its handles could never end
// (kDeadlock).
//
// It can also forget, as a disk does at a power cut: a file's data and
// attributes reach the disk at a Sync of one of its handles, a folder's
// names at a Sync of the folder, and AfterPowerCut() shows what the disk
// would then hold, each folder as after some prefix of its changes since
// its last flush (a journalling filesystem keeps their order).
//
// Paths are '/'-separated ("/board/AUTONODE.DAT"); "/" exists from the
// start and is the working directory of relative ones ("DATA.DAT", "."),
// so the DOS services can run on it as on a disk. Symbolic links are
// followed in every component but where an operation says otherwise.
#ifndef RENVOLA_TESTS_SUPPORT_MEM_FILE_SYSTEM_H_
#define RENVOLA_TESTS_SUPPORT_MEM_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/file_system.h"

namespace renvola::testing {

class MemFileSystem final : public host::FileSystem {
 public:
  MemFileSystem();

  // Set-up the interface has no call for.
  host::HostError MakeDirectory(const std::string& path);
  host::HostError MakeSymbolicLink(const std::string& target,
                                   const std::string& path);
  // The next Close reports error, after releasing the handle as every
  // host's Close does.
  void FailNextClose(host::HostError error) { close_error_ = error; }

  // Durability. Every file's data and every folder's names on the disk, as
  // those of a board that has been there a while.
  void MakeAllDurable();
  // Every folder's names on the disk, but no file's data: files written
  // just before (an executable unpacked a moment ago).
  void MakeNamesDurable();
  // The changes of names in folder (an absolute path) since its last flush.
  size_t PendingChanges(const std::string& folder) const;
  // The folders with changes of names since their last flush.
  std::vector<std::string> FoldersWithPendingChanges() const;
  // What the disk holds after a power cut now: each file's data and
  // attributes as of its last flush (none for a file never flushed), each
  // folder as after the first prefixes[folder] of its changes since its
  // last flush (0 for a folder not given). Nothing is open or locked.
  std::unique_ptr<MemFileSystem> AfterPowerCut(
      const std::map<std::string, size_t>& prefixes) const;
  // What the disk holds after this process is killed now: everything it
  // wrote (a later power cut may still lose what was not flushed). Nothing
  // is open or locked.
  std::unique_ptr<MemFileSystem> AfterKill() const;
  // True when every file's data and every name is on the disk.
  bool AllDurable() const;

  // The interface's own names, for the list below.
  using FileHandle = host::FileHandle;
  using FileInfo = host::FileInfo;
  using FilesystemKind = host::FilesystemKind;
  using HostError = host::HostError;
  using LockKind = host::LockKind;
  using LockProbe = host::LockProbe;
  using OpenRequest = host::OpenRequest;
  using RenameMode = host::RenameMode;
  using SyncKind = host::SyncKind;
  using Whence = host::Whence;

#define RENVOLA_FILE_SYSTEM_OP(attributes, result, name, parameters, \
                               arguments, qualifiers)                \
  result name parameters qualifiers override;
#include "platform/host/file_system_ops.inc"
#undef RENVOLA_FILE_SYSTEM_OP

 private:
  // What a file holds that a flush puts on the disk.
  struct Content {
    std::string data;
    bool read_only = false;
    int64_t modified = 0;
    int32_t modified_nanoseconds = 0;
    bool operator==(const Content& o) const {
      return data == o.data && read_only == o.read_only &&
             modified == o.modified &&
             modified_nanoseconds == o.modified_nanoseconds;
    }
  };
  struct Inode : Content {
    // As of the last flush; a new file has its attributes there, no data.
    Content durable;
    // The change time: the count of changes made here when this inode
    // last changed (no clock, but it only moves forward, as a host's).
    uint64_t changed = 0;
    uint32_t links = 1;
    uint64_t id = 0;
  };
  struct Node {
    host::EntryType type = host::EntryType::kRegular;
    std::shared_ptr<Inode> inode;  // kRegular
    std::string target;            // kSymbolicLink
  };
  struct Lock {
    host::FileHandle owner;
    uint64_t start;
    uint64_t end;  // past the last byte
    bool exclusive;
  };
  struct OpenFile {
    std::shared_ptr<Inode> inode;  // null for a directory
    std::string directory;
    host::Access access = host::Access::kRead;
    uint64_t position = 0;
  };

  // The path with links resolved (the last component's only when
  // follow_last); kNotFound, kNotDirectory or kLinkLoop on the way.
  host::HostError Resolve(const std::string& path, bool follow_last,
                          std::string* resolved) const;
  // kOk when the parent directory of path exists.
  host::HostError CheckParent(const std::string& path) const;
  OpenFile* Find(host::FileHandle file);
  // Moves the inode's change time on.
  void Changed(Inode* inode) { inode->changed = ++changes_; }
  // Fills in what info says of inode.
  static void Describe(const Inode& inode, host::FileInfo* info);
  std::vector<Lock>& LocksOf(const Inode* inode) { return locks_[inode]; }
  // The first lock of another handle that a lock of kind on the range
  // meets; nullptr when none.
  const Lock* Conflict(const OpenFile& open, host::FileHandle file,
                       uint64_t start, uint64_t end, bool exclusive);

  // One change of names in one folder: each path with the node it had
  // before (none: it was free).
  using Change = std::vector<std::pair<std::string, std::optional<Node>>>;
  // Notes the nodes at paths before they change, a change per folder.
  void Record(std::initializer_list<std::string> paths);
  // A copy without handles and locks; durable_only: what the disk holds.
  std::unique_ptr<MemFileSystem> Copy(
      const std::map<std::string, Node>& entries, bool durable_only) const;

  std::map<std::string, Node> entries_;
  // By folder, since its last flush, oldest first.
  std::map<std::string, std::vector<Change>> pending_;
  std::map<host::FileHandle, OpenFile> opens_;
  std::map<const Inode*, std::vector<Lock>> locks_;
  host::FileHandle next_handle_ = 3;
  uint64_t next_id_ = 1;
  uint64_t changes_ = 0;
  host::HostError close_error_ = host::HostError::kOk;
};

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_MEM_FILE_SYSTEM_H_

// An in-memory file system, in the manner of LevelDB's memenv: a third
// implementation of host::FileSystem that the contract suite holds to the
// same promises as the POSIX and the Windows one, and a fast fixture for
// tests that need files but no disk. One process, no other programs: its
// locks and exclusive holds are between its own handles, it has no leases,
// and a wait for a lock held by another of its handles could never end
// (kDeadlock).
//
// Paths are '/'-separated ("/board/AUTONODE.DAT"); "/" exists from the
// start and is the working directory of relative ones ("DATA.DAT", "."),
// so the DOS services can run on it as on a disk. Symbolic links are
// followed in every component but where an operation says otherwise.
#ifndef RENVOLA_TESTS_SUPPORT_MEM_FILE_SYSTEM_H_
#define RENVOLA_TESTS_SUPPORT_MEM_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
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
  struct Inode {
    std::string data;
    bool read_only = false;
    int64_t modified = 0;
    int32_t modified_nanoseconds = 0;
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
  const Lock* Conflict(const OpenFile& open, host::FileHandle file, uint64_t start,
                       uint64_t end, bool exclusive);

  std::map<std::string, Node> entries_;
  std::map<host::FileHandle, OpenFile> opens_;
  std::map<const Inode*, std::vector<Lock>> locks_;
  host::FileHandle next_handle_ = 3;
  uint64_t next_id_ = 1;
  uint64_t changes_ = 0;
  host::HostError close_error_ = host::HostError::kOk;
};

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_MEM_FILE_SYSTEM_H_

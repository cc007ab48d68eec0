#include "tests/support/mem_file_system.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace renvola::testing {
namespace {

using host::EntryType;
using host::FileHandle;
using host::HostError;

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// path made absolute (a relative one is taken from "/", the working
// directory) without "." and ".." components.
std::string Absolute(const std::string& path) {
  // Components are kept as a stack that ".." pops, so "/a/../b/./c" becomes "/b/c". This works on
  // the text alone, before links are looked at. A ".." at the root has nothing to pop and is
  // ignored, and an empty path becomes "/".
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Ranges are half-open, with the end just past the last byte: offset 100 and length 50 end at 150.
// Length 0 means up to the largest offset, and a sum that would overflow is capped there as well.
uint64_t EndOf(uint64_t offset, uint64_t length) {
  return length == 0 || length > UINT64_MAX - offset ? UINT64_MAX
                                                     : offset + length;
}

// Touching ranges do not overlap: for [0, 10) and [10, 20) the test 10 < 10 is false.
bool Overlap(uint64_t a_start, uint64_t a_end, uint64_t b_start,
             uint64_t b_end) {
  return a_start < b_end && b_start < a_end;
}

}  // namespace

// The root must exist before any other call, because Resolve starts its walk there and looks it up
// like any other directory.
MemFileSystem::MemFileSystem() {
  Node root;
  root.type = EntryType::kDirectory;
  entries_["/"] = root;
}

// Walks the path one component at a time and replaces links by their targets. The last component
// need not exist: the result is then kOk with the path it would have, so callers look the result
// up in entries_ themselves. A link in the last place is followed only with follow_last; links
// before it are followed in either case. On an error, resolved is left unset.
HostError MemFileSystem::Resolve(const std::string& given, bool follow_last,
                                 std::string* resolved) const {
  if (given.empty()) return HostError::kNotFound;
  const std::string path = Absolute(given);
  std::string done = "/";
  std::vector<std::string> rest;
  for (size_t at = 1; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) rest.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  // Reversed so that the next component sits at the back: "/a/b/c" is held as c, b, a, and a
  // link's target can be pushed on top of what remains.
  std::reverse(rest.begin(), rest.end());
  int links = 0;
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    // done is checked before each step down, so a missing or non-directory component is noticed
    // when something below it is asked for.
    const auto dir = entries_.find(done);
    if (dir == entries_.end()) return HostError::kNotFound;
    if (dir->second.type != EntryType::kDirectory) {
      return HostError::kNotDirectory;
    }
    const std::string next = (done == "/" ? "" : done) + "/" + part;
    const auto it = entries_.find(next);
    if (it != entries_.end() && it->second.type == EntryType::kSymbolicLink &&
        (follow_last || !rest.empty())) {
      // Eight links are followed and the ninth ends the walk, so two links naming each other
      // cannot loop forever.
      if (++links > 8) return HostError::kLinkLoop;
      const std::string& target = it->second.target;
      std::vector<std::string> parts;
      for (size_t at = target[0] == '/' ? 1 : 0; at <= target.size();) {
        const size_t slash = std::min(target.find('/', at), target.size());
        if (slash > at) parts.push_back(target.substr(at, slash - at));
        at = slash + 1;
      }
      // Pushed last to first, so the target's first component is taken next. For a link /a/l to
      // "x/y" in "/a/l/z", the walk goes on with x, y, z.
      for (auto p = parts.rbegin(); p != parts.rend(); ++p) rest.push_back(*p);
      // An absolute target restarts at the root; for a relative one done still names the directory
      // holding the link, which is where the target begins.
      if (target[0] == '/') done = "/";
      continue;
    }
    done = next;
  }
  *resolved = done;
  return HostError::kOk;
}

// Tells whether path could hold an entry: its parent, with links followed, must exist and be a
// directory. The entry itself is not looked at.
HostError MemFileSystem::CheckParent(const std::string& path) const {
  std::string parent;
  if (HostError e = Resolve(ParentOf(Absolute(path)), true, &parent)) {
    return e;
  }
  const auto it = entries_.find(parent);
  if (it == entries_.end()) return HostError::kNotFound;
  return it->second.type == EntryType::kDirectory ? HostError::kOk
                                                  : HostError::kNotDirectory;
}

MemFileSystem::OpenFile* MemFileSystem::Find(FileHandle file) {
  const auto it = opens_.find(file);
  return it == opens_.end() ? nullptr : &it->second;
}

HostError MemFileSystem::MakeDirectory(const std::string& given) {
  const std::string path = Absolute(given);
  if (HostError e = CheckParent(path)) return e;
  if (entries_.count(path) != 0) return HostError::kExists;
  Node dir;
  dir.type = EntryType::kDirectory;
  Record({path});
  entries_[path] = dir;
  return HostError::kOk;
}

HostError MemFileSystem::MakeSymbolicLink(const std::string& target,
                                          const std::string& given) {
  const std::string path = Absolute(given);
  if (HostError e = CheckParent(path)) return e;
  if (entries_.count(path) != 0) return HostError::kExists;
  Node link;
  link.type = EntryType::kSymbolicLink;
  link.target = target;
  Record({path});
  entries_[path] = link;
  return HostError::kOk;
}

HostError MemFileSystem::Open(const std::string& given,
                              const host::OpenRequest& request,
                              FileHandle* file) {
  const std::string path = Absolute(given);
  *file = host::kNoFile;
  OpenFile open;
  open.access = request.access;
  const bool writes = request.access != host::Access::kRead;
  if (request.disposition == host::Disposition::kCreateExclusive) {
    if (HostError e = CheckParent(path)) return e;
    // The name itself, never what a link there names.
    if (entries_.count(path) != 0) return HostError::kExists;
    Node node;
    node.inode = std::make_shared<Inode>();
    node.inode->read_only = request.read_only;
    node.inode->durable.read_only = request.read_only;
    node.inode->id = next_id_++;
    Changed(node.inode.get());
    Record({path});
    entries_[path] = node;
    open.inode = node.inode;
  } else {
    std::string resolved;
    if (HostError e = Resolve(path, true, &resolved)) return e;
    const auto it = entries_.find(resolved);
    if (it == entries_.end()) return HostError::kNotFound;
    const Node& node = it->second;
    if (node.type == EntryType::kDirectory) {
      if (writes) return HostError::kIsDirectory;
      open.directory = resolved;
    } else if (request.directory) {
      return HostError::kNotDirectory;
    } else {
      if (writes && node.inode->read_only) return HostError::kAccessDenied;
      open.inode = node.inode;
    }
  }
  *file = next_handle_++;
  opens_[*file] = std::move(open);
  if (request.describe != nullptr) {
    if (InspectFile(*file, request.describe) != HostError::kOk) {
      (void)Close(*file);
      *file = host::kNoFile;
      return HostError::kStale;
    }
  }
  return HostError::kOk;
}

bool MemFileSystem::NativeSharing() const { return false; }

// True because Conflict skips the caller's own locks and goes on to those of other handles.
bool MemFileSystem::ProbesPastOwnLocks() const { return true; }

size_t MemFileSystem::PathRootLength(std::string_view path) const {
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

char MemFileSystem::PathSeparator() const { return '/'; }

bool MemFileSystem::TakesPathAsWritten(std::string_view) const { return true; }

HostError MemFileSystem::Close(FileHandle file) {
  const auto it = opens_.find(file);
  if (it == opens_.end()) return HostError::kBadHandle;
  if (it->second.inode != nullptr) {
    // The locks go first, while the open file still holds the inode. Left behind, they would block
    // other handles with no owner able to release them.
    std::vector<Lock>& locks = LocksOf(it->second.inode.get());
    locks.erase(std::remove_if(locks.begin(), locks.end(),
                               [&](const Lock& l) { return l.owner == file; }),
                locks.end());
  }
  opens_.erase(it);
  // A pending close_error_ is reported once and then cleared. The handle is gone even when the
  // error is returned, so a second Close gives kBadHandle.
  return std::exchange(close_error_, HostError::kOk);
}

HostError MemFileSystem::Read(FileHandle file, void* buffer, size_t count,
                              size_t* done) {
  *done = 0;
  OpenFile* open = Find(file);
  if (open == nullptr || open->access == host::Access::kWrite) {
    return HostError::kBadHandle;
  }
  if (open->inode == nullptr) return HostError::kIsDirectory;
  const std::string& data = open->inode->data;
  // Reading at or past the end succeeds with 0 bytes. Otherwise the count is cut to what is left:
  // 5 bytes asked at position 8 of a 10-byte file give 2.
  if (open->position >= data.size()) return HostError::kOk;
  *done = std::min<size_t>(count, data.size() - open->position);
  std::memcpy(buffer, data.data() + open->position, *done);
  open->position += *done;
  return HostError::kOk;
}

HostError MemFileSystem::Write(FileHandle file, const void* buffer,
                               size_t count, size_t* done) {
  *done = 0;
  OpenFile* open = Find(file);
  if (open == nullptr || open->access == host::Access::kRead) {
    return HostError::kBadHandle;
  }
  std::string& data = open->inode->data;
  if (data.size() < open->position + count) {
    // Growing the string fills any gap with zero bytes: writing 3 bytes at position 10 of a 4-byte
    // file makes it 13 long, with zeros at 4 to 9.
    data.resize(open->position + count);
  }
  std::memcpy(data.data() + open->position, buffer, count);
  open->position += count;
  Changed(open->inode.get());
  *done = count;
  return HostError::kOk;
}

HostError MemFileSystem::Seek(FileHandle file, int64_t offset,
                              host::Whence whence, int64_t* position) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  if (open->inode == nullptr) return HostError::kIsDirectory;
  const int64_t base = whence == host::Whence::kStart ? 0
                       : whence == host::Whence::kCurrent
                           ? static_cast<int64_t>(open->position)
                           : static_cast<int64_t>(open->inode->data.size());
  if (base + offset < 0) return HostError::kInvalid;
  open->position = static_cast<uint64_t>(base + offset);
  *position = base + offset;
  return HostError::kOk;
}

HostError MemFileSystem::Truncate(FileHandle file, uint64_t length) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  if (open->inode == nullptr || open->access == host::Access::kRead) {
    return HostError::kInvalid;
  }
  // Works both ways: a longer length adds zero bytes. Positions of open handles do not move, so
  // one may end up past the end, where Read returns 0 bytes.
  open->inode->data.resize(length);
  Changed(open->inode.get());
  return HostError::kOk;
}

HostError MemFileSystem::Sync(FileHandle file, host::SyncKind kind) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  if (open->inode == nullptr) {
    pending_.erase(open->directory);
  } else if (kind == host::SyncKind::kData) {
    open->inode->durable.data = open->inode->data;
  } else {
    open->inode->durable = *open->inode;
  }
  return HostError::kOk;
}

// Fills in what the inode knows; type and volume are set by the callers, which also reset info
// first.
void MemFileSystem::Describe(const Inode& inode, host::FileInfo* info) {
  info->size = inode.data.size();
  info->links = inode.links;
  info->file = inode.id;
  info->read_only = inode.read_only;
  info->modified = inode.modified;
  info->modified_nanoseconds = inode.modified_nanoseconds;
  // changed is one count of nanoseconds, split here: 1500000000 becomes 1 second and 500000000
  // nanoseconds.
  info->changed = static_cast<int64_t>(inode.changed / 1000000000);
  info->changed_nanoseconds = static_cast<int32_t>(inode.changed % 1000000000);
  info->owned_by_user_or_root = true;  // one process, one user
}

HostError MemFileSystem::InspectFile(FileHandle file, host::FileInfo* info) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  *info = host::FileInfo();
  // One volume number serves the whole file system, so the inode's id alone tells two files apart.
  info->volume = 1;
  if (open->inode == nullptr) {
    info->type = EntryType::kDirectory;
    info->links = 2;
    return HostError::kOk;
  }
  info->type = EntryType::kRegular;
  Describe(*open->inode, info);
  return HostError::kOk;
}

HostError MemFileSystem::InspectPath(const std::string& path, bool follow_link,
                                     host::FileInfo* info) {
  std::string resolved;
  if (HostError e = Resolve(path, follow_link, &resolved)) return e;
  const auto it = entries_.find(resolved);
  if (it == entries_.end()) return HostError::kNotFound;
  *info = host::FileInfo();
  info->volume = 1;
  info->type = it->second.type;
  info->links = 1;
  if (const Inode* inode = it->second.inode.get()) {
    Describe(*inode, info);
  }
  return HostError::kOk;
}

HostError MemFileSystem::Rename(const std::string& from_given,
                                const std::string& to_given,
                                host::RenameMode mode) {
  const std::string from = Absolute(from_given);
  const std::string to = Absolute(to_given);
  const auto it = entries_.find(from);
  if (it == entries_.end())
    return CheckParent(from) == HostError::kOk ? HostError::kNotFound
                                               : CheckParent(from);
  if (HostError e = CheckParent(to)) return e;
  if (from == to) return HostError::kOk;
  const auto there = entries_.find(to);
  if (there != entries_.end()) {
    if (mode == host::RenameMode::kNoReplace) return HostError::kExists;
    if (there->second.type == EntryType::kDirectory) {
      return HostError::kIsDirectory;
    }
    if (there->second.inode != nullptr) {
      --there->second.inode->links;
      Changed(there->second.inode.get());
    }
  }
  Node moved = it->second;
  if (moved.inode != nullptr) Changed(moved.inode.get());
  Record({from, to});
  entries_.erase(it);
  entries_[to] = std::move(moved);
  return HostError::kOk;
}

HostError MemFileSystem::Link(const std::string& from_given,
                              const std::string& to_given) {
  const std::string from = Absolute(from_given);
  const std::string to = Absolute(to_given);
  const auto it = entries_.find(from);
  if (it == entries_.end()) return HostError::kNotFound;
  if (it->second.type != EntryType::kRegular) return HostError::kNotPermitted;
  if (HostError e = CheckParent(to)) return e;
  if (entries_.count(to) != 0) return HostError::kExists;
  ++it->second.inode->links;
  Changed(it->second.inode.get());
  Record({to});
  entries_[to] = it->second;
  return HostError::kOk;
}

HostError MemFileSystem::Remove(const std::string& given) {
  const std::string path = Absolute(given);
  const auto it = entries_.find(path);
  if (it == entries_.end()) {
    const HostError parent = CheckParent(path);
    return parent == HostError::kOk ? HostError::kNotFound : parent;
  }
  if (it->second.type == EntryType::kDirectory) return HostError::kIsDirectory;
  if (it->second.inode != nullptr) {
    --it->second.inode->links;
    Changed(it->second.inode.get());
  }
  Record({path});
  entries_.erase(it);
  return HostError::kOk;
}

HostError MemFileSystem::ListDirectory(const std::string& path,
                                       std::vector<std::string>* names) {
  names->clear();
  std::string dir;
  if (HostError e = Resolve(path, true, &dir)) return e;
  const auto it = entries_.find(dir);
  if (it == entries_.end()) return HostError::kNotFound;
  if (it->second.type != EntryType::kDirectory) {
    return HostError::kNotDirectory;
  }
  names->push_back(".");
  names->push_back("..");
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  for (const auto& [name, node] : entries_) {
    if (name.size() > prefix.size() &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/', prefix.size()) == std::string::npos) {
      names->push_back(name.substr(prefix.size()));
    }
  }
  return HostError::kOk;
}

HostError MemFileSystem::ListOpenDirectory(FileHandle dir, bool,
                                           std::vector<std::string>* names) {
  names->clear();
  OpenFile* open = Find(dir);
  if (open == nullptr) return HostError::kBadHandle;
  if (open->inode != nullptr) return HostError::kNotDirectory;
  return ListDirectory(open->directory, names);
}

HostError MemFileSystem::SetFileTime(FileHandle file, int64_t seconds,
                                     int32_t nanoseconds) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  // A directory handle is accepted, but no time is stored for it.
  if (open->inode != nullptr) {
    open->inode->modified = seconds;
    open->inode->modified_nanoseconds = nanoseconds;
    Changed(open->inode.get());
  }
  return HostError::kOk;
}

HostError MemFileSystem::CopyOwnerAndMode(FileHandle from, FileHandle to) {
  OpenFile* source = Find(from);
  OpenFile* dest = Find(to);
  if (source == nullptr || dest == nullptr) return HostError::kBadHandle;
  if (source->inode != nullptr && dest->inode != nullptr) {
    // The read-only flag is the only mode an inode has here, and there is one user, so no owner is
    // copied. Handles already open for writing are not affected.
    dest->inode->read_only = source->inode->read_only;
    Changed(dest->inode.get());
  }
  return HostError::kOk;
}

HostError MemFileSystem::GetFilesystemKind(FileHandle file,
                                           host::FilesystemKind* kind) {
  *kind = host::FilesystemKind::kLocal;
  return Find(file) == nullptr ? HostError::kBadHandle : HostError::kOk;
}

void MemFileSystem::FetchSizeFromServer(FileHandle) {}

void MemFileSystem::DropCachedData(FileHandle) {}

// Memory has no blocks to share: the clone is a copy, which is what a
// reader of either file can tell apart from a clone (nothing).
HostError MemFileSystem::CloneFile(FileHandle from, FileHandle to) {
  OpenFile* source = Find(from);
  OpenFile* dest = Find(to);
  if (source == nullptr || dest == nullptr) return HostError::kBadHandle;
  if (source->inode == nullptr || dest->inode == nullptr ||
      dest->access == host::Access::kRead) {
    return HostError::kInvalid;
  }
  // Two handles on the same inode already share their bytes, so nothing is copied and the file
  // does not count as changed.
  if (source->inode != dest->inode) {
    dest->inode->data = source->inode->data;
    Changed(dest->inode.get());
  }
  return HostError::kOk;
}

// Returns the first lock of another handle that stands in the way, or nullptr. Shared locks may
// overlap each other; a conflict needs at least one exclusive side. The caller must make sure that
// open has an inode.
const MemFileSystem::Lock* MemFileSystem::Conflict(const OpenFile& open,
                                                   FileHandle file,
                                                   uint64_t start, uint64_t end,
                                                   bool exclusive) {
  for (const Lock& l : LocksOf(open.inode.get())) {
    if (l.owner != file && Overlap(l.start, l.end, start, end) &&
        (exclusive || l.exclusive)) {
      return &l;
    }
  }
  return nullptr;
}

HostError MemFileSystem::LockRange(FileHandle file, uint64_t offset,
                                   uint64_t length, host::LockKind kind,
                                   bool wait) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  if (open->inode == nullptr) return HostError::kInvalid;
  const uint64_t end = EndOf(offset, length);
  const bool exclusive = kind == host::LockKind::kExclusive;
  if (kind != host::LockKind::kUnlock &&
      Conflict(*open, file, offset, end, exclusive) != nullptr) {
    // Only this process could let go of it, and it is waiting.
    return wait ? HostError::kDeadlock : HostError::kWouldBlock;
  }
  // A new lock replaces what the handle held on its bytes, as a lock of an
  // open file description does.
  std::vector<Lock>& locks = LocksOf(open->inode.get());
  std::vector<Lock> kept;
  for (const Lock& l : locks) {
    if (l.owner != file || !Overlap(l.start, l.end, offset, end)) {
      kept.push_back(l);
      continue;
    }
    if (l.start < offset)
      kept.push_back(Lock{file, l.start, offset, l.exclusive});
    if (end < l.end) kept.push_back(Lock{file, end, l.end, l.exclusive});
  }
  if (kind != host::LockKind::kUnlock) {
    kept.push_back(Lock{file, offset, end, exclusive});
  }
  locks = std::move(kept);
  return HostError::kOk;
}

HostError MemFileSystem::ProbeLock(FileHandle file, uint64_t offset,
                                   uint64_t length, host::LockKind kind,
                                   host::LockProbe* probe) {
  *probe = host::LockProbe();
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  if (open->inode == nullptr) return HostError::kInvalid;
  const uint64_t end = EndOf(offset, length);
  if (const Lock* l =
          Conflict(*open, file, offset, end, kind != host::LockKind::kShared)) {
    probe->answer = host::LockAnswer::kHeldByOther;
    probe->beyond = l->start < offset || l->end > end;
    return HostError::kOk;
  }
  for (const Lock& l : LocksOf(open->inode.get())) {
    if (l.owner == file && Overlap(l.start, l.end, offset, end)) {
      probe->answer = host::LockAnswer::kOverlapsOwn;
      probe->past_own = true;  // other owners' locks were looked at first
    }
  }
  return HostError::kOk;
}

HostError MemFileSystem::TryExclusiveUse(FileHandle file, bool, bool* kept) {
  *kept = false;  // no leases: nothing can make another's open wait
  bool elsewhere = false;
  // Success means only that no other handle is open on the file now; with kept false, a later Open
  // is not held back.
  if (HostError e = ScanForOtherOpens(file, &elsewhere)) return e;
  return elsewhere ? HostError::kWouldBlock : HostError::kOk;
}

void MemFileSystem::ReleaseExclusiveUse(FileHandle) {}

HostError MemFileSystem::ScanForOtherOpens(FileHandle file,
                                           bool* open_elsewhere) {
  *open_elsewhere = false;
  OpenFile* open = Find(file);
  if (open == nullptr) return HostError::kBadHandle;
  for (const auto& [handle, other] : opens_) {
    // Inodes are compared, not paths, so a file opened through another hard link is found too. The
    // null test keeps two directory handles, which both lack an inode, from matching.
    if (handle != file && other.inode != nullptr &&
        other.inode == open->inode) {
      *open_elsewhere = true;
    }
  }
  return HostError::kOk;
}

// Only another handle of this process could let go of the lock in the way,
// and this process is waiting: no wait could end sooner than its time.
HostError MemFileSystem::LockRangeWithin(FileHandle file, uint64_t offset,
                                         uint64_t length, host::LockKind kind,
                                         int64_t) {
  // Passing false makes a conflict come back as kWouldBlock, as when the time runs out, and not as
  // kDeadlock.
  return LockRange(file, offset, length, kind, /*wait=*/false);
}

}  // namespace renvola::testing

namespace renvola::testing {

void MemFileSystem::Record(std::initializer_list<std::string> paths) {
  std::map<std::string, Change> by_folder;
  for (const std::string& path : paths) {
    const auto it = entries_.find(path);
    by_folder[ParentOf(path)].emplace_back(
        path,
        it == entries_.end() ? std::nullopt : std::optional<Node>(it->second));
  }
  for (auto& [folder, change] : by_folder) {
    pending_[folder].push_back(std::move(change));
  }
}

void MemFileSystem::MakeAllDurable() {
  for (auto& [path, node] : entries_) {
    if (node.inode != nullptr) node.inode->durable = *node.inode;
  }
  pending_.clear();
}

void MemFileSystem::MakeNamesDurable() { pending_.clear(); }

size_t MemFileSystem::PendingChanges(const std::string& folder) const {
  const auto it = pending_.find(folder);
  return it == pending_.end() ? 0 : it->second.size();
}

std::vector<std::string> MemFileSystem::FoldersWithPendingChanges() const {
  std::vector<std::string> folders;
  for (const auto& [folder, changes] : pending_) {
    if (!changes.empty()) folders.push_back(folder);
  }
  return folders;
}

bool MemFileSystem::AllDurable() const {
  if (!FoldersWithPendingChanges().empty()) return false;
  for (const auto& [path, node] : entries_) {
    if (node.inode != nullptr &&
        !(static_cast<const Content&>(*node.inode) == node.inode->durable)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<MemFileSystem> MemFileSystem::Copy(
    const std::map<std::string, Node>& entries, bool durable_only) const {
  auto copy = std::make_unique<MemFileSystem>();
  copy->next_id_ = next_id_;
  copy->changes_ = changes_;
  // Hard links stay one file.
  std::map<const Inode*, std::shared_ptr<Inode>> copied;
  for (const auto& [path, node] : entries) {
    Node out = node;
    if (node.inode != nullptr) {
      std::shared_ptr<Inode>& inode = copied[node.inode.get()];
      if (inode == nullptr) {
        inode = std::make_shared<Inode>(*node.inode);
        if (durable_only) static_cast<Content&>(*inode) = inode->durable;
        inode->links = 0;
      }
      ++inode->links;
      out.inode = inode;
    }
    copy->entries_[path] = std::move(out);
  }
  if (!durable_only) copy->pending_ = pending_;
  // The pending changes of a kill's copy name the copy's own files.
  for (auto& [folder, changes] : copy->pending_) {
    for (Change& change : changes) {
      for (auto& [path, before] : change) {
        if (before && before->inode != nullptr) {
          // A file no name holds any more has a copy of its own.
          std::shared_ptr<Inode>& inode = copied[before->inode.get()];
          if (inode == nullptr) {
            inode = std::make_shared<Inode>(*before->inode);
            inode->links = 0;
          }
          before->inode = inode;
        }
      }
    }
  }
  return copy;
}

std::unique_ptr<MemFileSystem> MemFileSystem::AfterPowerCut(
    const std::map<std::string, size_t>& prefixes) const {
  std::map<std::string, Node> entries = entries_;
  for (const auto& [folder, changes] : pending_) {
    const auto given = prefixes.find(folder);
    const size_t keep =
        std::min(changes.size(), given == prefixes.end() ? 0 : given->second);
    for (size_t i = changes.size(); i > keep; --i) {
      const Change& change = changes[i - 1];
      for (auto at = change.rbegin(); at != change.rend(); ++at) {
        if (at->second) {
          entries[at->first] = *at->second;
        } else {
          entries.erase(at->first);
        }
      }
    }
  }
  return Copy(entries, /*durable_only=*/true);
}

std::unique_ptr<MemFileSystem> MemFileSystem::AfterKill() const {
  return Copy(entries_, /*durable_only=*/false);
}

}  // namespace renvola::testing

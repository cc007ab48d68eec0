// A fault-injecting file system for tests: below the DOS services, it fails
// the k-th call (or every call from the k-th) of one operation with a
// chosen host error, lets a read or write move some bytes before it fails,
// or runs a step of "another program" just before the call goes through.
// The DOS services' own translation, retry and bookkeeping then run as they
// would on a failing machine. It puts itself in place of the current file
// system for its lifetime (host::SetCurrentFileSystem), forwarding
// everything else.
#ifndef RENVOLA_TESTS_SUPPORT_FAULT_HOST_H_
#define RENVOLA_TESTS_SUPPORT_FAULT_HOST_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/file_system.h"
#include "platform/host/file_system_wrapper.h"
#include "platform/host/host.h"

namespace renvola::testing {

// The operations a fault can hit, numbered by the file system's one list.
using HostCall = host::FileSystemOp;

struct HostFault {
  HostCall call = HostCall::kOpen;
  uint64_t at = 1;    // the call number, from 1, counted per operation
  bool from = false;  // also every later call
  // kOk: the call goes through (after `before`).
  host::HostError error = host::HostError::kOk;
  // Read and Write: bytes moved before the error (a read that moved some
  // reports no error, as the host's Read does).
  size_t partial = 0;
  std::function<void()> before;  // run just before the hit call
};

class FaultHost : public host::FileSystemWrapper {
 public:
  FaultHost() : FileSystemWrapper(host::CurrentFileSystem()) {
    host::SetCurrentFileSystem(this);
  }
  ~FaultHost() override { host::SetCurrentFileSystem(target()); }
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  void Add(HostFault fault) { faults_.push_back(std::move(fault)); }
  // A disk with bytes left on it: writes beyond them move what fits and
  // fail with kNoSpace, as the host's do. -1: no limit.
  void SetRoom(int64_t bytes) { room_ = bytes; }
  uint64_t calls(HostCall call) const {
    return calls_[static_cast<size_t>(call)];
  }

  host::HostError Open(const std::string& path,
                       const host::OpenRequest& request,
                       host::FileHandle* file) override {
    if (const HostFault* f = Hit(HostCall::kOpen)) {
      *file = host::kNoFile;
      return f->error;
    }
    return FileSystemWrapper::Open(path, request, file);
  }
  host::HostError Close(host::FileHandle file) override {
    if (const HostFault* f = Hit(HostCall::kClose)) {
      // A failed close still releases the handle, as on the host.
      (void)FileSystemWrapper::Close(file);
      return f->error;
    }
    return FileSystemWrapper::Close(file);
  }
  host::HostError Read(host::FileHandle file, void* buffer, size_t count,
                       size_t* done) override {
    if (const HostFault* f = Hit(HostCall::kRead)) {
      // As the host's Read: bytes that came are delivered without error.
      const host::HostError e =
          Partly(f, count, done, [&](size_t n, size_t* moved) {
            return FileSystemWrapper::Read(file, buffer, n, moved);
          });
      return *done > 0 ? host::HostError::kOk : e;
    }
    return FileSystemWrapper::Read(file, buffer, count, done);
  }
  host::HostError Write(host::FileHandle file, const void* buffer, size_t count,
                        size_t* done) override {
    if (const HostFault* f = Hit(HostCall::kWrite)) {
      return Partly(f, count, done, [&](size_t n, size_t* moved) {
        return FileSystemWrapper::Write(file, buffer, n, moved);
      });
    }
    if (room_ >= 0 && count > static_cast<uint64_t>(room_)) {
      HostFault full;
      full.error = host::HostError::kNoSpace;
      full.partial = static_cast<size_t>(room_);
      const host::HostError e =
          Partly(&full, count, done, [&](size_t n, size_t* moved) {
            return FileSystemWrapper::Write(file, buffer, n, moved);
          });
      room_ -= static_cast<int64_t>(*done);
      return e;
    }
    const host::HostError e =
        FileSystemWrapper::Write(file, buffer, count, done);
    if (room_ >= 0) room_ -= static_cast<int64_t>(*done);
    return e;
  }
  host::HostError Seek(host::FileHandle file, int64_t offset,
                       host::Whence whence, int64_t* position) override {
    if (const HostFault* f = Hit(HostCall::kSeek)) return f->error;
    return FileSystemWrapper::Seek(file, offset, whence, position);
  }
  host::HostError Truncate(host::FileHandle file, uint64_t length) override {
    if (const HostFault* f = Hit(HostCall::kTruncate)) return f->error;
    return FileSystemWrapper::Truncate(file, length);
  }
  host::HostError Sync(host::FileHandle file, host::SyncKind kind) override {
    if (const HostFault* f = Hit(HostCall::kSync)) return f->error;
    return FileSystemWrapper::Sync(file, kind);
  }
  host::HostError InspectFile(host::FileHandle file,
                              host::FileInfo* info) override {
    if (const HostFault* f = Hit(HostCall::kInspectFile)) return f->error;
    return FileSystemWrapper::InspectFile(file, info);
  }
  host::HostError InspectPath(const std::string& path, bool follow_link,
                              host::FileInfo* info) override {
    if (const HostFault* f = Hit(HostCall::kInspectPath)) return f->error;
    return FileSystemWrapper::InspectPath(path, follow_link, info);
  }
  host::HostError Rename(const std::string& from, const std::string& to,
                         host::RenameMode mode) override {
    if (const HostFault* f = Hit(HostCall::kRename)) return f->error;
    return FileSystemWrapper::Rename(from, to, mode);
  }
  host::HostError Link(const std::string& from,
                       const std::string& to) override {
    if (const HostFault* f = Hit(HostCall::kLink)) return f->error;
    return FileSystemWrapper::Link(from, to);
  }
  host::HostError Remove(const std::string& path) override {
    if (const HostFault* f = Hit(HostCall::kRemove)) return f->error;
    return FileSystemWrapper::Remove(path);
  }
  host::HostError ListDirectory(const std::string& path,
                                std::vector<std::string>* names) override {
    if (const HostFault* f = Hit(HostCall::kListDirectory)) {
      names->clear();
      return f->error;
    }
    return FileSystemWrapper::ListDirectory(path, names);
  }
  host::HostError SetFileTime(host::FileHandle file, int64_t seconds,
                              int32_t nanoseconds) override {
    if (const HostFault* f = Hit(HostCall::kSetFileTime)) return f->error;
    return FileSystemWrapper::SetFileTime(file, seconds, nanoseconds);
  }
  host::HostError CopyOwnerAndMode(host::FileHandle from,
                                   host::FileHandle to) override {
    if (const HostFault* f = Hit(HostCall::kCopyOwnerAndMode)) return f->error;
    return FileSystemWrapper::CopyOwnerAndMode(from, to);
  }
  host::HostError LockRange(host::FileHandle file, uint64_t offset,
                            uint64_t length, host::LockKind kind,
                            bool wait) override {
    if (const HostFault* f = Hit(HostCall::kLockRange)) return f->error;
    return FileSystemWrapper::LockRange(file, offset, length, kind, wait);
  }
  host::HostError LockRangeWithin(host::FileHandle file, uint64_t offset,
                                  uint64_t length, host::LockKind kind,
                                  int64_t timeout_ns) override {
    if (const HostFault* f = Hit(HostCall::kLockRangeWithin)) return f->error;
    return FileSystemWrapper::LockRangeWithin(file, offset, length, kind,
                                              timeout_ns);
  }
  host::HostError CloneFile(host::FileHandle from,
                            host::FileHandle to) override {
    if (const HostFault* f = Hit(HostCall::kCloneFile)) return f->error;
    return FileSystemWrapper::CloneFile(from, to);
  }
  host::HostError ProbeLock(host::FileHandle file, uint64_t offset,
                            uint64_t length, host::LockKind kind,
                            host::LockProbe* probe) override {
    if (const HostFault* f = Hit(HostCall::kProbeLock)) return f->error;
    return FileSystemWrapper::ProbeLock(file, offset, length, kind, probe);
  }
  host::HostError TryExclusiveUse(host::FileHandle file, bool keep,
                                  bool* kept) override {
    if (const HostFault* f = Hit(HostCall::kTryExclusiveUse)) {
      *kept = false;
      return f->error;
    }
    return FileSystemWrapper::TryExclusiveUse(file, keep, kept);
  }

 private:
  // Counts the call; the fault it hits when that fails it (nullptr when
  // it goes through, after any `before` step of a fault with kOk).
  const HostFault* Hit(HostCall call) {
    const uint64_t n = ++calls_[static_cast<size_t>(call)];
    for (const HostFault& f : faults_) {
      if (f.call != call || !(n == f.at || (f.from && n > f.at))) continue;
      if (f.before) f.before();
      if (f.error != host::HostError::kOk) return &f;
    }
    return nullptr;
  }

  template <typename Move>
  static host::HostError Partly(const HostFault* f, size_t count, size_t* done,
                                Move move) {
    *done = 0;
    const size_t n = f->partial < count ? f->partial : count;
    if (n > 0) {
      if (host::HostError e = move(n, done)) return e;
    }
    return f->error;
  }

  std::vector<HostFault> faults_;
  int64_t room_ = -1;
  std::array<uint64_t, static_cast<size_t>(HostCall::kCount)> calls_ = {};
};

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_FAULT_HOST_H_

// Automatic node allocation through AUTONODE.DAT, and the looks and mends
// of the node file (auto_node.h).
#include "multinode/auto_node.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "multinode/isam_lock.h"
#include "multinode/node_identity.h"
#include "multinode/record_file.h"
#include "multinode/retry_policy.h"
#include "platform/dos/dos.h"
#include "platform/dos_helpers.h"
#include "platform/process.h"
#include "platform/rtl/file_var.h"
#include "support/error_log.h"
#include "support/retry_file.h"
#include "support/status.h"

namespace renvola {

namespace {

constexpr uint16_t kNodeRecordSize = kNodeCount;
constexpr uint8_t kAllocatable = 0x01;
constexpr uint8_t kInUse = 0x02;
// A new file: every node allocatable and free (the character 1).
constexpr uint8_t kFreshNode = 0x31;

Text<79> NodeFileName(std::string_view dir) {
  return Text<79>(std::string(dir) + "AUTONODE.DAT");
}

uint32_t LivenessOffset(int node) {
  return kLivenessBase + static_cast<uint32_t>(node) - 1;
}

bool Fail(NodeFileFailure* failure, NodeFileStep step, int32_t code) {
  *failure = {step, code};
  return false;
}

// Logs a failed step of the creation and leaves its code in the status.
bool CreationFailed(uint16_t code, const std::string& description) {
  ReportIoStatus(code, [&] { return description; });
  return false;
}

// Puts a complete node file at name: the fresh record goes to a new file
// of its own in the same folder, is committed, and that file is then
// renamed to name without replacing anything, so no process ever sees the
// file short. A file another process put there first is kept (true).
bool CreateCompleteFile(std::string_view dir, const Text<79>& name) {
  uint8_t fresh[kNodeRecordSize];
  std::memset(fresh, kFreshNode, sizeof fresh);
  const uint32_t pid = ProcessId();
  dos::DosServices& host = dos::Dos();
  for (uint32_t attempt = 0; attempt < 16; ++attempt) {
    char part[13];
    (void)std::snprintf(
        part, sizeof part, "AN%06X.$$$",
        static_cast<unsigned>((pid + attempt * 0x1001) & 0xFFFFFF));
    const Text<79> temp(std::string(dir) + part);
    dos::Handle h = 0;
    dos::DosCode code = host.CreateNew(temp.view(), 0, &h);
    // Another process (on another machine, with the same process id) has
    // that name: take the next.
    if (code == dos::kFileExists) continue;
    if (code != dos::kOk) {
      return CreationFailed(rtl::RuntimeCode(code),
                            "(CreateFile) - " + temp.str());
    }
    const char* step = "(BlockWrite3) - ";
    uint32_t done = 0;
    code = rtl::RuntimeCode(host.Write(h, fresh, sizeof fresh, &done));
    if (code == 0 && done < sizeof fresh) code = rtl::kDiskWriteError;
    if (code == 0) {
      step = "(Commit) - ";
      code = rtl::RuntimeCode(host.Commit(h));
    }
    const dos::DosCode closed = rtl::RuntimeCode(host.Close(h));
    if (code == 0 && closed != 0) {
      step = "(Close) - ";
      code = closed;
    }
    if (code == 0) {
      step = "(RenameFile) - ";
      code = rtl::RuntimeCode(host.Rename(temp.view(), name.view()));
      if (code == 0) return true;
      if (FileExists(name.view())) code = dos::kOk;  // another process's, kept
    }
    static_cast<void>(host.Erase(temp.view()));
    if (code != 0) return CreationFailed(code, step + temp.str());
    ResetIoStatus();
    return true;
  }
  return CreationFailed(dos::kFileExists, "(CreateFile) - " + name.str());
}

// Takes the file's lock; false (nothing changed) when the wait gave up.
bool LockNodeFile(RecordFile& f, NodeFileFailure* failure) {
  f.Lock();
  if (IoOK) return true;
  return Fail(failure, NodeFileStep::kLock, IsamErrorCode);
}

// Record 0 into nodes; a file without a complete record reads as the fresh
// record (*fresh true). REQUIRES: the lock is held.
bool ReadNodes(RecordFile& f, uint8_t* nodes, bool* fresh,
               NodeFileFailure* failure) {
  const int32_t count = f.RecordCount();
  if (!IoOK) return Fail(failure, NodeFileStep::kRead, IoStatus);
  *fresh = count == 0;
  if (*fresh) {
    std::memset(nodes, kFreshNode, kNodeRecordSize);
    return true;
  }
  f.ReadRec(0, nodes);
  if (!IoOK) return Fail(failure, NodeFileStep::kRead, IoStatus);
  return true;
}

// Writes record 0 (over a shorter piece when the file was short) and
// commits it. REQUIRES: the lock is held.
bool WriteNodes(RecordFile& f, const uint8_t* nodes, bool fresh,
                NodeFileFailure* failure) {
  if (fresh) {
    int32_t n = 0;
    f.AppendRec(&n, nodes);
  } else {
    f.WriteRec(0, nodes);
  }
  if (IoOK) f.Commit();
  if (!IoOK) return Fail(failure, NodeFileStep::kWrite, IoStatus);
  return true;
}

// A node in use is live when its liveness byte is locked through another
// open of the file. A lock that also covers other bytes, or a failed look,
// cannot rule a holder out and counts as live too.
NodeMark MarkOf(uint8_t byte, dos::Handle h, int node) {
  if ((byte & kAllocatable) == 0) return NodeMark::kReserved;
  if ((byte & kInUse) == 0) return NodeMark::kFree;
  dos::DosServices::RegionLock found = dos::DosServices::RegionLock::kNoLock;
  const dos::DosCode code =
      dos::Dos().TestRegion(h, LivenessOffset(node), 1, &found);
  return code == dos::kOk && found == dos::DosServices::RegionLock::kNoLock
             ? NodeMark::kStale
             : NodeMark::kLive;
}

// The node file of dir opened and locked, for a look or a mend; nullptr
// with *failure set when it cannot be. REQUIRES: the file exists (it is
// not to be created here).
std::unique_ptr<RecordFile> OpenLocked(const Text<79>& name,
                                       NodeFileFailure* failure) {
  std::unique_ptr<RecordFile> f =
      RecordFile::Init(name.view(), kNodeRecordSize, false, 1);
  if (f == nullptr) {
    Fail(failure, NodeFileStep::kOpen, IoStatus);
    return nullptr;
  }
  if (!LockNodeFile(*f, failure)) {
    f->Done();
    return nullptr;
  }
  return f;
}

}  // namespace

bool ListNodes(std::string_view dir, std::array<NodeMark, kNodeCount>* marks,
               NodeFileFailure* failure) {
  *failure = {};
  marks->fill(NodeMark::kFree);
  const Text<79> name = NodeFileName(dir);
  if (!FileExists(name.view())) return true;
  std::unique_ptr<RecordFile> f = OpenLocked(name, failure);
  if (f == nullptr) return false;
  uint8_t nodes[kNodeRecordSize];
  bool fresh = false;
  const bool read = ReadNodes(*f, nodes, &fresh, failure);
  if (read && !fresh) {
    for (int k = 1; k <= kNodeCount; ++k) {
      (*marks)[k - 1] = MarkOf(nodes[k - 1], f->handle(), k);
    }
  }
  f->Done();
  return read;
}

bool FreeStaleNode(std::string_view dir, int node, NodeMark* before,
                   NodeFileFailure* failure) {
  *failure = {};
  *before = NodeMark::kFree;
  const Text<79> name = NodeFileName(dir);
  if (node < 1 || node > kNodeCount || !FileExists(name.view())) return true;
  std::unique_ptr<RecordFile> f = OpenLocked(name, failure);
  if (f == nullptr) return false;
  uint8_t nodes[kNodeRecordSize];
  bool fresh = false;
  bool ok = ReadNodes(*f, nodes, &fresh, failure);
  if (ok && !fresh) {
    *before = MarkOf(nodes[node - 1], f->handle(), node);
    if (*before == NodeMark::kStale) {
      nodes[node - 1] &= static_cast<uint8_t>(~kInUse);
      ok = WriteNodes(*f, nodes, false, failure);
    }
  }
  f->Done();
  return ok;
}

bool LiveNodeHolder(std::string_view dir) {
  const Text<79> name = NodeFileName(dir);
  if (!FileExists(name.view())) return false;
  // Only looked at: a read-only open is enough, and works on a file this
  // user may not write.
  const uint8_t mode = CheckedOpenMode;
  CheckedOpenMode = dos::kAccessRead | dos::kShareDenyNone;
  FileVar f;
  SOpenFile(f, 1, name.view());
  CheckedOpenMode = mode;
  // Held up by another program's lock until the wait gave up: a holder
  // cannot be ruled out. Any other refusal: none can be seen.
  if (!IoOK) return IoStatus == dos::kLockViolation;
  bool live = false;
  for (;;) {
    bool hidden = false;
    // One look at all the liveness bytes first: none of them locked (the
    // board is down) or a lock wholly among them answers without a look
    // at each.
    dos::DosServices::RegionLock any = dos::DosServices::RegionLock::kLockBeyond;
    if (dos::Dos().TestRegion(f.handle, LivenessOffset(1), kNodeCount, &any) !=
        dos::kOk) {
      any = dos::DosServices::RegionLock::kLockBeyond;
    }
    live = any == dos::DosServices::RegionLock::kLockWithin;
    for (int k = 1; k <= kNodeCount && !live &&
                    any == dos::DosServices::RegionLock::kLockBeyond;
         ++k) {
      dos::DosServices::RegionLock found =
          dos::DosServices::RegionLock::kNoLock;
      if (dos::Dos().TestRegion(f.handle, LivenessOffset(k), 1, &found) !=
          dos::kOk) {
        continue;
      }
      live = found == dos::DosServices::RegionLock::kLockWithin;
      hidden = hidden || found == dos::DosServices::RegionLock::kLockBeyond;
    }
    if (live) {
      ResetIoStatus();
      CallRetryHideHook();
      break;
    }
    IoStatus = hidden ? dos::kLockViolation : 0;
    if (FileRetryStep(hidden, name.view(), "(TestRegion)")) {
      live = hidden;
      break;
    }
  }
  rtl::Close(f);
  rtl::IOResult();
  return live;
}

bool NodeIdentity::OpenAutoNode() {
  if (!AutoAllocate) return false;
  CloseAutoNode();
  const Text<79> name = NodeFileName(AutoNodeDir.view());
  if (!FileExists(name.view()) &&
      !CreateCompleteFile(AutoNodeDir.view(), name)) {
    return Fail(&failure_, NodeFileStep::kCreate, IoStatus);
  }
  AutoNodeFile = RecordFile::Init(name.view(), kNodeRecordSize, false, 1);
  if (AutoNodeFile == nullptr) {
    return Fail(&failure_, NodeFileStep::kOpen, IoStatus);
  }
  return true;
}

void NodeIdentity::CloseAutoNode() {
  if (AutoNodeFile == nullptr) return;
  AutoNodeFile->Done();
  AutoNodeFile.reset();
}

void NodeIdentity::DropLiveness() {
  // Closing the second open lets go of its lock.
  if (liveness_.state == rtl::FileState::kClosed) return;
  rtl::Close(liveness_);
  rtl::IOResult();
}

void NodeIdentity::AllocateNode() {
  failure_ = {};
  if (!OpenAutoNode()) return;
  RecordFile& f = *AutoNodeFile;
  uint8_t nodes[kNodeRecordSize];
  bool fresh = false;
  // The second open comes before the lock: the lock is then held only for
  // the read, the scan and the write, which every other claimer waits for.
  SOpenFile(liveness_, 1, f.file_name().view());
  if (!IoOK) {
    Fail(&failure_, NodeFileStep::kOpen, IoStatus);
  } else if (LockNodeFile(f, &failure_) &&
             ReadNodes(f, nodes, &fresh, &failure_)) {
    uint8_t claimed = 0;
    for (int k = 1; k <= kNodeCount && claimed == 0; ++k) {
      uint8_t& node = nodes[k - 1];
      if ((node & kAllocatable) == 0 || (node & kInUse) != 0) continue;
      // A node whose liveness byte someone holds is in use whatever its
      // byte says.
      if (dos::Dos().LockRegion(liveness_.handle, LivenessOffset(k), 1) !=
          dos::kOk) {
        continue;
      }
      node |= kInUse;
      claimed = static_cast<uint8_t>(k);
    }
    if (claimed == 0) {
      Fail(&failure_, NodeFileStep::kNoFreeNode, 0);
    } else if (WriteNodes(f, nodes, fresh, &failure_)) {
      AssignedNode = claimed;
    }
  }
  // A claim that did not reach the file is no claim.
  if (AssignedNode == 0) DropLiveness();
  CloseAutoNode();
}

void NodeIdentity::ReleaseNode() {
  if (AssignedNode == 0 || AssignedNode > kNodeCount) return;
  failure_ = {};
  if (OpenAutoNode()) {
    RecordFile& f = *AutoNodeFile;
    uint8_t nodes[kNodeRecordSize];
    bool fresh = false;
    if (LockNodeFile(f, &failure_) && ReadNodes(f, nodes, &fresh, &failure_)) {
      nodes[AssignedNode - 1] &= static_cast<uint8_t>(~kInUse);
      static_cast<void>(WriteNodes(f, nodes, fresh, &failure_));
      // Let go while the lock is held, so no claimer finds the node free
      // and its liveness byte still taken.
      DropLiveness();
    }
    CloseAutoNode();
  }
  // Not given back in the file: the node shows as stale from now on.
  DropLiveness();
}

}  // namespace renvola

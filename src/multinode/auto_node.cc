// Automatic node allocation through AUTONODE.DAT, and the looks and mends
// of the node file (auto_node.h).
#include <renvola/multinode/auto_node.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "multinode/session_watch.h"
#include "platform/dos/coherence.h"
#include "platform/dos/dos.h"
#include "platform/process.h"
#include "platform/rtl/signal_ending.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/multinode/isam_lock.h>
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/record_file.h>
#include <renvola/platform/isam/isam.h>
#include <renvola/platform/rtl/console.h>
#include <renvola/platform/rtl/file_var.h>
#include <renvola/support/checked_file.h>
#include <renvola/support/error_log.h>
#include <renvola/support/retry_file.h>
#include <renvola/support/status.h>

namespace renvola {

namespace {

constexpr uint16_t kNodeRecordSize = kNodeCount;
constexpr uint8_t kAllocatable = 0x01;
constexpr uint8_t kInUse = 0x02;
// A new file: every node allocatable and free (the character 1).
constexpr uint8_t kFreshNode = 0x31;

// A node file of 2^32 bytes or more is refused: no DOS file is that
// large, and its size cannot be told through the 32-bit DOS calls.
constexpr uint64_t kLargestNodeFile = uint64_t{0xFFFFFFFF};
// The byte of a creation's temporary file that its maker holds locked
// while it lives: beyond the record, and apart from the node file's own
// lock (byte 0) and liveness bytes, so that it means nothing else.
constexpr uint32_t kMakerByte = kLivenessBase - 1;
// "AN" + six hexadecimal digits + ".$$$", as DOS patterns see it.
constexpr char kTemporaryPattern[] = "AN??????.$$$";

// The directory is put in front of the file name unchanged, so it ends
// with a separator or is empty (the current folder): "C:\DATA" gives
// "C:\DATAAUTONODE.DAT". Programs that take a folder (nodeclaim --dir, the
// face's node_dir) add the separator themselves.
FileNameText NodeFileName(std::string_view dir) {
  return std::string(dir) + "AUTONODE.DAT";
}

// The folder part of the node file's name: its temporary files are made
// there, so that the rename stays in one folder.
std::string FolderOf(const FileNameText& name) {
  return std::string(name.folder());
}

// Whether name is exactly "AN", six upper-case hexadecimal digits and
// ".$$$".
bool IsTemporaryName(std::string_view name) {
  if (name.size() != 12 || name.substr(0, 2) != "AN" ||
      name.substr(8) != ".$$$") {
    return false;
  }
  for (char c : name.substr(2, 6)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

uint32_t LivenessOffset(int node) {
  return kLivenessBase + static_cast<uint32_t>(node) - 1;
}

bool Fail(NodeFileFailure* failure, NodeFileStep step, int32_t code) {
  *failure = {step, code};
  return false;
}

// False, with *failure set and the open's entry logged (code 1), when the
// node file open as h holds 2^32 bytes or more: every reader refuses such
// a file alike, at its open, instead of reading whatever the 32-bit DOS
// sizes and positions would make of it. The open stays the caller's to
// close.
bool SizeFits(dos::Handle h, const FileNameText& name,
              NodeFileFailure* failure) {
  dos::EntryInfo info;
  if (dos::Dos().InspectOpen(h, &info) != dos::kOk ||
      info.size <= kLargestNodeFile) {
    return true;
  }
  ReportIoStatus(dos::kInvalidFunction,
                 [&] { return "(OpenFile) - " + name.str(); });
  *failure = {NodeFileStep::kTooLarge, dos::kInvalidFunction, info.size};
  return false;
}

bool SameFile(dos::Handle a, dos::Handle b) {
  dos::EntryInfo x, y;
  return dos::Dos().InspectOpen(a, &x) == dos::kOk &&
         dos::Dos().InspectOpen(b, &y) == dos::kOk && x.volume == y.volume &&
         x.file == y.file;
}

// Whether the entry name (not followed) is the file open as h.
bool NameIsOpenFile(std::string_view name, dos::Handle h) {
  dos::EntryInfo entry, open;
  return dos::Dos().Inspect(name, &entry) == dos::kOk &&
         entry.kind == dos::EntryKind::kRegular &&
         dos::Dos().InspectOpen(h, &open) == dos::kOk &&
         entry.volume == open.volume && entry.file == open.file;
}

// What a look at a temporary file of a creation found.
enum class Leftover : uint8_t {
  kKeep,       // not one (another kind of entry, too long, other content),
               // or it cannot be looked at
  kHeld,       // its maker lives: its lock is held
  kAbandoned,  // its maker is gone
};

// Looks at the temporary file path through an open of its own (read
// access, deny none; where the file allows writing the DOS layer opens it
// for writing too, and the look's lock is then exclusive). lock: the look
// takes the maker's byte itself and leaves it locked, and *h keeps the
// open, so that no maker can take the file up while it is removed; else
// the byte is only tested and the open is closed (*h 0).
Leftover LookAtTemporary(const std::string& path, bool lock, dos::Handle* h) {
  *h = 0;
  dos::EntryInfo entry;
  // A second name: a maker is renaming it into place by a link and an
  // unlink (a filesystem without an atomic rename that never replaces).
  if (dos::Dos().Inspect(path, &entry) != dos::kOk ||
      entry.kind != dos::EntryKind::kRegular || entry.links != 1 ||
      entry.size > kNodeRecordSize) {
    return Leftover::kKeep;
  }
  dos::Handle opened = 0;
  if (dos::Dos().Open(path, dos::kAccessRead | dos::kShareDenyNone, &opened) !=
      dos::kOk) {
    return Leftover::kKeep;
  }
  Leftover found = Leftover::kKeep;
  if (!NameIsOpenFile(path, opened)) {
    found = Leftover::kKeep;  // replaced since the look
  } else if (lock) {
    const dos::DosCode code = dos::Dos().LockRegion(opened, kMakerByte, 1);
    found = code == dos::kOk              ? Leftover::kAbandoned
            : code == dos::kLockViolation ? Leftover::kHeld
                                          : Leftover::kKeep;
  } else {
    dos::DosServices::RegionLock held = dos::DosServices::RegionLock::kNoLock;
    if (dos::Dos().TestRegion(opened, kMakerByte, 1, &held) == dos::kOk) {
      found = held == dos::DosServices::RegionLock::kNoLock
                  ? Leftover::kAbandoned
                  : Leftover::kHeld;
    }
  }
  if (found == Leftover::kAbandoned) {
    // Its content must be a prefix of the fresh record: what a maker had
    // written when it ended.
    uint8_t data[kNodeRecordSize + 1];
    uint32_t done = 0;
    uint32_t position = 0;
    if (dos::Dos().Seek(opened, 0, dos::SeekOrigin::kStart, &position) !=
            dos::kOk ||
        dos::Dos().Read(opened, data, sizeof data, &done) != dos::kOk ||
        done > kNodeRecordSize) {
      found = Leftover::kKeep;
    }
    for (uint32_t i = 0; i < done && found == Leftover::kAbandoned; ++i) {
      if (data[i] != kFreshNode) found = Leftover::kKeep;
    }
  }
  if (lock && found == Leftover::kAbandoned) {
    *h = opened;
  } else {
    (void)dos::Dos().Close(opened);
  }
  return found;
}

// The temporary files of folder (a folder part, ending in a separator or
// empty) by name, in byte order; empty when it cannot be listed.
std::vector<std::string> TemporaryNames(const std::string& folder) {
  std::vector<dos::FindData> found;
  std::vector<std::string> names;
  if (dos::Dos().FindAll(folder + kTemporaryPattern, 0, &found) != dos::kOk) {
    return names;
  }
  for (const dos::FindData& f : found) {
    if (IsTemporaryName(f.name)) names.push_back(f.name);
  }
  return names;
}

// Removes the temporary files of folder whose maker is gone. Each is
// removed while this process holds its maker's byte, so a maker that
// created it a moment ago cannot take it up meanwhile: that maker finds
// its file gone and starts again. Nothing is logged: a file that cannot
// be removed stays, as a held one does.
void RemoveAbandonedTemporaries(const std::string& folder) {
  for (const std::string& name : TemporaryNames(folder)) {
    const std::string path = folder + name;
    dos::Handle h = 0;
    if (LookAtTemporary(path, /*lock=*/true, &h) != Leftover::kAbandoned) {
      continue;
    }
    if (NameIsOpenFile(path, h)) {
      static_cast<void>(dos::Dos().RemoveEntry(path));
    }
    (void)dos::Dos().Close(h);
  }
}

// Puts a complete node file at name: the fresh record goes to a new file
// of its own in the same folder, is committed, and that file is then
// renamed to name without replacing anything, so no process ever sees the
// file short. A file another process put there first is kept (true).
//
// The temporary file's maker locks kMakerByte of it right after creating
// it and holds the lock until the file is complete and committed;
// temporary files of earlier creations whose maker is gone are removed
// first. Two moments are open: between the create and the lock, and
// between the close and the rename (the rename of a file open through this
// layer is refused). A clean-up by another creation may open or remove
// the file then; the maker finds its create's share, its lock or its
// rename refused, or its file gone, and starts again under another name.
bool CreateCompleteFile(const FileNameText& name) {
  const std::string folder = FolderOf(name);
  RemoveAbandonedTemporaries(folder);
  uint8_t fresh[kNodeRecordSize];
  std::memset(fresh, kFreshNode, sizeof fresh);
  const uint32_t pid = ProcessId();
  dos::DosServices& services = dos::Dos();
  // The node file has come meanwhile: another process's, kept.
  auto there = [&] {
    if (!FileExists(name.view())) return false;
    ResetIoStatus();
    return true;
  };
  dos::DosCode code = dos::kFileExists;
  const char* step = "(CreateFile)";
  FileNameText failed = name;
  for (uint32_t attempt = 0; attempt < 16; ++attempt) {
    char part[13];
    (void)std::snprintf(
        part, sizeof part, "AN%06X.$$$",
        static_cast<unsigned>((pid + attempt * 0x1001) & 0xFFFFFF));
    const FileNameText temp(folder + part);
    dos::Handle h = 0;
    code = services.CreateNew(temp.view(), 0, &h);
    // Another process (on another machine, with the same process id) has
    // that name: take the next, unless the node file has come meanwhile.
    if (code == dos::kFileExists) {
      if (there()) return true;
      step = "(CreateFile)";
      failed = name;
      continue;
    }
    // Refused: a folder this process may not write to, or a share that
    // the create could not take on the file it made (another creation's
    // clean-up opened it first, or their two shares raced and both gave
    // way). Such a file, empty, is this creation's own (a name taken
    // already gives 80) and is removed. The next name is tried; a refusal
    // of every one is the failure.
    if (code == dos::kAccessDenied) {
      dos::EntryInfo made;
      if (services.Inspect(temp.view(), &made) == dos::kOk &&
          made.kind == dos::EntryKind::kRegular && made.size == 0) {
        static_cast<void>(services.RemoveEntry(temp.view()));
      }
      if (there()) return true;
      step = "(CreateFile)";
      failed = temp;
      continue;
    }
    if (code != dos::kOk)
      return CheckDos(code, "(CreateFile)", temp.view()) == 0;
    // What this creation made, so that it removes only its own file on
    // the way out: the name may have been taken up by another meanwhile.
    dos::EntryInfo own;
    const bool known = services.InspectOpen(h, &own) == dos::kOk;
    auto remove_own = [&] {
      dos::EntryInfo now;
      if (known && services.Inspect(temp.view(), &now) == dos::kOk &&
          now.kind == dos::EntryKind::kRegular && now.volume == own.volume &&
          now.file == own.file) {
        static_cast<void>(services.RemoveEntry(temp.view()));
      }
    };
    // Taken by another creation's clean-up in the moment before the lock:
    // this creation starts again (and removes the file if the clean-up has
    // not).
    if (services.LockRegion(h, kMakerByte, 1) != dos::kOk ||
        !NameIsOpenFile(temp.view(), h)) {
      (void)services.Close(h);
      remove_own();
      if (there()) return true;
      code = dos::kFileNotFound;
      step = "(CreateFile)";
      failed = temp;
      continue;
    }
    step = "(BlockWrite3)";
    uint32_t done = 0;
    code = services.Write(h, fresh, sizeof fresh, &done);
    if (code == 0 && done < sizeof fresh) code = rtl::kDiskWriteError;
    if (code == 0) {
      step = "(Commit)";
      code = services.Commit(h);
    }
    const dos::DosCode closed = services.Close(h);
    if (code == 0 && closed != 0) {
      step = "(Close)";
      code = closed;
    }
    if (code == 0) {
      step = "(RenameFile)";
      code = services.Rename(temp.view(), name.view());
      if (code == 0) return true;
    }
    // Whether the file this creation made is still at its name: a
    // clean-up may have removed it in the moment before the rename, and a
    // shared filesystem may then answer the rename with any error (ESTALE,
    // EIO on GlusterFS) rather than a missing name.
    dos::EntryInfo now;
    const bool still_own = known &&
                           services.Inspect(temp.view(), &now) == dos::kOk &&
                           now.kind == dos::EntryKind::kRegular &&
                           now.volume == own.volume && now.file == own.file;
    // Removed by its entry, whoever has it open (a clean-up's look makes
    // an erase fail).
    remove_own();
    if (there()) return true;
    failed = temp;
    // Gone, or looked at by a clean-up, in the moment before the rename.
    // On a shared filesystem the rename of a name another client removed
    // a moment ago may fail with any error and the look still see it from
    // its cache: every failed rename starts again, and only the last
    // attempt's failure is the creation's.
    if (step == std::string_view("(RenameFile)") &&
        (attempt + 1 < 16 || !still_own || code == dos::kFileNotFound ||
         code == dos::kAccessDenied)) {
      continue;
    }
    // A failed step is logged and left in the status; false then.
    return CheckDos(code, step, temp.view()) == 0;
  }
  return CheckDos(code, step, failed.view()) == 0;
}

// Takes the file's lock; false (nothing changed) when the wait gave up.
bool LockNodeFile(RecordFile& f, NodeFileFailure* failure) {
  f.Lock();
  if (IoOK) return true;
  return Fail(failure, NodeFileStep::kLock, IsamErrorCode);
}

// LockNodeFile, with *hold taken once the lock is: from then on a signal
// that ends a face session waits for the hold to go.
bool LockNodeFileHeld(RecordFile& f, NodeFileFailure* failure,
                      rtl::EndingHold* hold) {
  if (!LockNodeFile(f, failure)) return false;
  hold->Take();
  return true;
}

// Record 0 into nodes; a file without a complete record reads as the fresh
// record (*fresh true). REQUIRES: the lock is held.
bool ReadNodes(RecordFile& f, uint8_t* nodes, bool* fresh,
               NodeFileFailure* failure) {
  // The size as the host has it: RecordCount's 32-bit signed DOS size
  // turns one of 2^31 bytes or more negative (and 2^32 - 1 into -1, no
  // record at all). OpenAutoNode and OpenLocked refused one of 2^32.
  dos::EntryInfo info;
  const dos::DosCode code = dos::Dos().InspectOpen(f.handle(), &info);
  if (code != dos::kOk) {
    ReportIoStatus(code, [&] { return "(FileSize) - " + f.file_name().str(); });
    return Fail(failure, NodeFileStep::kRead, IoStatus);
  }
  *fresh = info.size < kNodeRecordSize;
  if (*fresh) {
    std::memset(nodes, kFreshNode, kNodeRecordSize);
    return true;
  }
  f.ReadRec(0, nodes);
  if (!IoOK) return Fail(failure, NodeFileStep::kRead, IoStatus);
  return true;
}

// Writes record 0 (over a shorter piece when the file was short). Where the
// file's lock takes the coherent path (a filesystem that machines share),
// the record is committed here, so that it is on the server before the lock
// goes. On a local filesystem every process reads the one cache the write
// went to, so the commit serves only to keep the record over a crash of
// the machine, and waits for LetGo: the others need not wait for it.
// REQUIRES: the lock is held.
bool WriteNodes(RecordFile& f, const uint8_t* nodes, bool fresh,
                NodeFileFailure* failure) {
  if (fresh) {
    int32_t n = 0;
    f.AppendRec(&n, nodes);
  } else {
    f.WriteRec(0, nodes);
  }
  if (IoOK && dos::HandleIsCoherent(f.handle())) f.Commit();
  if (!IoOK) return Fail(failure, NodeFileStep::kWrite, IoStatus);
  return true;
}

// Lets go of the lock after WriteNodes and then commits the record where
// WriteNodes has not (a commit after the last write only syncs again);
// false with *failure set when that commit fails. The record stays written
// either way: before the lock went, a failed commit left it in the cache
// all the same.
bool LetGo(RecordFile& f, NodeFileFailure* failure) {
  const bool committed = dos::HandleIsCoherent(f.handle());
  f.Unlock();
  if (committed) return true;
  f.Commit();
  if (!IoOK) return Fail(failure, NodeFileStep::kWrite, IoStatus);
  return true;
}

// Whether the liveness byte of node is locked through another open of the
// file, shared or exclusive. wide: a lock found that also covers other
// bytes, or a look that failed, counts as held (it may hide a holder).
bool LivenessHeld(dos::Handle h, int node, bool wide) {
  dos::DosServices::RegionLock found = dos::DosServices::RegionLock::kNoLock;
  const dos::DosCode code =
      dos::Dos().TestRegion(h, LivenessOffset(node), 1, &found);
  if (code != dos::kOk) return wide;
  return found == dos::DosServices::RegionLock::kLockWithin ||
         (wide && found == dos::DosServices::RegionLock::kLockBeyond);
}

// A node is live when its liveness byte is held, whatever its byte says: a
// holder whose node was given back in the file (a command's descendant
// still running) or whose file was cut short keeps it live. Of a node
// marked in use, a lock that also covers other bytes, or a failed look,
// cannot rule a holder out and counts as live too.
NodeMark MarkOf(uint8_t byte, dos::Handle h, int node) {
  if ((byte & kAllocatable) == 0) return NodeMark::kReserved;
  const bool in_use = (byte & kInUse) != 0;
  if (LivenessHeld(h, node, /*wide=*/in_use)) return NodeMark::kLive;
  return in_use ? NodeMark::kStale : NodeMark::kFree;
}

// Opens name for a look only: read access, deny none, so a file this user
// may not write, or one on a read-only volume, can be looked at. mode adds
// bits to the open mode.
void OpenToLook(FileVar& f, const FileNameText& name, uint8_t mode = 0) {
  const uint8_t saved = CheckedOpenMode;
  CheckedOpenMode = dos::kAccessRead | dos::kShareDenyNone | mode;
  SOpenFile(f, 1, name.view());
  CheckedOpenMode = saved;
}

// The step to report for a failed open or create of name: a symbolic link
// of another owner, which the open refused to follow, is said as such.
NodeFileStep Explained(const FileNameText& name, NodeFileStep step,
                       int32_t code) {
  if (code != dos::kAccessDenied) return step;
  dos::EntryInfo info;
  if (dos::Dos().Inspect(name.view(), &info) == dos::kOk &&
      info.kind == dos::EntryKind::kSymbolicLink &&
      !info.owned_by_user_or_root) {
    return NodeFileStep::kForeignLink;
  }
  return step;
}

// The node file of dir opened and locked, for a look or a mend; nullptr
// with *failure set when it cannot be. REQUIRES: the file exists (it is
// not to be created here).
std::unique_ptr<RecordFile> OpenLocked(const FileNameText& name,
                                       NodeFileFailure* failure) {
  std::unique_ptr<RecordFile> f =
      RecordFile::Init(name.view(), kNodeRecordSize, false, 1);
  if (f == nullptr) {
    Fail(failure, Explained(name, NodeFileStep::kOpen, IoStatus), IoStatus);
    return nullptr;
  }
  if (!SizeFits(f->handle(), name, failure) || !LockNodeFile(*f, failure)) {
    f->Done();
    return nullptr;
  }
  return f;
}

// Opens the node file name for a look, read access and no sharing denied,
// into *h; *h stays 0 when there is no file (kNone) or when it cannot be
// looked at (kUnchecked), or when a foreign lock over the whole file holds
// the open up (kLive: such a lock lies over every liveness byte). Nothing
// is logged and nothing waits: a FIFO or device is never opened, and a
// symbolic link is followed only when this user or root made it.
// *opened_file, when given, receives what was opened.
Sessions OpenForLook(const FileNameText& name, dos::Handle* h,
                     dos::EntryInfo* opened_file = nullptr) {
  *h = 0;
  dos::EntryInfo entry;
  const dos::DosCode found = dos::Dos().Inspect(name.view(), &entry);
  if (found == dos::kFileNotFound || found == dos::kPathNotFound) {
    return Sessions::kNone;
  }
  const bool trusted_link = entry.kind == dos::EntryKind::kSymbolicLink &&
                            entry.owned_by_user_or_root;
  if (found != dos::kOk ||
      (entry.kind != dos::EntryKind::kRegular && !trusted_link)) {
    return Sessions::kUnchecked;
  }
  dos::Handle opened = 0;
  const dos::DosCode code = dos::Dos().Open(
      name.view(), dos::kAccessRead | dos::kShareDenyNone, &opened);
  if (code == dos::kLockViolation) return Sessions::kLive;
  if (code != dos::kOk) return Sessions::kUnchecked;
  // The file opened must be the one looked at (a link's own entry names
  // the link, not its file).
  dos::EntryInfo open;
  if (dos::Dos().DescribeOpened(opened, &open) != dos::kOk ||
      open.kind != dos::EntryKind::kRegular ||
      (!trusted_link &&
       (open.volume != entry.volume || open.file != entry.file))) {
    (void)dos::Dos().Close(opened);
    return Sessions::kUnchecked;
  }
  *h = opened;
  if (opened_file != nullptr) *opened_file = open;
  return Sessions::kNone;
}

// Whether another open of the file holds a lock, of either kind, on any
// liveness byte: one look over all of them.
Sessions SessionsHeld(dos::Handle h) {
  dos::DosServices::RegionLock found = dos::DosServices::RegionLock::kNoLock;
  if (dos::Dos().TestRegion(h, kLivenessBase, kNodeCount, &found) != dos::kOk) {
    return Sessions::kUnchecked;
  }
  return found == dos::DosServices::RegionLock::kNoLock ? Sessions::kNone
                                                        : Sessions::kLive;
}

// Whether dir's node file is there to be opened: false with *failure clear
// when it is missing from a folder that exists (every node is free then),
// false with *failure set when the folder cannot be found or the name not
// looked up (a folder that is not there is no proof that no node is held).
bool NodeFileThere(const FileNameText& name, NodeFileFailure* failure) {
  uint8_t attributes = 0;
  const dos::DosCode code = dos::Dos().GetAttributes(name.view(), &attributes);
  if (code == dos::kOk) return true;
  if (code != dos::kFileNotFound) Fail(failure, NodeFileStep::kOpen, code);
  return false;
}

// What Take answers when the look found no file to hold.
ClaimHold::Result ResultOfLook(Sessions found) {
  return found == Sessions::kNone   ? ClaimHold::Result::kNoFile
         : found == Sessions::kLive ? ClaimHold::Result::kLive
                                    : ClaimHold::Result::kUnchecked;
}

// Takes byte 0 of the node file open as h, shared, and looks for sessions
// under it, as ClaimHold::Take describes. kHeld keeps h open (its lock is
// the hold); any other answer has closed it.
ClaimHold::Result HoldThrough(dos::Handle h) {
  using Result = ClaimHold::Result;
  // Short pauses, so that a signal is acted on at once; together no longer
  // than a lock call of the ISAM library may wait.
  constexpr uint16_t kPause = 8;
  uint32_t waited = 0;
  Result result = Result::kHeld;
  for (;;) {
    const dos::DosCode code = dos::Dos().LockRegionShared(h, 0, 1);
    if (code == dos::kOk) break;
    if (code != dos::kLockViolation) {
      result = Result::kUnchecked;
      break;
    }
    if (rtl::InterruptPending()) {
      result = Result::kInterrupted;
      break;
    }
    if (waited >= isam::IsamLockTimeout) {
      result = Result::kBusy;
      break;
    }
    isam::IsamPause(kPause);
    waited += kPause;
    if (rtl::InterruptPending()) {
      result = Result::kInterrupted;
      break;
    }
  }
  if (result == Result::kHeld) {
    switch (SessionsHeld(h)) {
      case Sessions::kNone:
        return Result::kHeld;
      case Sessions::kLive:
        result = Result::kLive;
        break;
      case Sessions::kUnchecked:
        result = Result::kUnchecked;
        break;
    }
  }
  // Closing the handle lets go of its lock.
  (void)dos::Dos().Close(h);
  return result;
}

}  // namespace

std::vector<std::string> AbandonedCreations(std::string_view dir) {
  const std::string folder = FolderOf(NodeFileName(dir));
  std::vector<std::string> names;
  for (const std::string& name : TemporaryNames(folder)) {
    dos::Handle h = 0;
    if (LookAtTemporary(folder + name, /*lock=*/false, &h) ==
        Leftover::kAbandoned) {
      names.push_back(folder + name);
    }
  }
  return names;
}

bool ListNodes(std::string_view dir, std::array<NodeMark, kNodeCount>* marks,
               NodeFileFailure* failure) {
  *failure = {};
  marks->fill(NodeMark::kFree);
  const FileNameText name = NodeFileName(dir);
  if (!NodeFileThere(name, failure)) {
    return failure->step == NodeFileStep::kNone;
  }
  // Read under a shared lock of the file's lock byte: claims and mends wait
  // meanwhile, other looks do not.
  FileVar f;
  OpenToLook(f, name);
  if (!IoOK) return Fail(failure, NodeFileStep::kOpen, IoStatus);
  if (!SizeFits(f.handle, name, failure)) {
    rtl::Close(f);
    rtl::IOResult();
    return false;
  }
  SLockRecordShared(f.handle, 0, 1, name.view());
  if (!IoOK) {
    Fail(failure, NodeFileStep::kLock, IsamErrorCode);
    rtl::Close(f);
    rtl::IOResult();
    return false;
  }
  const rtl::EndingHold hold;
  // A file without a complete record reads as every node free; the
  // liveness bytes are looked at all the same.
  uint8_t nodes[kNodeRecordSize];
  std::memset(nodes, kFreshNode, sizeof nodes);
  // The size as the host has it, at any length below 2^32 (a 32-bit signed
  // DOS size turns one of 2^31 bytes or more negative), taken under the
  // lock: the file may have grown from empty meanwhile.
  dos::EntryInfo info;
  const dos::DosCode inspected = dos::Dos().InspectOpen(f.handle, &info);
  ResetIoStatus();
  if (inspected != dos::kOk) {
    ReportIoStatus(inspected, [&] { return "(FileSize) - " + name.str(); });
  } else if (info.size >= kNodeRecordSize) {
    BlockRead3(f, nodes, kNodeRecordSize);
  }
  const bool read = IoOK;
  if (!read) Fail(failure, NodeFileStep::kRead, IoStatus);
  for (int k = 1; read && k <= kNodeCount; ++k) {
    (*marks)[k - 1] = MarkOf(nodes[k - 1], f.handle, k);
  }
  SUnLockRecord(f.handle, 0, 1, name.view());
  rtl::Close(f);
  rtl::IOResult();
  return read;
}

bool FreeStaleNode(std::string_view dir, int node, NodeMark* before,
                   NodeFileFailure* failure) {
  *failure = {};
  *before = NodeMark::kFree;
  const FileNameText name = NodeFileName(dir);
  if (node < 1 || node > kNodeCount) return true;
  RemoveAbandonedTemporaries(FolderOf(name));
  if (!NodeFileThere(name, failure)) {
    return failure->step == NodeFileStep::kNone;
  }
  std::unique_ptr<RecordFile> f = OpenLocked(name, failure);
  if (f == nullptr) return false;
  const rtl::EndingHold hold;
  uint8_t nodes[kNodeRecordSize];
  bool fresh = false;
  bool ok = ReadNodes(*f, nodes, &fresh, failure);
  if (ok && !fresh) {
    *before = MarkOf(nodes[node - 1], f->handle(), node);
    if (*before == NodeMark::kStale) {
      nodes[node - 1] &= static_cast<uint8_t>(~kInUse);
      ok = WriteNodes(*f, nodes, false, failure) && LetGo(*f, failure);
    }
  }
  f->Done();
  return ok;
}

Sessions LookForSessions(std::string_view dir) {
  // A watch that is let go at once: the node file is closed again.
  SessionWatch watch;
  return watch.Look(dir);
}

ClaimHold::Result ClaimHold::Take(std::string_view dir) {
  dos::Handle h = 0;
  const Sessions found = OpenForLook(NodeFileName(dir), &h);
  if (h == 0) return ResultOfLook(found);
  const Result result = HoldThrough(h);
  if (result == Result::kHeld) handle_ = h;
  return result;
}

void ClaimHold::Release() {
  if (handle_ == 0) return;
  (void)dos::Dos().Close(handle_);
  handle_ = 0;
}

bool NodeIdentity::OpenAutoNode() {
  if (!AutoAllocate) return false;
  CloseAutoNode();
  const FileNameText name = NodeFileName(AutoNodeDir);
  if (!FileExists(name.view()) && !CreateCompleteFile(name)) {
    return Fail(&failure_, Explained(name, NodeFileStep::kCreate, IoStatus),
                IoStatus);
  }
  AutoNodeFile = RecordFile::Init(name.view(), kNodeRecordSize, false, 1);
  if (AutoNodeFile == nullptr) {
    return Fail(&failure_, Explained(name, NodeFileStep::kOpen, IoStatus),
                IoStatus);
  }
  if (!SizeFits(AutoNodeFile->handle(), name, &failure_)) {
    CloseAutoNode();
    IoStatus = dos::kInvalidFunction;
    IoOK = false;
    return false;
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

void NodeIdentity::LeaveToParent() {
  // The host lets go of no lock taken by the parent through these handles:
  // closing them here only ends the child's share in the parent's opens.
  released_ = true;
  AutoNodeFile.reset();
  if (liveness_.state != rtl::FileState::kClosed) {
    rtl::Close(liveness_);
    rtl::IOResult();
  }
}

void NodeIdentity::AllocateNode() {
  failure_ = {};
  if (!OpenAutoNode()) return;
  RecordFile& f = *AutoNodeFile;
  uint8_t nodes[kNodeRecordSize];
  bool fresh = false;
  // The liveness handle: a second open of the name, read-only and handed on
  // to the programs this process starts, so the node stays live while one
  // of them runs, even after this process was killed. It comes before the
  // lock: the lock is then held only for the read, the scan and the write,
  // which every other claimer waits for.
  OpenToLook(liveness_, f.file_name(), dos::kInheritedByChildren);
  if (IoOK && !SameFile(liveness_.handle, f.handle())) {
    // Replaced between the two opens: its locks would mean nothing.
    ReportIoStatus(dos::kAccessDenied,
                   [&] { return "(OpenFile) - " + AssignedName(liveness_); });
    DropLiveness();
  }
  // From the lock to the arming of the give-back, a signal that ends a face
  // session waits: ending the process in between would leave the node
  // marked in use with nobody to give it back.
  rtl::EndingHold hold(/*take=*/false);
  if (!IoOK) {
    Fail(&failure_, NodeFileStep::kOpen, IoStatus);
  } else if (LockNodeFileHeld(f, &failure_, &hold) &&
             ReadNodes(f, nodes, &fresh, &failure_)) {
    uint8_t claimed = 0;
    for (int k = 1; k <= kNodeCount && claimed == 0; ++k) {
      uint8_t& node = nodes[k - 1];
      if ((node & kAllocatable) == 0 || (node & kInUse) != 0) continue;
      // A node whose liveness byte someone holds is in use whatever its
      // byte says. The look sees shared locks too; the lock taken through
      // the read-only handle is a shared one, which the look of every other
      // claimer sees in turn (claims run one at a time, under the file's
      // lock).
      if (LivenessHeld(liveness_.handle, k, /*wide=*/true) ||
          dos::Dos().LockRegion(liveness_.handle, LivenessOffset(k), 1) !=
              dos::kOk) {
        continue;
      }
      node |= kInUse;
      claimed = static_cast<uint8_t>(k);
    }
    if (claimed == 0) {
      Fail(&failure_, NodeFileStep::kNoFreeNode, 0);
    } else if (WriteNodes(f, nodes, fresh, &failure_) && LetGo(f, &failure_)) {
      AssignedNode = claimed;
    }
  }
  // A claim that did not reach the file is no claim.
  if (AssignedNode == 0) DropLiveness();
  CloseAutoNode();
  if (AssignedNode != 0) {
    rtl::ArmNodeGiveBack(liveness_, static_cast<uint32_t>(AssignedNode - 1),
                         kInUse, 0);
  }
}

void NodeIdentity::ReleaseNode() {
  if (AssignedNode == 0 || AssignedNode > kNodeCount) return;
  failure_ = {};
  if (OpenAutoNode()) {
    RecordFile& f = *AutoNodeFile;
    uint8_t nodes[kNodeRecordSize];
    bool fresh = false;
    // Under the lock a signal that ends a face session waits for the file
    // to be closed; before it, the ending gives the node back itself.
    rtl::EndingHold hold(/*take=*/false);
    if (LockNodeFileHeld(f, &failure_, &hold) &&
        ReadNodes(f, nodes, &fresh, &failure_)) {
      nodes[AssignedNode - 1] &= static_cast<uint8_t>(~kInUse);
      const bool written = WriteNodes(f, nodes, fresh, &failure_);
      if (written) rtl::DisarmNodeGiveBack();
      // Let go while the lock is held, so no claimer finds the node free
      // and its liveness byte still taken.
      DropLiveness();
      if (written) static_cast<void>(LetGo(f, &failure_));
    }
    CloseAutoNode();
  }
  // Not given back in the file: the node shows as stale from now on, and
  // is no longer this process's to give back.
  DropLiveness();
  rtl::DisarmNodeGiveBack();
}

Sessions SessionWatch::Look(std::string_view dir) {
  Release();
  dos::Handle h = 0;
  dos::EntryInfo open;
  const Sessions found = OpenForLook(NodeFileName(dir), &h, &open);
  if (h == 0) return found;
  const Sessions live = SessionsHeld(h);
  if (live != Sessions::kNone) {
    (void)dos::Dos().Close(h);
    return live;
  }
  handle_ = h;
  volume_ = open.volume;
  file_ = open.file;
  return live;
}

ClaimHold::Result SessionWatch::Hold(std::string_view dir) {
  const FileNameText name = NodeFileName(dir);
  if (handle_ != 0) {
    // The node file may have been replaced since the look (made anew after
    // an erase): its sessions are the new file's.
    dos::EntryInfo entry;
    if (dos::Dos().Inspect(name.view(), &entry) != dos::kOk ||
        entry.kind != dos::EntryKind::kRegular || entry.volume != volume_ ||
        entry.file != file_) {
      Release();
    }
  }
  dos::Handle h = handle_;
  handle_ = 0;
  if (h == 0) {
    const Sessions found = OpenForLook(name, &h);
    if (h == 0) return ResultOfLook(found);
  }
  const ClaimHold::Result result = HoldThrough(h);
  if (result == ClaimHold::Result::kHeld) handle_ = h;
  return result;
}

void SessionWatch::Release() {
  if (handle_ == 0) return;
  (void)dos::Dos().Close(handle_);
  handle_ = 0;
}

}  // namespace renvola

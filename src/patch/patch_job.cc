#include "patch/patch_job.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "multinode/session_watch.h"
#include "platform/dos/dos.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/multinode/auto_node.h>
#include <renvola/platform/rtl/console.h>
#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/checked_file.h>
#include <renvola/support/error_log.h>
#include <renvola/support/memory.h>
#include <renvola/support/status.h>

namespace renvola {

namespace {

constexpr std::string_view kNotApplied = ", patch has NOT been applied.";
constexpr std::string_view kUncheckedSessions =
    "Unable to check AUTONODE.DAT for running sessions, patch has NOT been "
    "applied.";

Text<12> BackupName(std::string_view target) {
  return ReplaceExtension(target, "SAV");
}

// The names the target is moved to for a moment while a real backup is
// there, tried in this order: the first that no file holds is taken, and a
// later run looks at all of them.
constexpr int kAsideCount = 11;
Text<12> AsideName(std::string_view target, int index) {
  static constexpr const char* kExtensions[kAsideCount] = {
      "$$$", "$$0", "$$1", "$$2", "$$3", "$$4",
      "$$5", "$$6", "$$7", "$$8", "$$9"};
  return ReplaceExtension(target, kExtensions[index]);
}

// The target, the work file, the backup and the asides, in this order, as
// one listing of the folder shows them.
constexpr int kTargetAt = 0;
constexpr int kWorkAt = 1;
constexpr int kBackupAt = 2;
constexpr int kFirstAsideAt = 3;
constexpr int kBoardNameCount = kFirstAsideAt + kAsideCount;

struct BoardNames {
  Text<12> names[kBoardNameCount];
  dos::EntryInfo infos[kBoardNameCount];
  uint32_t spellings[kBoardNameCount] = {};
};

BoardNames LookAtBoardNames(std::string_view target, std::string_view work) {
  BoardNames board;
  board.names[kTargetAt] = target;
  board.names[kWorkAt] = work;
  board.names[kBackupAt] = BackupName(target);
  for (int i = 0; i < kAsideCount; ++i) {
    board.names[kFirstAsideAt + i] = AsideName(target, i);
  }
  std::string_view views[kBoardNameCount];
  for (int i = 0; i < kBoardNameCount; ++i) views[i] = board.names[i].view();
  (void)dos::Dos().InspectWithSpellings(views, kBoardNameCount, board.infos,
                                        board.spellings);
  return board;
}

// The line that refuses the run when the host keeps one of the target's,
// the work file's or the backup's names in two spellings side by side:
// DOS names have no case, so there is no way to tell which one is meant.
// "" when there is none.
std::string TwoSpellings(const BoardNames& board) {
  for (int i = kTargetAt; i <= kBackupAt; ++i) {
    if (board.spellings[i] > 1) {
      return board.names[i] + " exists in two spellings" +
             std::string(kNotApplied);
    }
  }
  return "";
}

// What name is on the host, looked at without opening or following it. A
// look that fails shows as a missing entry: every step that then touches
// the name refuses to replace what may be there.
dos::EntryInfo LookUp(std::string_view name) {
  dos::EntryInfo info;
  (void)dos::Dos().Inspect(name, &info);
  return info;
}

// A backup worth keeping: a regular, non-empty file with one name that is
// not the target itself. Anything else at the backup's name (an empty
// file, a FIFO, a directory, a link to a device or to the target) would
// leave no copy of the original once the target is erased.
bool IsRealBackup(const dos::EntryInfo& backup, const dos::EntryInfo& target) {
  const bool same_file = target.kind != dos::EntryKind::kMissing &&
                         backup.volume == target.volume &&
                         backup.file == target.file;
  return backup.kind == dos::EntryKind::kRegular && backup.size > 0 &&
         backup.links == 1 && !same_file;
}

// A work file an earlier run may have left: a regular file with one name.
bool IsPlainFile(const dos::EntryInfo& info) {
  return info.kind == dos::EntryKind::kRegular && info.links == 1;
}

// The same file with the same content as far as its marks tell: identity,
// size and modification time, and with with_change also the change time
// (which a rename moves on, and which no one can set back).
bool SameFile(const dos::EntryInfo& now, const dos::EntryInfo& then,
              bool with_change) {
  return now.kind == then.kind && now.kind != dos::EntryKind::kMissing &&
         now.volume == then.volume && now.file == then.file &&
         now.size == then.size && now.modified == then.modified &&
         (!with_change || now.changed == then.changed);
}

// Makes the entries of name's directory durable, so that a rename survives
// a power loss. Reported like a checked operation; the caller goes on
// either way, since the rename itself has happened.
void CommitDirectoryOf(std::string_view name) {
  CheckDos(dos::Dos().CommitDirectory(name), "(CommitDirectory)", name);
}

// Ends the run for a Ctrl-C, Ctrl-Break, SIGTERM or SIGHUP that arrived
// before the swap: the work file goes, the original stays as it was.
void StopIfInterrupted(PatchJob& job) {
  if (!rtl::InterruptPending()) return;
  job.Done();
  rtl::EndIfInterrupted();
}

// True when work_name holds exactly what patching backup_name yields, with
// at least one replacement: the work file is then the complete patched copy
// of that file.
bool IsPatchedCopyOf(const PatchJob& job, std::string_view work_name,
                     std::string_view backup_name) {
  auto backup = rtl::BufferedStream::Create(backup_name, rtl::kStreamOpenRead,
                                            kPatchStreamBuffer);
  auto work = rtl::BufferedStream::Create(work_name, rtl::kStreamOpenRead,
                                          kPatchStreamBuffer);
  if (!backup || !work || backup->Status() != rtl::kStreamOk ||
      work->Status() != rtl::kStreamOk) {
    return false;
  }
  CompareSink sink(*work);
  uint8_t window[kPatchLength] = {};
  int32_t replaced = 0;
  const CopyResult result = ScanAndReplace(*backup, sink, job.SearchBytes,
                                           job.ReplaceBytes, window, &replaced);
  return result == CopyResult::kComplete && replaced > 0 &&
         work->Position() == work->Size() && work->Status() == rtl::kStreamOk;
}

// True when the files at a and b hold the same bytes.
bool SameContent(std::string_view a, std::string_view b) {
  auto first =
      rtl::BufferedStream::Create(a, rtl::kStreamOpenRead, kPatchStreamBuffer);
  auto second =
      rtl::BufferedStream::Create(b, rtl::kStreamOpenRead, kPatchStreamBuffer);
  if (!first || !second || first->Status() != rtl::kStreamOk ||
      second->Status() != rtl::kStreamOk || first->Size() != second->Size()) {
    return false;
  }
  CompareSink sink(*second);
  uint8_t chunk[4096];
  for (int32_t left = first->Size(); left > 0;) {
    const uint32_t n =
        std::min<uint32_t>(static_cast<uint32_t>(left), sizeof chunk);
    first->Read(chunk, n);
    if (first->Status() != rtl::kStreamOk) return false;
    sink.Put(chunk, n);
    if (!sink.Ok()) return false;
    left -= static_cast<int32_t>(n);
  }
  return sink.Ok();
}

// A file the run may have moved the target to, or kept it as: a regular
// file with one name and some content.
bool IsPlainOriginal(const dos::EntryInfo& info) {
  return IsPlainFile(info) && info.size > 0;
}

// With QUORLEX.EXE present: removes what an earlier run that got as far as
// its install left at an aside's name, which only a run with a real backup
// uses. Such an aside holds the old target (the executable is its patched
// copy) or equals the backup; anything else there is not this program's
// and stays. A failed erase is logged; the run goes on.
void RemoveOwnAsides(const PatchJob& job, const BoardNames& board) {
  const dos::EntryInfo& backup = board.infos[kBackupAt];
  if (!IsRealBackup(backup, board.infos[kTargetAt])) return;
  bool removed = false;
  for (int i = kFirstAsideAt; i < kBoardNameCount; ++i) {
    if (!IsPlainOriginal(board.infos[i])) continue;
    const std::string_view aside = board.names[i].view();
    const bool own =
        IsPatchedCopyOf(job, board.names[kTargetAt].view(), aside) ||
        SameContent(aside, board.names[kBackupAt].view());
    if (!own) continue;
    // The file compared must be the one erased.
    const dos::EntryInfo now = LookUp(aside);
    if (!SameFile(now, board.infos[i], true)) continue;
    EraseFName(aside);
    removed = removed || IoOK;
  }
  if (removed) CommitDirectoryOf(board.names[kTargetAt].view());
}

// The names among the work file, the asides and the backup that hold
// anything, as one phrase ("QUORLEX.PAT and QUORLEX.$$$"); their count in
// *count.
std::string NamesLeft(const BoardNames& board, int* count) {
  std::vector<std::string_view> found;
  // The backup last: it is what stays when the rest is gone.
  int order[kBoardNameCount - 1] = {kWorkAt};
  for (int i = 0; i < kAsideCount; ++i) order[1 + i] = kFirstAsideAt + i;
  order[kBoardNameCount - 2] = kBackupAt;
  for (int at : order) {
    if (board.infos[at].kind != dos::EntryKind::kMissing) {
      found.push_back(board.names[at].view());
    }
  }
  *count = static_cast<int>(found.size());
  std::string phrase;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) phrase += i + 1 == found.size() ? " and " : ", ";
    phrase += found[i];
  }
  return phrase;
}

// With no QUORLEX.EXE: a run that ended after it moved the target away
// leaves the complete patched copy as the work file and the old target at
// an aside's name (a real backup was there) or as the backup (there was
// none). Finishes that installation (the copy already carries the old
// target's exact time, owner and mode) and writes the line: the work file
// takes the target's name, and only then is the aside erased. Where the
// files do not show that state, nothing is touched and the line names what
// is there. False (nothing written) when none of the names holds anything.
//
// Only a work file that is a regular file with one name is taken, and only
// when its content proves it is the patched copy of the file beside it: a
// link planted under the work file's name, or a file with a second name
// elsewhere, could change after it became the executable.
bool FinishInterruptedInstall(const PatchJob& job, const BoardNames& board) {
  const dos::EntryInfo& work = board.infos[kWorkAt];
  int from = -1;
  if (IsPlainFile(work)) {
    for (int i = kFirstAsideAt; i < kBoardNameCount && from < 0; ++i) {
      if (IsPlainOriginal(board.infos[i]) &&
          IsPatchedCopyOf(job, job.WorkName.view(), board.names[i].view())) {
        from = i;
      }
    }
    if (from < 0 &&
        IsRealBackup(board.infos[kBackupAt], board.infos[kTargetAt]) &&
        IsPatchedCopyOf(job, job.WorkName.view(),
                        board.names[kBackupAt].view())) {
      from = kBackupAt;
    }
  }
  // The file compared must be the one renamed.
  if (from >= 0 && !SameFile(LookUp(job.WorkName), work, true)) from = -1;
  if (from < 0) {
    int count = 0;
    const std::string left = NamesLeft(board, &count);
    if (count == 0) return false;
    rtl::WriteLine(job.TargetName + " is missing, " + left +
                   (count == 1 ? " is" : " are") +
                   " left from an interrupted patch" +
                   std::string(kNotApplied));
    return true;
  }
  if (rtl::InterruptPending()) rtl::EndIfInterrupted();

  // From here on the installation is finished before a signal is acted on.
  const std::string_view original = board.names[from].view();
  RenameFile2(job.WorkName, job.TargetName);
  if (!IoOK) {
    rtl::WriteLineThenEndIfInterrupted(
        "Unable to install " + job.WorkName + " as " + job.TargetName +
        ", the patched copy is in " + job.WorkName + ", the original in " +
        std::string(original) + ".");
    return true;
  }
  // The old target at an aside goes only where a real backup stands in
  // for it; with none (removed since) it becomes the backup, and where
  // something else holds the backup's name it stays where it is.
  if (from != kBackupAt) {
    const dos::EntryInfo& backup = board.infos[kBackupAt];
    if (IsRealBackup(backup, board.infos[kTargetAt])) {
      EraseFName(original);
    } else if (backup.kind == dos::EntryKind::kMissing) {
      RenameFile2(original, board.names[kBackupAt].view());
    }
  }
  CommitDirectoryOf(job.TargetName);
  rtl::WriteLineThenEndIfInterrupted(job.TargetName +
                                     " has been successfully patched.");
  return true;
}

// The checks a run must pass before it may change the board, each defined
// once. At the start of the run they only look (kLook); right before the
// swap they run again and hold what they checked until the swap is done
// (kHold): the target open exclusively, so that no program can start it,
// and byte 0 of AUTONODE.DAT, so that no claim can start a session. A
// check returns the line that refuses the run, or "" when it passes.
class Checks {
 public:
  enum class Mode { kLook, kHold };
  // sessions: the job's watch of the node file, which the look opens and
  // the hold takes through.
  // through_stream: the file open as InStream is the one at the target's
  // name (a regular file there, not a link to one), which the checks may
  // then look at and hold through InStream.
  Checks(PatchJob& job, Mode mode, SessionWatch& sessions, bool through_stream)
      : job_(job),
        mode_(mode),
        through_stream_(through_stream),
        sessions_(sessions) {}
  Checks(const Checks&) = delete;
  Checks& operator=(const Checks&) = delete;
  ~Checks() { Release(); }

  // No other program has the target open, and it is not read-only. kHold:
  // the exclusive use is kept until Release. Where InStream is open the
  // look goes through its handle, and so does the hold, which Release then
  // ends by closing InStream; where the host cannot look through it,
  // InStream is closed and the target opened anew, by name.
  std::string TargetNotInUse() {
    if (job_.InStream && !through_stream_) job_.InStream.reset();
    if (job_.InStream) {
      const dos::DosCode code = dos::Dos().TestExclusive(
          job_.InStream->handle(), mode_ == Mode::kHold, &held_file_);
      if (code != dos::kInvalidFunction) {
        if (code != dos::kOk) return InUse();
        if (mode_ == Mode::kHold) {
          hold_ = job_.InStream->handle();
          holding_ = true;
          holding_stream_ = true;
        }
        return "";
      }
      job_.InStream.reset();
    }
    if (mode_ == Mode::kLook) return FileInUse(job_.TargetName) ? InUse() : "";
    if (dos::Dos().HoldExclusive(job_.TargetName, &hold_) != 0) return InUse();
    holding_ = true;
    return "";
  }
  // No board session holds a node of this folder's AUTONODE.DAT. kHold:
  // claims wait until Release. A Ctrl-C (or SIGTERM, SIGHUP) during the
  // wait for a claim passes: the caller acts on it.
  std::string NoSessions() {
    if (mode_ == Mode::kLook) {
      switch (sessions_.Look("")) {
        case Sessions::kNone:
          return "";
        case Sessions::kLive:
          return InUse();
        case Sessions::kUnchecked:
          return std::string(kUncheckedSessions);
      }
      return "";
    }
    switch (sessions_.Hold("")) {
      case ClaimHold::Result::kHeld:
      case ClaimHold::Result::kNoFile:
      case ClaimHold::Result::kInterrupted:
        return "";
      case ClaimHold::Result::kLive:
      case ClaimHold::Result::kBusy:
        return InUse();
      case ClaimHold::Result::kUnchecked:
        return std::string(kUncheckedSessions);
    }
    return "";
  }
  // An existing backup is never replaced, and the target is erased in its
  // favour: only a real one may stand in for the original.
  std::string BackupIsReal(const dos::EntryInfo& backup,
                           const dos::EntryInfo& target) const {
    if (backup.kind == dos::EntryKind::kMissing ||
        IsRealBackup(backup, target)) {
      return "";
    }
    return BackupName(job_.TargetName) + " is not a backup file" +
           std::string(kNotApplied);
  }
  // The file held is the one the copy read as it began: identity, size,
  // modification and change time; held through InStream, the file at the
  // target's name (at_name, looked at just before) is that one as well.
  // REQUIRES: kHold, TargetNotInUse passed.
  std::string TargetUnchanged(const dos::EntryInfo& copied,
                              const dos::EntryInfo& at_name) const {
    dos::EntryInfo held = held_file_;
    if ((holding_stream_ || dos::Dos().InspectOpen(hold_, &held) == dos::kOk) &&
        SameFile(held, copied, true) &&
        (!holding_stream_ || SameFile(at_name, copied, true))) {
      return "";
    }
    return job_.TargetName + " changed during the patch" +
           std::string(kNotApplied);
  }
  // Lets go of what kHold holds. Safe to call more than once.
  void Release() {
    if (mode_ == Mode::kHold) sessions_.Release();
    if (holding_stream_) {
      job_.InStream.reset();
    } else if (holding_) {
      (void)dos::Dos().Close(hold_);
    }
    holding_ = false;
    holding_stream_ = false;
  }

 private:
  std::string InUse() const {
    return job_.TargetName +
           " is in-use, please take Quorlex! down and try again.";
  }

  PatchJob& job_;
  const Mode mode_;
  const bool through_stream_;
  dos::Handle hold_ = 0;
  bool holding_ = false;
  // The hold is InStream's handle; held_file_ is what it found the file to
  // be as it took it.
  bool holding_stream_ = false;
  dos::EntryInfo held_file_;
  SessionWatch& sessions_;
};

}  // namespace

std::unique_ptr<PatchJob> PatchJob::Init() {
  std::unique_ptr<PatchJob> job(new (std::nothrow) PatchJob());
  if (!job) return nullptr;
  auto fail = [&job](const std::string& line) {
    rtl::WriteLine(line);
    job->done_ = true;
    return nullptr;
  };

  // DOS names have no case: a host that keeps two spellings of one of the
  // three names side by side leaves no way to tell which one is meant.
  // The names are looked at together, the asides with them, from one
  // listing of the folder where the host allows it.
  const Text<12> backup = BackupName(job->TargetName);
  const BoardNames board = LookAtBoardNames(job->TargetName, job->WorkName);
  const dos::EntryInfo& target = board.infos[kTargetAt];
  const dos::EntryInfo& work = board.infos[kWorkAt];
  const dos::EntryInfo& saved = board.infos[kBackupAt];
  if (const std::string line = TwoSpellings(board); !line.empty()) {
    return fail(line);
  }

  // A regular file is there: only a link or another kind needs the look
  // that follows it.
  if (target.kind != dos::EntryKind::kRegular && !FileExists(job->TargetName)) {
    if (!FinishInterruptedInstall(*job, board)) {
      rtl::WriteLine("Unable to locate " + job->TargetName +
                     ", this patch must be applied from the Quorlex! home "
                     "directory");
    }
    job->done_ = true;
    return nullptr;
  }
  // The target is opened once where the host allows it: the checks look
  // through the handle the copy reads, and the hold before the swap is
  // taken on it. A target that cannot be opened so is looked at by name,
  // as below, and opened after the checks.
  if (target.kind == dos::EntryKind::kRegular) {
    job->InStream = rtl::BufferedStream::Create(
        job->TargetName, rtl::kStreamOpenRead, kPatchStreamBuffer);
    if (job->InStream && job->InStream->Status() != rtl::kStreamOk) {
      job->InStream.reset();
    }
  }
  // A board session holding a node of this folder is up as well.
  {
    Checks look(*job, Checks::Mode::kLook, job->sessions_,
                /*through_stream=*/job->InStream != nullptr);
    std::string refusal = look.TargetNotInUse();
    if (refusal.empty()) refusal = look.NoSessions();
    if (refusal.empty()) refusal = look.BackupIsReal(saved, target);
    if (!refusal.empty()) return fail(refusal);
  }
  // The checks looked through InStream: the target is opened only once.
  job->opened_once_ = job->InStream != nullptr;
  // The spelling the installed copy takes: the one the host stores.
  job->target_spelling_ =
      target.name.empty() ? std::string(job->TargetName.view()) : target.name;
  // The board is down: what an earlier run left at an aside once its copy
  // was in place goes now.
  RemoveOwnAsides(*job, board);

  if (!job->InStream) {
    job->InStream = rtl::BufferedStream::Create(
        job->TargetName, rtl::kStreamOpenRead, kPatchStreamBuffer);
  }
  if (!job->InStream || job->InStream->Status() != rtl::kStreamOk) {
    // A leftover work file is not this run's to erase.
    job->CloseStreams();
    return fail("Unable to open " + job->TargetName + std::string(kNotApplied));
  }
  // The target may have been written just before the run and be only in
  // memory yet: its data goes to the disk before any work file exists, so
  // that no state on disk pairs a work file with an executable whose data
  // never got there (the target is moved aside or kept as the backup
  // later, and a power cut would then leave it empty).
  if (const dos::DosCode code = dos::Dos().Commit(job->InStream->handle())) {
    job->CloseStreams();
    LogError(code, "(CommitFile) - " + job->TargetName);
    return fail("Unable to read " + job->TargetName + std::string(kNotApplied));
  }

  // The work file is always one this run creates itself, exclusively and
  // without following a link. What an earlier run left at its name (runs
  // in one folder exclude each other through the target, so it is never a
  // running run's) is removed by name, never opened: it may be a link to
  // the target or elsewhere. A read-only leftover stays and refuses the
  // create, as DOS does; the erase it is given first is logged as DOS
  // logs it. A directory refuses the create without an entry.
  bool room = true;
  if (IsPlainFile(work) && work.read_only) {
    EraseFName(job->WorkName);
    room = IoOK;
  } else if (work.kind != dos::EntryKind::kMissing &&
             work.kind != dos::EntryKind::kDirectory) {
    CheckDos(dos::Dos().RemoveEntry(job->WorkName), "(RemoveEntry)",
             job->WorkName.view());
    room = IoOK;
  }
  if (room) {
    job->OutStream = rtl::BufferedStream::Create(
        job->WorkName, rtl::kStreamCreateNew, kWorkStreamBuffer);
    job->work_is_ours_ =
        job->OutStream && job->OutStream->Status() == rtl::kStreamOk;
    // The file created, by its identity.
    if (job->work_is_ours_ &&
        dos::Dos().DescribeOpened(job->OutStream->handle(), &job->work_file_) !=
            dos::kOk) {
      job->work_file_ = LookUp(job->WorkName);
    }
  }
  if (!job->work_is_ours_) {
    rtl::WriteLine("Unable to create work file" + std::string(kNotApplied));
    job->Done();
    return nullptr;
  }
  // The target as the copy begins (the removal of a leftover hard link to
  // it above has changed its marks), and the entry at its name, for the
  // checks before the swap. A regular file at the name is the file open:
  // the hold before the swap finds the name's file to be the one copied.
  if (dos::Dos().InspectOpen(job->InStream->handle(), &job->copied_) !=
          dos::kOk ||
      (!job->opened_once_ &&
       dos::Dos().Inspect(job->TargetName, &job->target_entry_) != dos::kOk)) {
    job->Done();
    rtl::WriteLine("Unable to open " + job->TargetName +
                   std::string(kNotApplied));
    return nullptr;
  }
  if (job->opened_once_) job->target_entry_ = job->copied_;
  return job;
}

PatchJob::~PatchJob() { Done(); }

void PatchJob::CloseStreams() {
  InStream.reset();
  OutStream.reset();
}

void PatchJob::Done() {
  if (done_) return;
  done_ = true;
  CloseStreams();
  // Installed: the work file has become the target.
  if (!work_is_ours_ || keep_work_file_ || installed_) return;
  // Only the file this run created: another run that started while this
  // one stood between its copy and its swap may have put its own there.
  const dos::EntryInfo now = LookUp(WorkName);
  if (now.kind == dos::EntryKind::kRegular && now.volume == work_file_.volume &&
      now.file == work_file_.file) {
    EraseFName(WorkName);
  }
}

void PatchJob::Execute() {
  // Where the filesystem can, the work file starts as a clone of the
  // target and only the replacements are written into it; anywhere else
  // (or when the clone fails for any reason) the copy writes it whole.
  CopyResult result;
  if (dos::Dos().CloneFile(InStream->handle(), OutStream->handle()) ==
      dos::kOk) {
    CloneSink sink(*OutStream);
    result = ScanAndReplace(*InStream, sink, SearchBytes, ReplaceBytes, Window,
                            &PatchCount, static_cast<int64_t>(copied_.size));
  } else {
    InPlaceSink sink(*InStream, *OutStream);
    result = ScanAndReplace(*InStream, sink, SearchBytes, ReplaceBytes, Window,
                            &PatchCount, static_cast<int64_t>(copied_.size));
  }
  StopIfInterrupted(*this);
  if (result == CopyResult::kComplete &&
      OutStream->Position() != InStream->Position()) {
    result = CopyResult::kWriteFailed;
  }
  if (result != CopyResult::kComplete) {
    const bool read_failed = result == CopyResult::kReadFailed;
    const rtl::BufferedStream& failed = read_failed ? *InStream : *OutStream;
    // A target that ended early has no code of its own: a short read.
    const dos::DosCode code = failed.ErrorInfo() != 0
                                  ? rtl::RuntimeCode(failed.ErrorInfo())
                                  : rtl::kDiskReadError;
    // The incomplete copy goes first: on a full disk the error log needs
    // the room it takes.
    Done();
    if (read_failed) {
      LogError(code, "(StreamRead) - " + TargetName);
      rtl::WriteLine("Unable to read " + TargetName + std::string(kNotApplied));
    } else {
      LogError(code, "(StreamWrite) - " + WorkName);
      rtl::WriteLine("Unable to write work file" + std::string(kNotApplied));
    }
    return;
  }
  if (PatchCount > 0) {
    Install();
  } else {
    rtl::WriteLine(TargetName + " has been previously patched.");
  }
}

void PatchJob::Install() {
  // The target's exact modification time goes onto the copy, through the
  // copy's own handle, before it is made durable: a run ended anywhere
  // after the renames still leaves the new target with the old time, and
  // nothing is opened by name after the swap.
  CheckDos(OutStream->SetExactFileTime(copied_.modified), "(OpenFile)",
           UpperCaseText(TargetName).view());
  // The copy was created with this process's umask and owner; the board
  // may run as another user. A failure here leaves the copy as created.
  CheckDos(dos::Dos().CopyAccess(InStream->handle(), OutStream->handle()),
           "(CopyAccess)", WorkName.view());
  // The copy must be on stable storage, and its close must have succeeded,
  // before it may take the target's place: a power loss after the renames
  // must not leave a target with unwritten blocks.
  OutStream->Commit();
  if (OutStream->Close() != rtl::kStreamOk) {
    const dos::DosCode code = rtl::RuntimeCode(OutStream->ErrorInfo());
    Done();
    LogError(code, "(StreamCommit) - " + WorkName);
    rtl::WriteLine("Unable to write work file" + std::string(kNotApplied));
    return;
  }
  OutStream.reset();

  // Right before the swap, with no file operation between, the checks of
  // the start again, holding what they checked until the swap is done:
  // the backup may have come or changed while the copy ran, the board may
  // have been started, a session claimed; and the target must still be
  // the file copied. The folder is listed again first: a backup, a second
  // spelling or an aside that came while the copy ran is seen here, and
  // the renames below take their names from this listing.
  const Text<12> backup = BackupName(TargetName);
  const BoardNames board = LookAtBoardNames(TargetName, WorkName);
  const dos::EntryInfo& saved = board.infos[kBackupAt];
  const bool had_backup = saved.kind != dos::EntryKind::kMissing;
  if (const std::string line = TwoSpellings(board); !line.empty()) {
    Done();
    rtl::WriteLine(line);
    return;
  }
  Checks held(
      *this, Checks::Mode::kHold, sessions_,
      opened_once_ && board.infos[kTargetAt].kind == dos::EntryKind::kRegular);
  if (const std::string line = held.BackupIsReal(saved, board.infos[kTargetAt]);
      !line.empty()) {
    Done();
    rtl::WriteLine(line);
    return;
  }
  StopIfInterrupted(*this);
  // Ends the run before the install rename; once the swap has begun, a
  // signal is acted on only after the line.
  const auto refuse = [&](const std::string& line, bool swap_begun) {
    held.Release();
    Done();
    if (swap_begun) {
      rtl::WriteLineThenEndIfInterrupted(line);
    } else {
      rtl::WriteLine(line);
    }
  };
  if (const std::string line = held.TargetNotInUse(); !line.empty()) {
    return refuse(line, false);
  }
  // The file is compared as the hold found it: held, it changes no more.
  if (const std::string line =
          held.TargetUnchanged(copied_, board.infos[kTargetAt]);
      !line.empty()) {
    return refuse(line, false);
  }
  if (const std::string line = held.NoSessions(); !line.empty()) {
    return refuse(line, false);
  }
  if (rtl::InterruptPending()) {
    held.Release();
    StopIfInterrupted(*this);
  }
  const std::string changed =
      TargetName + " changed during the patch" + std::string(kNotApplied);

  // The swap. Once it has begun it is finished, and its line written,
  // before a signal is acted on. The target is moved aside first: to the
  // backup's name, or, when a real backup is there already (it is never
  // replaced, and the target's old content is then not kept), to the first
  // aside that no file holds, where it stays until the copy has taken its
  // place, so that every state a crash leaves has the old target, its
  // patched copy, or both. A file put at the target's name between the
  // check and the move has been moved instead and goes back: only the file
  // checked is kept as the backup or erased. (The move has moved the change
  // time on, so only the other marks are compared.)
  Text<12> aside = backup;
  if (had_backup) {
    int free_at = -1;
    for (int i = kFirstAsideAt; i < kBoardNameCount && free_at < 0; ++i) {
      if (board.infos[i].kind == dos::EntryKind::kMissing) free_at = i;
    }
    if (free_at < 0) {
      return refuse(
          "Unable to replace " + TargetName + std::string(kNotApplied), false);
    }
    aside = board.names[free_at];
  }
  RenameFile2(TargetName, aside);
  if (!IoOK) {
    return refuse(had_backup ? "Unable to replace " + TargetName +
                                   std::string(kNotApplied)
                             : "Unable to back up " + TargetName + " as " +
                                   backup + std::string(kNotApplied),
                  true);
  }
  // Puts what was moved back under the target's name; on failure the work
  // file stays (the next run finishes from it only when it is the patched
  // copy of what was moved) and the line says where the file is.
  const auto put_back = [&](const std::string& line) {
    RenameFile2(aside, target_spelling_);
    if (!IoOK) {
      keep_work_file_ = true;
      return refuse(TargetName + " is now " + aside + std::string(kNotApplied),
                    true);
    }
    return refuse(line, true);
  };
  if (!SameFile(LookUp(aside), target_entry_, false)) return put_back(changed);

  // The copy takes the name in the spelling the host stored it in.
  RenameFile2(WorkName, target_spelling_);
  if (!IoOK) {
    // With a backup the old target goes back and the run changes nothing.
    if (had_backup) {
      return put_back("Unable to replace " + TargetName +
                      std::string(kNotApplied));
    }
    // Without one the old target is the backup now, and the work file, the
    // only patched copy, is kept for the next run to install.
    keep_work_file_ = true;
    return refuse("Unable to install " + WorkName + " as " + TargetName +
                      ", the patched copy is in " + WorkName +
                      ", the original in " + backup + ".",
                  true);
  }
  held.Release();
  installed_ = true;
  // The old target goes only now that its copy has its name. A failed erase
  // is logged and the line still written: the next run removes the aside.
  if (had_backup) EraseFName(aside);
  // One commit makes the renames and the erase durable: a journalling file
  // system keeps the order of the changes in one directory, so a power
  // loss before this point leaves a state the next run finishes.
  CommitDirectoryOf(TargetName);
  rtl::WriteLineThenEndIfInterrupted(TargetName +
                                     " has been successfully patched.");
}

void RunPatchJob() {
  // The job lists its folder at the start and again right before the
  // swap; the look-ups between take other spellings from those listings,
  // and the folder stays open for them and for its flush.
  struct KeptListing {
    KeptListing() { dos::Dos().KeepListing(true); }
    ~KeptListing() { dos::Dos().KeepListing(false); }
    KeptListing(const KeptListing&) = delete;
    KeptListing& operator=(const KeptListing&) = delete;
  } kept;
  std::unique_ptr<PatchJob> job = PatchJob::Init();
  if (!job) return;
  job->Execute();
  job->Done();
}

}  // namespace renvola

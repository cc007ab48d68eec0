// The patch job: one run of the utility over the board's executable.
//
// A PatchJob copies QUORLEX.EXE into the work file QUORLEX.PAT, writing the
// replacement in place of every occurrence of the 12-byte search sequence,
// and then either installs the copy (the old executable kept as
// QUORLEX.SAV unless a backup exists already, the old date and time carried
// over) or reports that there was nothing to replace. Every outcome ends in
// exactly one console line written by the job.
//
// Whatever fails, and wherever a kill or a power cut ends the run, the
// folder holds QUORLEX.EXE with the old or the patched content, or files
// the next run finishes from: the target's data is flushed before the work
// file exists and the work file's before it takes a new name; with a
// backup present the target waits at an aside (QUORLEX.$$$, QUORLEX.$$0 to
// QUORLEX.$$9) until its copy has its name; a copy that was not written
// completely never takes the target's place, and a work file that holds
// the only patched copy beside the moved target is never erased.
//
// The host is not trusted to look like DOS: the work file is always one the
// job created itself (whatever was at its name is removed unopened), only a
// real backup stands in for the original, the target's use and the board's
// sessions are checked again right before the swap and held off through
// it, a target changed while the copy ran is never swapped, a signal before
// the swap ends the run with nothing changed and one during it only after
// it, and the patched copy keeps the target's spelling, permissions, owner
// and exact modification time.
#ifndef RENVOLA_PATCH_PATCH_JOB_H_
#define RENVOLA_PATCH_PATCH_JOB_H_

#include <cstdint>
#include <memory>
#include <string>

#include "multinode/session_watch.h"
#include "patch/scan.h"
#include "platform/dos/dos.h"
#include "platform/rtl/stream.h"
#include <renvola/platform/text.h>

namespace renvola {

class PatchJob {
 public:
  // Init. Runs the pre-checks (no name in two spellings, target present,
  // target not in use, no session, no impostor at the backup's name),
  // removes an aside an earlier run left once its copy was in place, opens
  // InStream on the target, flushes the target's data and creates
  // OutStream on a new work file. Returns the job, or nullptr when a step
  // failed; the step's console line has then been written (no line when
  // there was no memory for the job). A failure of the pre-checks, of the
  // target's open or of its flush leaves every file untouched.
  //
  // When the target is missing but the work file, a plain file with one
  // name, is exactly the patched form of a plain aside or of a real backup
  // (a run that ended after it moved the target away), the interrupted
  // installation is finished instead: the work file takes the target's
  // name, then the aside is erased, and the line is written. When the
  // target is missing and the files there show no such state, they are
  // left as they are and named in the line. Init returns nullptr then.
  static std::unique_ptr<PatchJob> Init();

  // Done without the release: closes the streams and erases the work file
  // this job created, unless it holds the only complete copy of the
  // executable. The job's memory is released by whoever owns it.
  ~PatchJob();
  PatchJob(const PatchJob&) = delete;
  PatchJob& operator=(const PatchJob&) = delete;

  // The copy, then the outcome step: installation and the success line when
  // PatchCount > 0, the previously-patched line when it is 0, and a line
  // ending ", patch has NOT been applied." (or naming where the content is)
  // when the copy or the installation failed. A pending Ctrl-C, Ctrl-Break,
  // SIGTERM or SIGHUP ends the program here (rtl::EndIfInterrupted): before
  // the swap with the work file removed, after it once its line is written.
  // REQUIRES: a job fresh from Init; called at most once.
  void Execute();
  // Disposes of InStream and OutStream (each only when present) and sets
  // both to none. Disposal flushes what is still buffered and closes; its
  // failures are not reported here.
  void CloseStreams();
  // CloseStreams, then erases a leftover work file (see ~PatchJob). Safe to
  // call more than once.
  void Done();

  Text<12> TargetName = "QUORLEX.EXE";
  Text<12> WorkName = "QUORLEX.PAT";
  std::unique_ptr<rtl::BufferedStream> InStream;
  std::unique_ptr<rtl::BufferedStream> OutStream;
  uint8_t SearchBytes[kPatchLength] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x6C, 0x07};
  uint8_t ReplaceBytes[kPatchLength] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x85, 0x07};
  uint8_t Window[kPatchLength] = {};
  int32_t PatchCount = 0;

 private:
  PatchJob() = default;
  // The outcome step after a complete copy with PatchCount > 0.
  void Install();

  // The work file was created by this run, as work_file_ shows it; only
  // that file is ever erased.
  bool work_is_ours_ = false;
  dos::EntryInfo work_file_;
  bool keep_work_file_ = false;
  // The work file took the target's name: there is nothing left to erase.
  bool installed_ = false;
  bool done_ = false;
  // The target's name as the host stores it (any case of its letters).
  std::string target_spelling_;
  // The target as the copy began: the file open as InStream, and the entry
  // at its name. The swap goes ahead only while both still show them.
  dos::EntryInfo copied_;
  dos::EntryInfo target_entry_;
  // InStream was opened before the checks, which looked through it: the
  // file at the target's name then (a regular file, not a link).
  bool opened_once_ = false;
  // The node file, looked at for sessions at the start and held through
  // the swap, open once.
  SessionWatch sessions_;
};

// The entry's one call into the job: Init, and when that yields a job,
// Execute and Done.
void RunPatchJob();

}  // namespace renvola

#endif  // RENVOLA_PATCH_PATCH_JOB_H_

/*
 * Repeats an open, block read, block write or seek until the installed step says to stop. Each
 * pass puts its outcome in IoStatus, then gives the step a failure flag, the file name and a
 * label. Reads, writes and seeks share one loop and report the last status after it; the open has
 * its own loop, because it offers only lock violations for retry.
 */
#include <renvola/support/retry_file.h>

#include <string>

#include "platform/dos/dos.h"
#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>

namespace renvola {

namespace {

FileRetryStepProc retry_step = nullptr;

bool RetryStep(bool failed, std::string_view file_name,
               std::string_view operation) {
  return retry_step == nullptr || retry_step(failed, file_name, operation);
}

// Repeats attempt() while the file retry step asks for it. label() is
// built for every step call and describe() only on the final failure.
template <typename Attempt, typename Label, typename Describe>
void Retrying(FileVar& f, Attempt attempt, Label label, Describe describe) {
  for (;;) {
    attempt();
    IoStatus = rtl::IOResult();
    const FileNameText file_name = AssignedName(f);
    // A success goes to the step too, with failed false, and the loop still ends only when the
    // step returns true.
    if (RetryStep(IoStatus != 0, file_name.view(), label())) break;
  }
  ReportIoStatus(IoStatus, describe);
}

}  // namespace

void SetFileRetryStep(FileRetryStepProc step) { retry_step = step; }

void SOpenFile(FileVar& f, uint16_t record_size, std::string_view name) {
  const FileNameText upper = UpperCaseFileName(name);
  for (;;) {
    if (f.state != rtl::FileState::kClosed) {
      rtl::Close(f);
      rtl::IOResult();
    }
    rtl::Assign(f, upper.view());
    // The saved mode is back before the step runs, so a retry adds nothing to the stack of saved
    // modes.
    SaveOpenMode();
    rtl::Reset(f, record_size);
    RestoreOpenMode();
    IoStatus = rtl::IOResult();
    const bool held = IoStatus == dos::kLockViolation;
    // Any other error reaches the step as "not failed" and is logged below once the loop ends.
    if (RetryStep(held, upper.view(), "(SOpenFile)")) {
      if (IoStatus != 0 && !held) {
        LogError(IoStatus, "(OpenFile) - " + AssignedName(f));
      }
      break;
    }
  }
  IoOK = (IoStatus == 0);
}

void SBlockRead3(FileVar& f, void* buffer, uint16_t count) {
  Retrying(
      f, [&] { rtl::BlockRead(f, buffer, count, nullptr); },
      [] { return std::string("(SBlockRead3)"); },
      [&] { return "(SBlockRead3) - " + AssignedName(f); });
}

void SBlockWrite3(FileVar& f, const void* buffer, uint16_t count) {
  Retrying(
      f, [&] { rtl::BlockWrite(f, buffer, count, nullptr); },
      [] { return std::string("(SBlockWrite3)"); },
      [&] { return "(SBlockWrite3) - " + AssignedName(f); });
}

void SSeek(FileVar& f, int32_t record_number) {
  Retrying(
      f, [&] { rtl::Seek(f, record_number); },
      [&] { return "(SSeek) Rec #" + NumberText(record_number); },
      [&] {
        return "(SSeek) Record #" + NumberText(record_number) + " - " +
               AssignedName(f);
      });
}

}  // namespace renvola

#include <renvola/support/error_log.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/rtl/heap.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/platform/toolkit/date_helpers.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_text.h>
#include <renvola/support/status.h>

namespace renvola {

FileNameText LogFileName = "ERROR.LOG";
Text255 ProgramName;
Text255 ProgramVersion = "0.00";

namespace {

ErrorLogHookProc error_log_hook = nullptr;
NodeNumberProc node_number_hook = nullptr;
uint32_t entry_count = 0;
Text255 newest_description;

void DefaultErrorLogHook(rtl::TextVar&) {}

Text<23> DateTimeOf(const dos::DateTime& now) {
  return DateText("mm/dd/yyyy", now) + "  " + TimeText("hh:mm:sste", now);
}

}  // namespace

Text<23> LogDateTime() { return DateTimeOf(dos::Dos().Now()); }

void SetErrorLogHook(ErrorLogHookProc hook) { error_log_hook = hook; }

void SetNodeNumberHook(NodeNumberProc hook) { node_number_hook = hook; }

uint32_t LogErrorCount() { return entry_count; }

const Text255& NewestLogDescription() { return newest_description; }

void InitErrorLog() { SetErrorLogHook(DefaultErrorLogHook); }

void LogError(int32_t code, std::string_view description) {
  const Text255 desc(description);
  // A pending error of the caller's would make every write below a no-op;
  // keep it aside and hand it back untouched.
  const dos::DosCode callers_pending = rtl::IOResult();
  SaveOpenMode();

  // Everything the entry shows is gathered before the log is opened: the
  // node number may itself run file operations (automatic allocation) that
  // report failures here, and their entries must not land inside this one.
  const Text<23> when = LogDateTime();
  const uint8_t node = node_number_hook != nullptr ? node_number_hook() : 1;
  const uint64_t memory = rtl::MemAvail();
  const Text<100> error = ErrorDescription(static_cast<uint16_t>(code));

  rtl::TextVar log;
  rtl::Assign(log, LogFileName.view());
  if (FileExists(LogFileName.view())) {
    rtl::Append(log);
  } else {
    rtl::Rewrite(log);
  }
  rtl::WriteLn(log, RepeatChar('-', 78).view());
  rtl::WriteLn(log, "Date/Time : " + when);
  rtl::WriteLn(log, "Program   : " + ProgramName);
  rtl::WriteLn(log, "Version   : " + ProgramVersion);
  rtl::WriteLn(log, "Node ID   : " + NumberText(node));
  rtl::WriteLn(log,
               "Memory    : " + std::to_string(memory) + " bytes available");
  rtl::WriteLn(log, "Error Code: " + error);
  rtl::WriteLn(log, "Error Desc: " + desc);
  if (error_log_hook != nullptr) error_log_hook(log);
  rtl::Close(log);
  if (log.state != rtl::FileState::kClosed) {
    // The close was skipped after an earlier failure; drop the handle.
    rtl::IOResult();
    rtl::Close(log);
  }

  LastErrorText = desc;
  newest_description = desc;
  ++entry_count;
  rtl::IOResult();
  RestoreOpenMode();
  rtl::SetIoError(callers_pending);
}

}  // namespace renvola

// The error log: one entry per reported failure, appended to ERROR.LOG.
//
// LogError never fails visibly: the log's own I/O errors are swallowed and
// the caller's IoStatus and IoOK are left as they were.
#ifndef RENVOLA_SUPPORT_ERROR_LOG_H_
#define RENVOLA_SUPPORT_ERROR_LOG_H_

#include <cstdint>
#include <string_view>

#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/text.h>
#include <renvola/support/status.h>

#pragma GCC visibility push(default)

namespace renvola {

extern FileNameText LogFileName;  // "ERROR.LOG"
extern Text255 ProgramName;       // empty
extern Text255 ProgramVersion;    // "0.00"

// Writes more lines into an entry, after its eighth (log is open for output).
using ErrorLogHookProc = void (*)(rtl::TextVar& log);
// Answers the node number an entry shows. The node identity, a layer above
// this one, sets it at its start-up (InitNodeIdentity).
using NodeNumberProc = uint8_t (*)();

// Writes one entry (code in 0..65535, description at most 255 characters)
// and sets LastErrorText to description. The entry is on disk when it
// returns; the log is not held open between entries.
void LogError(int32_t code, std::string_view description);
// The number of entries LogError has written (or tried to write) in this
// process, and the description of the newest one. Unlike LastErrorText,
// which ResetIoStatus empties, they let a caller tell whether a piece of
// work wrote an entry and which one came last.
uint32_t LogErrorCount();
const Text255& NewestLogDescription();
// The status block's rule for the outcome of a checked operation:
// IoStatus := code, IoOK := (code == 0), and a failure (code != 0) leaves
// one entry with code and the text describe() returns; describe is called
// only then.
template <typename Describe>
void ReportIoStatus(uint16_t code, Describe&& describe) {
  IoStatus = code;
  if (code != 0) LogError(code, describe());
  IoOK = code == 0;
}
// "mm/dd/yyyy  hh:mm:sste" of now, as line 2 of an entry shows it.
Text<23> LogDateTime();
// Replaces the hook called after line 8 of each entry; nullptr: no hook.
void SetErrorLogHook(ErrorLogHookProc hook);
// Replaces the node number's source; nullptr: entries show node 1, the
// node of a single-node installation.
void SetNodeNumberHook(NodeNumberProc hook);
// Start-up: installs the default hook, which writes nothing.
void InitErrorLog();

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_SUPPORT_ERROR_LOG_H_

// The process-wide status of file operations and the shared open mode.
//
// Checked operations report here instead of stopping the program: IoStatus
// holds the error code of the last checked operation, IoOK whether it
// succeeded. SaveOpenMode/RestoreOpenMode put the shared (deny-none) mode in
// force around one piece of work so that the nodes of an installation can
// keep the same files open together; the pairs nest.
#ifndef RENVOLA_SUPPORT_STATUS_H_
#define RENVOLA_SUPPORT_STATUS_H_

#include <cstdint>

#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/text.h>

#pragma GCC visibility push(default)

namespace renvola {

using rtl::FileVar;
using rtl::OpenMode;
using rtl::TextVar;

extern uint16_t IoStatus;        // 0 = success
extern bool IoOK;                // IoStatus == 0 after a checked operation
extern Text255 LastErrorText;    // description of the newest log entry
extern uint8_t CheckedOpenMode;  // 66: read/write, deny none

// IoStatus := 0, LastErrorText := empty, IoOK := true.
void ResetIoStatus();
// Remembers OpenMode and puts CheckedOpenMode in force.
void SaveOpenMode();
// Puts back the OpenMode remembered by the matching SaveOpenMode.
// REQUIRES: a matching SaveOpenMode call.
void RestoreOpenMode();

// The name f was assigned with: the characters before the first NUL, the
// name in its folder at most 79 (FileNameText).
FileNameText AssignedName(const FileVar& f);
FileNameText AssignedName(const TextVar& f);

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_SUPPORT_STATUS_H_

// The console: lines on standard output, each ended by CR LF.
//
// Every write is checked: a failed write (a full device, a closed pipe) ends
// the program with run-time error 101 (never with a signal). A Ctrl-C or
// Ctrl-Break noticed since the last write ends the program at the next
// write: "^C" and CR LF are echoed, the exit chain runs, the exit code is
// 255.
#ifndef RENVOLA_PLATFORM_RTL_CONSOLE_H_
#define RENVOLA_PLATFORM_RTL_CONSOLE_H_

#include <string_view>

namespace renvola::rtl {

void WriteLine(std::string_view line);
// Whether a break is pending (set by the Ctrl-C handler).
bool BreakPending();

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_CONSOLE_H_

// The console: lines on standard output, each ended by CR LF.
//
// Every write is checked: a failed write (a full device, a closed pipe) ends
// the program with run-time error 101 (never with a signal: InitRuntime
// ignores SIGPIPE). A Ctrl-C or Ctrl-Break noticed since the last write ends
// the program at the next write: "^C" and CR LF are echoed instead of the
// line, the exit chain runs, the exit code is 255. A program that finishes
// a step before it acts on a break uses EndIfInterrupted instead.
//
// Each line goes out in one write(2) of the line and its CR LF, unbuffered,
// so output order is exact and nothing is left in a buffer at exit.
#ifndef RENVOLA_PLATFORM_RTL_CONSOLE_H_
#define RENVOLA_PLATFORM_RTL_CONSOLE_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <renvola/platform/rtl/exit_chain.h>

#pragma GCC visibility push(default)

namespace renvola::rtl {

// The exit code of a program ended by Ctrl-C or Ctrl-Break.
inline constexpr ExitCode kBreakExitCode = static_cast<ExitCode>(255);

// Writes line and CR LF to standard output. Returns only when the whole
// line was written; otherwise the program ends as described above.
void WriteLine(std::string_view line);
// Writes each of lines and CR LF as WriteLine does, all with one write: a
// block of lines (a banner) reaches the console whole.
void WriteLines(std::initializer_list<std::string_view> lines);
// Whether a break is pending (set by the Ctrl-C handler).
bool BreakPending();
// Whether a break or a deferred termination signal (SIGTERM, SIGHUP:
// exit_chain.h) is pending.
bool InterruptPending();
// When InterruptPending(): echoes "^C" and CR LF, then ends the program:
// by the termination signal itself when one is pending (EndBySignal),
// otherwise with exit code 255 (Halt). Returns when nothing is pending.
void EndIfInterrupted();
// Writes line even when a break is pending, then EndIfInterrupted(): for
// the line that reports a step which had to be finished once begun.
void WriteLineThenEndIfInterrupted(std::string_view line);

}  // namespace renvola::rtl

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_RTL_CONSOLE_H_

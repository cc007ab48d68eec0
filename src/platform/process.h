// Child programs and standard input for host programs of the support
// library: run a program and wait for it, wait for the end of standard
// input. Both give way to the termination signals that the runtime routes
// (rtl::InitRuntime(true)), so a host program can end through its exit
// chain while it waits.
#ifndef RENVOLA_PLATFORM_PROCESS_H_
#define RENVOLA_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"

namespace renvola {

// Runs the program argv[0] (looked up along PATH when the name holds no
// "/") with the arguments argv, this process's standard files and its
// environment with variables added (replacing variables of the same name),
// and waits until it ends.
//
// Returns 0 and sets *exit_status to the program's exit code, or to 128 +
// the signal number when a signal ended it (*end_signal is then that
// signal, else 0). Returns a DOS code, and runs nothing, when the program
// cannot be started: 2 not found, 5 not executable, 8 out of memory or
// processes, 31 anything else.
//
// As system(3) does: while the program runs, SIGINT and SIGQUIT are
// ignored here (a terminal delivers them to the program itself, which gets
// them with their default action, or ignored when this process was started
// with them ignored), and a SIGTERM or SIGHUP that reaches
// this process is passed on to the program, once; the wait goes on, so the
// program decides when it ends and nothing it relies on is given up before
// it has.
// REQUIRES: argv is not empty; single-threaded caller.
[[nodiscard]] dos::DosCode RunProgram(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& variables,
    int* exit_status, int* end_signal);

// Reads and discards standard input until it ends (end of file, or a read
// error). Returns true then; returns false as soon as a routed termination
// signal is pending (rtl::PendingTermination()), also one that arrived
// before the call.
bool WaitForInputEnd();

// This process's id (for names that must differ between processes).
uint32_t ProcessId();

// The program's arguments as UTF-8, argv[0] first, in main's form for the
// option parsers: on Windows taken from the process's UTF-16 command line,
// since main's argv holds them in the ANSI code page, with what that cannot
// show replaced; elsewhere main's own. REQUIRES: argc and argv are main's.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return static_cast<int>(text_.size()); }
  // Valid as long as this object; argv()[argc()] is null.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

enum class StandardStream : uint8_t { kOutput, kError };

// Writes text, UTF-8, whole to standard output or error: to a console as
// its characters (on Windows through the wide console call), to a file or
// pipe as the bytes. False when the stream failed.
bool WriteText(StandardStream stream, std::string_view text);

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_PROCESS_H_

#include <renvola/platform/rtl/console.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/machine.h"
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/rtl/file_var.h>
#include "platform/rtl/runtime_signals.h"

namespace renvola::rtl {
namespace {

// Writes all size bytes to standard output; false on any failure, and
// always when standard output was closed at the start (it holds the null
// device since, and nobody would see the line).
bool WriteAll(const char* data, std::size_t size) {
  if (StandardOutputClosedAtStart()) return false;
  host::Machine& h = *host::CurrentMachine();
  return h.WriteAll(h.StandardOutput(), std::string_view(data, size));
}

constexpr char kEcho[] = "^C\r\n";

// Writes line and CR LF; a failure is run-time error 101.
void PutLine(std::string_view line) {
  char small[256];
  std::string large;
  char* out = small;
  const std::size_t size = line.size() + 2;
  if (size > sizeof small) {
    large.resize(size);
    out = large.data();
  }
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = '\r';
  out[line.size() + 1] = '\n';
  if (!WriteAll(out, size)) RunError(kDiskWriteError);
}

}  // namespace

bool BreakPending() { return internal::break_flag != 0; }

bool InterruptPending() {
  return BreakPending() || internal::termination_signal != 0;
}

void EndIfInterrupted() {
  if (!InterruptPending()) return;
  internal::break_flag = 0;
  // The program ends either way; a failed echo changes nothing.
  (void)std::fflush(stdout);
  (void)WriteAll(kEcho, sizeof kEcho - 1);
  // SIGINT routed as a termination signal (InitRuntime(true)) keeps its
  // break exit code.
  const int signo = internal::termination_signal;
  if (signo != 0 &&
      signo != host::CurrentMachine()->SignalNumber(host::Signal::kInterrupt)) {
    EndBySignal(signo);
  }
  Halt(kBreakExitCode);
}

void WriteLine(std::string_view line) {
  // Anything some other code left in stdio's buffer goes out first, so the
  // console's order is the program's order. A failure there shows again in
  // the write below, which is checked.
  (void)std::fflush(stdout);
  if (BreakPending()) {
    internal::break_flag = 0;
    (void)WriteAll(kEcho, sizeof kEcho - 1);
    Halt(kBreakExitCode);
  }
  PutLine(line);
}

void WriteLineThenEndIfInterrupted(std::string_view line) {
  (void)std::fflush(stdout);
  PutLine(line);
  EndIfInterrupted();
}

}  // namespace renvola::rtl

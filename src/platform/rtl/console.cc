#include <renvola/platform/rtl/console.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/host/machine.h"
#include "platform/rtl/runtime_signals.h"
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/rtl/file_var.h>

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

// Writes each of lines and CR LF, all with one write; a failure is
// run-time error 101.
void PutLines(std::initializer_list<std::string_view> lines) {
  char small[512];
  std::string large;
  char* out = small;
  std::size_t size = 0;
  for (std::string_view line : lines) size += line.size() + 2;
  if (size > sizeof small) {
    large.resize(size);
    out = large.data();
  }
  char* at = out;
  for (std::string_view line : lines) {
    std::memcpy(at, line.data(), line.size());
    at += line.size();
    *at++ = '\r';
    *at++ = '\n';
  }
  if (!WriteAll(out, size)) RunError(kDiskWriteError);
}

void PutLine(std::string_view line) { PutLines({line}); }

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
      (internal::face_routing || signo != host::CurrentMachine()->SignalNumber(
                                              host::Signal::kInterrupt))) {
    EndBySignal(signo);
  }
  Halt(kBreakExitCode);
}

void WriteLine(std::string_view line) { WriteLines({line}); }

void WriteLines(std::initializer_list<std::string_view> lines) {
  // Anything some other code left in stdio's buffer goes out first, so the
  // console's order is the program's order. A failure there shows again in
  // the write below, which is checked.
  (void)std::fflush(stdout);
  // A face session's routed signal ends it by the signal.
  if (internal::face_routing && internal::termination_signal != 0) {
    EndIfInterrupted();
  }
  if (BreakPending()) {
    internal::break_flag = 0;
    (void)WriteAll(kEcho, sizeof kEcho - 1);
    Halt(kBreakExitCode);
  }
  PutLines(lines);
}

void WriteLineThenEndIfInterrupted(std::string_view line) {
  (void)std::fflush(stdout);
  PutLine(line);
  EndIfInterrupted();
}

}  // namespace renvola::rtl

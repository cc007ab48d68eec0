#include "platform/rtl/exit_chain.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/runtime_signals.h"

namespace renvola::rtl {
namespace internal {

volatile std::sig_atomic_t break_flag = 0;
volatile std::sig_atomic_t termination_signal = 0;

}  // namespace internal

namespace {

// The chain's newest handler is at the back.
std::vector<std::function<void()>>& Chain() {
  static auto* chain = new std::vector<std::function<void()>>();
  return *chain;
}

void OnBreak(int) { internal::break_flag = 1; }

void OnTermination(int signo) {
  if (signo == SIGINT) internal::break_flag = 1;
  if (internal::termination_signal == 0) internal::termination_signal = signo;
}

void Install(int signo, void (*handler)(int), bool restart) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;
  sigaction(signo, &action, nullptr);
}

// Writes all of text to fd, ignoring failures: used on the way out, where
// nothing more can be reported.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void EndProcess(int code) {
  // The process ends either way; there is no one left to tell.
  (void)std::fflush(nullptr);
  _exit(code & 0xFF);
}

}  // namespace

void PushExitHandler(std::function<void()> handler) {
  if (handler) Chain().push_back(std::move(handler));
}

void RunExitChain() {
  auto& chain = Chain();
  while (!chain.empty()) {
    // Taken off before it runs, so it runs once even if it ends the program.
    std::function<void()> handler = std::move(chain.back());
    chain.pop_back();
    handler();
  }
}

void Halt(int code) {
  RunExitChain();
  EndProcess(code);
}

std::string RunErrorText(uint16_t code) {
  return "Runtime error " + std::to_string(code) + " at 0000:0000.";
}

void RunError(uint16_t code) {
  RunExitChain();
  (void)std::fflush(nullptr);  // the report below goes out unbuffered
  WriteAll(STDERR_FILENO, RunErrorText(code) + "\r\n");
  EndProcess(code);
}

namespace {

bool int_ignored_at_start = false;
bool quit_ignored_at_start = false;

bool IsIgnored(int signo) {
  struct sigaction current = {};
  return sigaction(signo, nullptr, &current) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

bool IgnoredAtStart(int signo) {
  if (signo == SIGINT) return int_ignored_at_start;
  if (signo == SIGQUIT) return quit_ignored_at_start;
  return false;
}

void InitRuntime(bool route_termination) {
  static bool first = true;
  if (first) {
    first = false;
    int_ignored_at_start = IsIgnored(SIGINT);
    quit_ignored_at_start = IsIgnored(SIGQUIT);
  }
  // The console writes CR LF itself and the host has no text mode, so
  // standard output needs no set-up beyond the signals.
  Install(SIGPIPE, SIG_IGN, true);
  if (route_termination) {
    Install(SIGINT, OnTermination, false);
    Install(SIGTERM, OnTermination, false);
    Install(SIGHUP, OnTermination, false);
    Install(SIGQUIT, OnBreak, false);
  } else {
    Install(SIGINT, OnBreak, true);
    Install(SIGQUIT, OnBreak, true);
  }
}

int PendingTermination() { return internal::termination_signal; }

void DeferTerminationSignals() {
  Install(SIGTERM, OnTermination, true);
  Install(SIGHUP, OnTermination, true);
}

void EndBySignal(int signo) {
  RunExitChain();
  (void)std::fflush(nullptr);
  Install(signo, SIG_DFL, true);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(signo);
  // A signal whose default action does not end the process.
  _exit((128 + signo) & 0xFF);
}

}  // namespace renvola::rtl

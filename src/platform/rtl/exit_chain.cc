#include <renvola/platform/rtl/exit_chain.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/machine.h"
#include "platform/rtl/forked_child.h"
#include "platform/rtl/runtime_signals.h"

namespace renvola::rtl {
namespace internal {

std::atomic<int> break_flag{0};
std::atomic<int> termination_signal{0};

}  // namespace internal

namespace {

// The chain's newest handler is at the back.
std::vector<std::function<void()>>& Chain() {
  static auto* chain = new std::vector<std::function<void()>>();
  return *chain;
}

using host::Signal;

host::Machine& H() { return *host::CurrentMachine(); }

void OnBreak(Signal) { internal::break_flag = 1; }

void OnTermination(Signal signal) {
  if (signal == Signal::kInterrupt) internal::break_flag = 1;
  int none = 0;
  internal::termination_signal.compare_exchange_strong(
      none, H().SignalNumber(signal));
}

void Install(Signal signal, host::SignalHandler handler, bool restart) {
  H().SetSignal(signal, host::SignalAction::kHandle, handler, restart, nullptr);
}

// A return from main or std::exit: the chain's handlers run here, and the
// process ends as the C++ runtime ends it.
void RunChainAtExit() { RunExitChain(); }

void (*forked_child_hook)() = nullptr;

// In the child of a fork: the parent's handlers are the parent's.
void InForkedChild() {
  if (forked_child_hook != nullptr) forked_child_hook();
  Chain().clear();
}

[[noreturn]] void EndProcess(int code) {
  // The process ends either way; there is no one left to tell.
  (void)std::fflush(nullptr);
  H().ExitNow(code);
  std::abort();  // not reached: ExitNow does not return
}

}  // namespace

void SetForkedChildHook(void (*hook)()) { forked_child_hook = hook; }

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

void Halt(ExitCode code) {
  RunExitChain();
  EndProcess(code);
}

void HaltWithStatus(int status) {
  RunExitChain();
  EndProcess(status);
}

std::string RunErrorText(uint16_t code) {
  return "Runtime error " + std::to_string(code) + " at 0000:0000.";
}

void RunError(uint16_t code) {
  RunExitChain();
  (void)std::fflush(nullptr);  // the report below goes out unbuffered
  // On the way out nothing more can be reported about a failed write.
  (void)H().WriteAll(H().StandardError(), RunErrorText(code) + "\r\n");
  EndProcess(code & 0xFF);
}

namespace {

bool int_ignored_at_start = false;
bool quit_ignored_at_start = false;
bool streams_opened = false;
uint8_t closed_at_start = 0;

}  // namespace

bool IgnoredAtStart(ConsoleSignal signal) {
  return signal == ConsoleSignal::kInterrupt ? int_ignored_at_start
                                             : quit_ignored_at_start;
}

uint8_t OpenStandardStreams() {
  if (!streams_opened) {
    streams_opened = true;
    closed_at_start = H().OpenClosedStandardStreams();
  }
  return closed_at_start;
}

bool StandardOutputClosedAtStart() {
  return (OpenStandardStreams() & kStandardOutputBit) != 0;
}

void InitRuntime(bool route_termination) {
  // Before any file is opened: a file must never take a standard stream's
  // number, where the console's lines would land in it.
  (void)OpenStandardStreams();
  static bool first = true;
  if (first) {
    first = false;
    int_ignored_at_start = H().SignalIgnored(Signal::kInterrupt);
    quit_ignored_at_start = H().SignalIgnored(Signal::kQuit);
    // Registered once, after every object of the library was built (none is
    // built lazily with a destructor), so the chain runs before any of them
    // is destroyed. A failed registration leaves Halt as the only end that
    // runs the chain; there is nowhere to report it this early.
    (void)std::atexit(RunChainAtExit);
    H().OnForkedChild(InForkedChild);
  }
  // The console writes CR LF itself and the host has no text mode, so
  // standard output needs no set-up beyond the signals.
  H().SetSignal(Signal::kPipe, host::SignalAction::kIgnore, nullptr, true,
                nullptr);
  if (route_termination) {
    Install(Signal::kInterrupt, OnTermination, false);
    Install(Signal::kTerminate, OnTermination, false);
    Install(Signal::kHangup, OnTermination, false);
    Install(Signal::kQuit, OnBreak, false);
  } else {
    Install(Signal::kInterrupt, OnBreak, true);
    Install(Signal::kQuit, OnBreak, true);
  }
}

int PendingTermination() { return internal::termination_signal; }

void DeferTerminationSignals() {
  Install(Signal::kTerminate, OnTermination, true);
  Install(Signal::kHangup, OnTermination, true);
}

void EndBySignal(int signo) {
  RunExitChain();
  (void)std::fflush(nullptr);
  H().EndBySignal(signo);
  std::abort();  // not reached: EndBySignal does not return
}

}  // namespace renvola::rtl

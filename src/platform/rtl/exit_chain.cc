#include <renvola/platform/rtl/exit_chain.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/host/machine.h"
#include "platform/rtl/forked_child.h"
#include "platform/rtl/io_state.h"
#include "platform/rtl/runtime_signals.h"
#include "platform/rtl/signal_ending.h"

namespace renvola::rtl {
namespace internal {

std::atomic<int> break_flag{0};
std::atomic<int> termination_signal{0};
bool face_routing = false;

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

// The routed signal that a face session ends by, or 0.
int RoutedEnd() {
  return internal::face_routing ? internal::termination_signal.load() : 0;
}

// A return from main or std::exit: the chain's handlers run here, and the
// process ends as the C++ runtime ends it (by a face session's routed
// signal, when one is pending).
void RunChainAtExit() {
  RunExitChain();
  if (const int signo = RoutedEnd()) {
    (void)std::fflush(nullptr);
    H().EndBySignal(signo);
  }
}

void (*forked_child_hook)() = nullptr;

// In the child of a fork: the parent's handlers are the parent's.
void InForkedChild() {
  if (forked_child_hook != nullptr) forked_child_hook();
  Chain().clear();
  // A signal ends the child without giving back its parent's node or
  // touching its parent's terminal.
  H().DisarmGiveBack();
  H().SetEndingRestore(host::kNoFile, {});
}

[[noreturn]] void EndProcess(int code) {
  // The process ends either way; there is no one left to tell.
  (void)std::fflush(nullptr);
  if (const int signo = RoutedEnd()) H().EndBySignal(signo);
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

// What each signal did when the runtime first set it (or, for one it never
// set, when first asked).
enum class AtStart : uint8_t { kUnknown, kIgnored, kNotIgnored };
AtStart at_start[host::kSignalCount] = {};
bool streams_opened = false;
uint8_t closed_at_start = 0;
// Set once the face's ending is in force (SignalMode::kFaceEnding).
bool ending_in_force = false;

// Sets signal as the runtime has it. A signal that was ignored, or that
// the program handles itself, is left so; what it did is recorded from
// the same change, at its first, without a look of its own.
void Take(Signal signal, host::SignalAction action, host::SignalHandler handler,
          bool restart) {
  const host::PriorAction prior =
      H().TakeSignal(signal, action, handler, restart, /*keep=*/true);
  AtStart& start = at_start[static_cast<int>(signal)];
  if (start == AtStart::kUnknown) {
    start = prior == host::PriorAction::kIgnored ? AtStart::kIgnored
                                                 : AtStart::kNotIgnored;
  }
}

bool Ignored(Signal signal) {
  AtStart& start = at_start[static_cast<int>(signal)];
  if (start == AtStart::kUnknown) {
    start =
        H().SignalIgnored(signal) ? AtStart::kIgnored : AtStart::kNotIgnored;
  }
  return start == AtStart::kIgnored;
}

constexpr Signal kEndingSignals[] = {Signal::kInterrupt, Signal::kQuit,
                                     Signal::kTerminate, Signal::kHangup};

}  // namespace

bool IgnoredAtStart(ConsoleSignal signal) {
  return Ignored(signal == ConsoleSignal::kInterrupt ? Signal::kInterrupt
                                                     : Signal::kQuit);
}

bool IgnoredAtStart(int signo) {
  for (const Signal s : kEndingSignals) {
    if (H().SignalNumber(s) == signo) return Ignored(s);
  }
  return false;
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
  InitRuntimeFor(route_termination ? SignalMode::kRouted
                                   : SignalMode::kConsole);
}

void InitRuntimeFor(SignalMode mode) {
  // Before any file is opened: a file must never take a standard stream's
  // number, where the console's lines would land in it.
  (void)OpenStandardStreams();
  static bool first = true;
  if (first) {
    first = false;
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
  internal::face_routing = mode == SignalMode::kFaceRouted;
  ending_in_force = mode == SignalMode::kFaceEnding;
  const host::SignalAction handle = host::SignalAction::kHandle;
  switch (mode) {
    case SignalMode::kConsole:
      Take(Signal::kInterrupt, handle, OnBreak, true);
      Take(Signal::kQuit, handle, OnBreak, true);
      break;
    case SignalMode::kRouted:
      Take(Signal::kInterrupt, handle, OnTermination, false);
      Take(Signal::kTerminate, handle, OnTermination, false);
      Take(Signal::kHangup, handle, OnTermination, false);
      Take(Signal::kQuit, handle, OnBreak, false);
      break;
    case SignalMode::kFaceEnding:
      // Restarted: a call that a signal interrupts while the ending is
      // held off goes on.
      for (const Signal s : kEndingSignals) {
        Take(s, host::SignalAction::kEnd, nullptr, true);
      }
      break;
    case SignalMode::kFaceRouted:
      for (const Signal s : kEndingSignals) {
        Take(s, handle, OnTermination, false);
      }
      break;
  }
}

void EndForRoutedSignal() {
  if (const int signo = RoutedEnd()) EndBySignal(signo);
}

EndingHold::EndingHold(bool take) {
  if (take) Take();
}

EndingHold::~EndingHold() {
  if (held_) H().ReleaseEnding();
}

void EndingHold::Take() {
  if (held_) return;
  held_ = true;
  H().HoldEnding();
}

void ArmNodeGiveBack(const FileVar& liveness, uint32_t node_offset,
                     uint8_t clear_bits, uint32_t lock_offset) {
  if (!ending_in_force || liveness.state == FileState::kClosed) return;
  // The node file as the host names it, and which file the liveness
  // handle has open: the ending's own open must be that one.
  dos::HostName name;
  dos::EntryInfo open;
  if (dos::ResolveDosName(internal::FullName(liveness), &name) != dos::kOk ||
      dos::Dos().InspectOpen(liveness.handle, &open) != dos::kOk) {
    return;
  }
  const int64_t timeout_ns =
      std::chrono::nanoseconds(kGiveBackLockWait).count();
  // Not armed: a signal leaves the node stale, as a kill does.
  (void)H().ArmGiveBack(name.path, open.volume, open.file, node_offset,
                        clear_bits, lock_offset, timeout_ns);
}

void DisarmNodeGiveBack() {
  if (ending_in_force) H().DisarmGiveBack();
}

int PendingTermination() { return internal::termination_signal; }

void DeferTerminationSignals() {
  Take(Signal::kTerminate, host::SignalAction::kHandle, OnTermination, true);
  Take(Signal::kHangup, host::SignalAction::kHandle, OnTermination, true);
}

void EndBySignal(int signo) {
  RunExitChain();
  (void)std::fflush(nullptr);
  H().EndBySignal(signo);
  std::abort();  // not reached: EndBySignal does not return
}

}  // namespace renvola::rtl

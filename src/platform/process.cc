/*
 * Starts child programs and waits for them, drains standard input, and wraps the host's arguments,
 * process id and text output. Both waits follow one pattern: SignalGate holds signals back, the
 * loop checks its condition, and only the sleeping call lets them in. The termination signal
 * itself is recorded by the runtime's handlers and read here through PendingTermination(), so
 * those handlers must be installed for the waits to react to it.
 */
#include "platform/process.h"

#include <utility>

#include "platform/dos/dos.h"
#include "platform/host/machine.h"
#include <renvola/platform/rtl/exit_chain.h>

namespace renvola {

namespace {

using host::HostError;
using host::Signal;
using host::SignalSet;

host::Machine& H() { return *host::CurrentMachine(); }

constexpr SignalSet kTerminationSignals = {Signal::kInterrupt,
                                           Signal::kTerminate, Signal::kHangup};

dos::DosCode StartError(HostError err) {
  switch (err) {
    case HostError::kNotFound:
    case HostError::kNotDirectory:
      return dos::kFileNotFound;
    case HostError::kAccessDenied:
    case HostError::kNotPermitted:
    case HostError::kNotExecutable:
    case HostError::kIsDirectory:
      return dos::kAccessDenied;
    case HostError::kNoMemory:
    case HostError::kWouldBlock:
      return dos::kInsufficientMemory;
    default:
      return dos::kGeneralFailure;
  }
}

// Does nothing, but has to be installed: a child's end is ignored by default and would not wake
// the sleeping wait.
void OnChild(Signal) {}

// Defers the routed termination signals (and more) for its lifetime, so a
// signal cannot slip in between looking at PendingTermination() and going
// to sleep: the sleeping calls take waiting(), which lets them in.
class SignalGate {
 public:
  explicit SignalGate(SignalSet also) {
    SignalSet gate = kTerminationSignals;
    for (int i = 0; i < host::kSignalCount; ++i) {
      if (also.Has(static_cast<Signal>(i))) gate.Add(static_cast<Signal>(i));
    }
    H().DeferSignals(gate, &previous_);
    // The mask for sleeping is what was deferred before, minus the gate's own signals. Those get
    // in during the wait even if the caller had deferred them, while other deferred signals stay
    // out.
    waiting_ = SignalSet::FromBits(previous_.bits() & ~gate.bits());
  }
  ~SignalGate() { H().SetDeferredSignals(previous_); }
  SignalGate(const SignalGate&) = delete;
  SignalGate& operator=(const SignalGate&) = delete;

  SignalSet previous() const { return previous_; }
  SignalSet waiting() const { return waiting_; }

 private:
  SignalSet previous_;
  SignalSet waiting_;
};

}  // namespace

dos::DosCode RunProgram(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& variables,
    int* exit_status, int* end_signal) {
  *end_signal = 0;
  host::SpawnRequest request;
  request.argv = argv;
  for (std::string& entry : H().Environment()) {
    bool replaced = false;
    for (const auto& [name, value] : variables) {
      // Comparing through the "=" keeps longer names apart: PATH replaces "PATH=/bin" but not
      // "PATHEXT=.COM".
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) request.environment.push_back(std::move(entry));
  }
  for (const auto& [name, value] : variables) {
    std::string entry = name;
    entry += '=';
    entry += value;
    request.environment.push_back(std::move(entry));
  }
  // The parent ignores these for itself; a program expects the default, or
  // what this process was started with.
  request.defaulted = {Signal::kPipe};
  // Asks for the state InitRuntime recorded at the start, because by now the runtime's own
  // handlers have replaced it.
  for (const auto& [s, own] :
       {std::pair{Signal::kInterrupt, rtl::ConsoleSignal::kInterrupt},
        std::pair{Signal::kQuit, rtl::ConsoleSignal::kBreak}}) {
    if (rtl::IgnoredAtStart(own)) {
      request.ignored.Add(s);
    } else {
      request.defaulted.Add(s);
    }
  }

  // Set before the spawn, so that even a child that ends at once finds the handler in place.
  // Without restart, a signal interrupts the sleeping call.
  host::SavedSignal child_before, int_before, quit_before;
  H().SetSignal(Signal::kChild, host::SignalAction::kHandle, OnChild,
                /*restart=*/false, &child_before);
  H().SetSignal(Signal::kInterrupt, host::SignalAction::kIgnore, nullptr, false,
                &int_before);
  H().SetSignal(Signal::kQuit, host::SignalAction::kIgnore, nullptr, false,
                &quit_before);

  dos::DosCode result = dos::kOk;
  {
    SignalGate gate(SignalSet{Signal::kChild});
    // The child gets the mask from before the gate; otherwise it would start with the termination
    // signals deferred.
    request.deferred = gate.previous();
    host::ProcessId pid = 0;
    if (HostError e = H().Spawn(request, &pid)) {
      result = StartError(e);
    } else {
      bool passed_on = false;
      host::ChildEnd end;
      for (;;) {
        // Polled before each sleep, so a child that has already ended is never waited for.
        const HostError e = H().PollChild(pid, &end);
        if (end.ended) break;
        if (e != HostError::kOk) {
          end = host::ChildEnd();
          result = dos::kGeneralFailure;
          break;
        }
        // The pending signal is not cleared here and shows up on every turn, hence passed_on. One
        // that was pending before the call is passed on too; a pending interrupt is not.
        const int signo = rtl::PendingTermination();
        for (const Signal s : {Signal::kTerminate, Signal::kHangup}) {
          if (signo == H().SignalNumber(s) && !passed_on) {
            (void)H().SendSignal(pid, s);  // a child already gone is reaped
            passed_on = true;
          }
        }
        H().WaitForSignal(gate.waiting());
      }
      // A child ended by signal 15 gives *end_signal 15 and *exit_status 128 + 15 = 143. On
      // failure *exit_status is left untouched.
      if (result == 0) {
        *end_signal = end.by_signal ? end.signal_number : 0;
        *exit_status = end.by_signal ? 128 + end.signal_number : end.exit_code;
      }
    }
  }
  // The gate is already gone here, so a child signal it let in on closing still met OnChild, not
  // the caller's handler.
  H().RestoreSignal(quit_before);
  H().RestoreSignal(int_before);
  H().RestoreSignal(child_before);
  return result;
}

bool WaitForInputEnd() {
  SignalGate gate(SignalSet{});
  char discard[4096];
  for (;;) {
    if (rtl::PendingTermination() != 0) return false;
    bool signalled = false;
    size_t got = 0;
    const HostError e =
        H().WaitAndRead(H().StandardInput(), gate.waiting(), discard,
                        sizeof discard, &signalled, &got);
    // Back to the top, where PendingTermination() decides whether this signal ends the wait or
    // reading resumes.
    if (signalled) continue;
    if (e == HostError::kWouldBlock) continue;
    if (e != HostError::kOk || got == 0) return true;
  }
}

uint32_t ProcessId() { return static_cast<uint32_t>(H().CurrentProcess()); }

ProgramArguments::ProgramArguments(int argc, char** argv)
    : text_(H().Arguments(argc, argv)) {
  // These point into the strings of text_, so text_ must not change afterwards, and a copied
  // object would point into the original's strings.
  for (std::string& arg : text_) pointers_.push_back(arg.data());
  pointers_.push_back(nullptr);
}

bool WriteText(StandardStream stream, std::string_view text) {
  return H().WriteAll(stream == StandardStream::kOutput ? H().StandardOutput()
                                                        : H().StandardError(),
                      text);
}

}  // namespace renvola

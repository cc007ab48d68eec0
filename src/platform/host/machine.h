// The machine half of the host: time and sleeping, signals, the standard
// streams and the terminal, child processes, the environment and memory
// figures. The runtime, the screen, the process runner, the ISAM sleep and
// the DOS services' machine facts use it.
//
// The operations themselves, with their contracts, are listed once in
// machine_ops.inc, from which this interface is made.
#ifndef RENVOLA_PLATFORM_HOST_MACHINE_H_
#define RENVOLA_PLATFORM_HOST_MACHINE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"

namespace renvola::host {

// --- Time. ---

// A broken-down local date and time.
struct CivilTime {
  int year = 1970;  // e.g. 2024
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;       // 0-60 (60: a leap second)
  int day_of_week = 4;  // 0 Sunday
};

// --- Signals. ---

enum class Signal : uint8_t {
  kInterrupt,  // Ctrl-C
  kQuit,       // Ctrl-Break / Ctrl-backslash
  kTerminate,
  kHangup,
  kPipe,   // a write to a pipe nobody reads
  kChild,  // a child process ended
  kLeaseBreak,
};
inline constexpr int kSignalCount = 7;

// A set of signals, one bit each.
class SignalSet {
 public:
  constexpr SignalSet() = default;
  constexpr SignalSet(std::initializer_list<Signal> signals) {
    for (Signal s : signals) bits_ |= Bit(s);
  }
  constexpr bool Has(Signal s) const { return (bits_ & Bit(s)) != 0; }
  constexpr void Add(Signal s) { bits_ |= Bit(s); }
  constexpr void Remove(Signal s) { bits_ &= ~Bit(s); }
  constexpr uint32_t bits() const { return bits_; }
  static constexpr SignalSet FromBits(uint32_t bits) {
    SignalSet s;
    s.bits_ = bits;
    return s;
  }

 private:
  static constexpr uint32_t Bit(Signal s) {
    return uint32_t{1} << static_cast<int>(s);
  }
  uint32_t bits_ = 0;
};

// Runs in signal context: only signal-safe calls and lock-free atomics.
using SignalHandler = void (*)(Signal);

// kEnd: the ending (Machine::HoldEnding and the calls after it): the
// process ends by the signal with its default action, after the ending's
// steps, which run in signal context and are all signal-safe.
enum class SignalAction : uint8_t { kDefault, kIgnore, kHandle, kEnd };

// What a signal did before TakeSignal changed it.
enum class PriorAction : uint8_t {
  kDefault,  // its default action
  kIgnored,
  kProgram,  // a handler of the program's own
  kLibrary,  // a handler or the ending set through this interface
};

// What a signal did before a change, for RestoreSignal.
struct SavedSignal {
  Signal signal = Signal::kInterrupt;
  int slot = -1;  // the host's record of the previous action
};

// --- Processes. ---

using ProcessId = int64_t;

struct SpawnRequest {
  // argv[0] is looked up along PATH when it holds no separator.
  std::vector<std::string> argv;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  // Signals the child starts with ignored, and with their default action;
  // every other one as starting a program leaves it (handled ones get
  // their default action, ignored ones stay ignored).
  SignalSet ignored;
  SignalSet defaulted;
  // Signals deferred in the child (normally the caller's deferred set from
  // before it began deferring for the wait).
  SignalSet deferred;
};

struct ChildEnd {
  bool ended = false;
  int exit_code = 0;  // when it exited
  bool by_signal = false;
  int signal_number = 0;  // the host's number of the signal that ended it
};

// --- The interface. ---

class Machine {
 public:
  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  virtual ~Machine() = default;

#define RENVOLA_MACHINE_OP(attributes, result, name, parameters, arguments, \
                           qualifiers)                                      \
  attributes virtual result name parameters qualifiers = 0;
#include "platform/host/machine_ops.inc"
#undef RENVOLA_MACHINE_OP
};

// The machine this process runs on. Never destroyed.
Machine* DefaultMachine();

// The machine the program's code uses: DefaultMachine().
Machine* CurrentMachine();

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_MACHINE_H_

// How the runtime sets its signals up, and the face's ending by a signal:
// the pieces the add-on face, the node identity and the screen use beside
// the public exit chain (exit_chain.h). Private to the library.
//
// In the ending (SignalMode::kFaceEnding), SIGHUP, SIGTERM, SIGINT and
// SIGQUIT end the process by that signal with its default action, in the
// signal handler itself: a claimed node is given back (AUTONODE.DAT's
// lock tried for at most kGiveBackLockWait; without it the node is left
// stale), the terminal is put back if a window was shown, and nothing else
// runs (no exit handler, no atexit handler). While the library holds
// AUTONODE.DAT's lock (an EndingHold), such a signal waits for the hold's
// end.
#ifndef RENVOLA_PLATFORM_RTL_SIGNAL_ENDING_H_
#define RENVOLA_PLATFORM_RTL_SIGNAL_ENDING_H_

#include <chrono>
#include <cstdint>

#include <renvola/platform/rtl/file_var.h>

namespace renvola::rtl {

// What the runtime does with the signals that end a program.
enum class SignalMode : uint8_t {
  // InitRuntime(false): SIGINT and SIGQUIT set the break flag that the
  // next console write acts on; SIGTERM and SIGHUP keep their action.
  kConsole,
  // InitRuntime(true): SIGINT, SIGTERM and SIGHUP also set
  // PendingTermination(); SIGQUIT sets the break flag.
  kRouted,
  // A face session by default: the four signals end the process (above).
  kFaceEnding,
  // A face session with route_termination: each of the four sets
  // PendingTermination(); a console write, Halt, a run-time error, the
  // normal end and the session's end then end the process by that signal
  // after the exit chain (SIGINT too, instead of exit code 255).
  kFaceRouted,
};

// InitRuntime with the signals set as mode says. In every mode, each of
// the four signals that was ignored when the runtime first set it, or had
// a handler of the program's own, is left as it was (IgnoredAtStart).
void InitRuntimeFor(SignalMode mode);

// In kFaceRouted, with a termination signal pending: ends the process by
// it (the exit chain runs first, if anything is left in it). Returns
// otherwise.
void EndForRoutedSignal();

// How long the ending tries for AUTONODE.DAT's lock to give a node back.
inline constexpr std::chrono::milliseconds kGiveBackLockWait{1000};

// Holds the ending off for its lifetime, or from Take() on: a signal of
// the ending noted meanwhile ends the process when the hold goes (from any
// thread; holds nest). Costs no system call.
class EndingHold {
 public:
  explicit EndingHold(bool take = true);
  ~EndingHold();
  EndingHold(const EndingHold&) = delete;
  EndingHold& operator=(const EndingHold&) = delete;

  void Take();

 private:
  bool held_ = false;
};

// In kFaceEnding: the ending gives back the node whose liveness byte
// `liveness` (open on the node file) holds: under an exclusive lock of
// byte lock_offset it clears clear_bits of byte node_offset. Elsewhere,
// or when the node file cannot be opened again as the same file, it does
// nothing (the node would then be left stale by the signal).
void ArmNodeGiveBack(const FileVar& liveness, uint32_t node_offset,
                     uint8_t clear_bits, uint32_t lock_offset);
// The node is no longer the ending's to give back. Call it while holding
// AUTONODE.DAT's lock (or after the node's byte can no longer be ours).
void DisarmNodeGiveBack();

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_SIGNAL_ENDING_H_

// The exit chain, program end and run-time errors.
//
// Handlers run newest first on every end of the program: the normal end,
// Halt, a run-time error, Ctrl-C and the termination signals that a host
// program chooses to route here. Each handler runs once; a handler may add
// handlers, which run after it (before the older ones). A handler that
// itself calls Halt or RunError does not start the chain over: the rest of
// the chain runs and the program ends with the newer code.
//
// Halt, RunError and the signals end the program through _exit after the
// chain, so nothing depends on the order of static destructors; stdio
// streams are flushed first. A return from main or std::exit runs the chain
// from an atexit handler that InitRuntime registers: after the handlers a
// program registers later, before any object of the library is destroyed
// (all of them are built by then); the process then ends normally, so the
// program's other atexit handlers and static destructors run as well.
//
// A child of fork() that starts no other program (exec) begins with an
// empty chain: the handlers its parent linked are the parent's and never
// run in it (no node of the parent's is given back, no screen restored),
// while handlers the child links after the fork run at its end as usual.
#ifndef RENVOLA_PLATFORM_RTL_EXIT_CHAIN_H_
#define RENVOLA_PLATFORM_RTL_EXIT_CHAIN_H_

#include <cstdint>
#include <functional>
#include <string>

#pragma GCC visibility push(default)

namespace renvola::rtl {

// Links handler in front of the chain. An empty handler is skipped.
void PushExitHandler(std::function<void()> handler);
// Runs the whole chain now (newest first) and empties it.
void RunExitChain();

// A program's exit code, a type of its own so that a DOS or runtime error
// code is not handed to Halt by mistake; any other status is a static_cast
// away. A code reads as its number.
enum ExitCode : uint8_t {
  kExitSuccess = 0,
  kExitFailure = 1,
};

// Ends the program: runs the exit chain, flushes and closes the standard
// files, exits with code.
[[noreturn]] void Halt(ExitCode code);
// Ends the program as Halt does, with an exit status as wide as the host's
// (a child's status passed on: all 32 bits on Windows, 8 elsewhere).
[[noreturn]] void HaltWithStatus(int status);
// Ends the program with a run-time error: runs the exit chain, then writes
// "Runtime error <code> at 0000:0000." and CR LF to standard error and exits
// with code. The address is always 0000:0000: there is no code segment to
// name on the host, and a fixed text keeps reports comparable.
[[noreturn]] void RunError(uint16_t code);
// The report RunError writes, without its line end.
std::string RunErrorText(uint16_t code);

// Makes sure the standard streams are open before any file is (a closed
// one gets the null device), once per process; later calls only answer.
// Returns the streams that were closed at the start, a bit each: 1 input,
// kStandardOutputBit output, 4 error. InitRuntime calls it first; a
// program that must write before InitRuntime (a usage text) calls it
// itself.
inline constexpr uint8_t kStandardOutputBit = 2;  // standard output's bit
uint8_t OpenStandardStreams();
// Standard output was closed when the program started: its lines can
// reach nobody, and the console treats every write to it as failed.
bool StandardOutputClosedAtStart();

// Runtime start-up: the standard streams, standard output, Ctrl-C
// handling, and the atexit handler that runs the exit chain at a normal end
// (registered by the first call only). Called first in main; a later call
// installs the signal handlers of its own argument in their place.
//
// SIGPIPE is ignored, so a write to a closed pipe fails with an error the
// console turns into run-time error 101. SIGINT (Ctrl-C) and SIGQUIT (the
// host's Ctrl-Break) only set a flag that the next console write acts on
// (console.h).
//
// With route_termination true (host programs that must release what they
// hold while they wait on something other than the console), SIGTERM,
// SIGHUP and SIGINT also set PendingTermination(). The handlers are then
// installed without SA_RESTART: a blocking read or wait in progress when
// such a signal arrives fails with EINTR, so the program gets to look at
// PendingTermination() and end through Halt. The DOS services restart
// their own calls after EINTR, so only the program's own waits (poll,
// sigsuspend, a read of its own) see it. Otherwise the handlers restart
// interrupted calls.
//
// A signal that was ignored when the runtime first set it stays ignored,
// and one with a handler of the program's own, installed before, keeps
// that handler: neither sets a flag then (IgnoredAtStart).
void InitRuntime(bool route_termination = false);

// The console's own signals: Ctrl-C, and Ctrl-Break (the host's quit key).
enum class ConsoleSignal : uint8_t { kInterrupt, kBreak };

// Whether signal was ignored when the program started (as a shell starts
// background jobs), as the runtime found it when it first set the signal:
// child programs get that disposition back. A signal ignored then stays
// ignored (the runtime puts no handler of its own in its place), and so
// does one with a handler of the program's own, installed before.
bool IgnoredAtStart(ConsoleSignal signal);
// The same for any of SIGHUP, SIGTERM, SIGINT and SIGQUIT, by the host's
// number (a face session sets all four at its start); false for another.
bool IgnoredAtStart(int signo);

// The host's number of the first termination signal received since InitRuntime(
// true) or DeferTerminationSignals(), or 0. Async-signal-safe to read;
// never cleared.
int PendingTermination();

// For a program that must finish the step it is in before it may end
// (after InitRuntime(false)): SIGTERM and SIGHUP no longer end the program
// at once but are noted for PendingTermination(), and interrupted calls
// restart. The program ends for them through EndBySignal (console.h:
// EndIfInterrupted) at a point of its choosing.
void DeferTerminationSignals();

// Runs the exit chain, then ends the process by signo with its default
// action, so that the parent sees the signal (a shell shows 128 + signo).
[[noreturn]] void EndBySignal(int signo);

}  // namespace renvola::rtl

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_RTL_EXIT_CHAIN_H_

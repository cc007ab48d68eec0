// The exit chain, program end and run-time errors.
//
// Handlers run newest first on every end of the program: the normal end,
// Halt, a run-time error, Ctrl-C and the termination signals that a host
// program chooses to route here. Each handler runs once; a handler may add
// handlers, which run after it.
#ifndef RENVOLA_PLATFORM_RTL_EXIT_CHAIN_H_
#define RENVOLA_PLATFORM_RTL_EXIT_CHAIN_H_

#include <cstdint>
#include <functional>

namespace renvola::rtl {

// Links handler in front of the chain.
void PushExitHandler(std::function<void()> handler);
// Runs the whole chain now (newest first) and empties it.
void RunExitChain();

// Ends the program: runs the exit chain, flushes and closes the standard
// files, exits with code.
[[noreturn]] void Halt(int code);
// Ends the program with a run-time error: runs the exit chain, then writes
// "Runtime error <code> at <segment>:<offset>." to standard error and exits
// with code.
[[noreturn]] void RunError(uint16_t code);

// Runtime start-up: heap, standard output, Ctrl-C handling. Called first in
// main. Also routes SIGTERM and SIGHUP to Halt when route_termination is
// true (host programs that must release what they hold).
void InitRuntime(bool route_termination = false);

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_EXIT_CHAIN_H_

// Every unit's start-up, in the documented order: one list that the
// programs, the add-ons and the test programs call instead of spelling the
// order out. Each step is finished before the next; nothing depends on the
// order of static initialisation.
//
// The library is single-threaded: call it from any one thread. Its waits
// end after the same time on every thread, and interrupt no other thread.
#ifndef RENVOLA_MULTINODE_START_UP_H_
#define RENVOLA_MULTINODE_START_UP_H_

#pragma GCC visibility push(default)

namespace renvola {

// The units after the runtime, in this order: the case table, multitasker
// detection, the screen, the ISAM library, the retry policy (which sets the
// support library's retry step), the node identity (which sets the error
// log's node number) and the error log. The node identity's exit handler is
// linked after the screen's, so at every end the node is given back before
// the terminal is restored.
// REQUIRES: rtl::InitRuntime has run.
void StartUnits();

// The whole start-up: rtl::InitRuntime(route_termination), then
// StartUnits(). A program that must act between the two (answer --help,
// defer the termination signals) calls them itself.
void StartUp(bool route_termination = false);

// True once StartUnits (or StartUp) has run in this process.
[[nodiscard]] bool StartUpDone();

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_MULTINODE_START_UP_H_

// Multitasker detection and the idle delay.
//
// DetectMultitasker finds out once, at start-up, whether the program runs
// under DESQview, Windows or OS/2; GiveTimeSlice hands the rest of the
// current time slice to it; IdleDelay waits on the BIOS tick counter while
// giving up time slices. Every interrupt and every tick read goes through
// the library's DOS services, so tests can answer them.
#ifndef RENVOLA_MULTINODE_MULTITASKER_H_
#define RENVOLA_MULTINODE_MULTITASKER_H_

#include <cstdint>

#pragma GCC visibility push(default)

namespace renvola {

// Set by DetectMultitasker; more than one may be true.
extern bool DesqviewPresent;
extern bool WindowsPresent;
extern bool Os2Present;
// When no multitasker was found, GiveTimeSlice issues the DOS idle
// interrupt (28h). false; nothing in this program changes it.
extern bool UseDosIdle;

// Sets the three flags from the DESQview check (21h AX=2B01h), the Windows
// checks (2Fh AX=1600h, then AX=4680h) and the DOS version (21h AH=30h,
// major 20 for OS/2), in that order. The multitasker unit's start-up
// calls it once.
void DetectMultitasker();
// Gives the rest of the time slice to the first multitasker found
// (DESQview 15h AX=1000h, Windows 2Fh AX=1680h, the OS/2 idle request),
// or issues 28h when UseDosIdle is set; otherwise does nothing.
void GiveTimeSlice();
// Returns after ms milliseconds measured on the tick counter: at the
// (ms / 55 + 1)-th tick after the call, one tick later when the counter
// passes midnight meanwhile. Gives up the time slice on every pass before
// the last tick; below 55 ms it only polls.
// REQUIRES: 0 <= ms <= 3604479.
void IdleDelay(int32_t ms);

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_MULTINODE_MULTITASKER_H_

// Multitasker detection and the idle delay.
//
// DetectMultitasker finds out once, at start-up, whether the program runs
// under DESQview, Windows or OS/2; GiveTimeSlice hands the rest of the
// current time slice to it; IdleDelay waits on the BIOS tick counter while
// giving up time slices.
#ifndef RENVOLA_MULTINODE_MULTITASKER_H_
#define RENVOLA_MULTINODE_MULTITASKER_H_

#include <cstdint>

namespace renvola {

extern bool DesqviewPresent;
extern bool WindowsPresent;
extern bool Os2Present;
extern bool UseDosIdle;  // false

void DetectMultitasker();
void GiveTimeSlice();
// Returns after ms milliseconds measured on the tick counter.
// REQUIRES: 0 <= ms <= 3604479.
void IdleDelay(int32_t ms);

}  // namespace renvola

#endif  // RENVOLA_MULTINODE_MULTITASKER_H_

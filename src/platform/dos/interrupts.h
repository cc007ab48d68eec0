// The host's answers to the machine-level services of the DOS seam: software
// interrupts (the multitasker checks, DOS version, time-slice releases), the
// OS/2 idle request and the BIOS tick counter. The host implementation of
// DosServices forwards to these.
//
// The host is no multitasker in the DOS sense: the checks answer "absent"
// the way plain DOS does, and every time-slice release gives the processor
// to the host's other processes for a moment.
#ifndef RENVOLA_PLATFORM_DOS_INTERRUPTS_H_
#define RENVOLA_PLATFORM_DOS_INTERRUPTS_H_

#include <cstdint>

#include "platform/dos/dos.h"

namespace renvola::dos {

// Services known to the host:
//   21h AH=2Bh (set date): refused with AL = FFh; the host's clock is never
//       set, so the DESQview check finds no DESQview.
//   21h AH=30h (DOS version): AX = HostDos()->Version(), BX = CX = 0.
//   2Fh AX=1600h and AX=4680h (Windows checks): registers unchanged, which
//       reads as "no Windows" (AL = 00h; AX nonzero).
//   15h AX=1000h, 2Fh AX=1680h, 28h (time-slice releases and DOS idle):
//       registers unchanged; the caller sleeps about a millisecond.
// Any other interrupt or function leaves the registers unchanged and does
// nothing.
void HostInterrupt(uint8_t intno, Registers* regs);
// The OS/2 idle request: sleeps about a millisecond.
void HostOs2Idle(Registers* regs);
// 55 ms ticks since local midnight, 0 to 1,573,039 (1,573,040 a day,
// reset at midnight).
//
// Reading costs no processor time to speak of: the first two reads of a
// tick return at once (a caller taking a starting point and checking it
// once never waits), and a further read within the same tick sleeps until
// the next tick begins and returns that one. A caller polling the counter
// (IdleDelay) therefore sleeps instead of spinning and still sees every
// tick, each as soon as it begins.
uint32_t HostTickCount();
// The tick that begins at or before the given time of day, in microseconds
// since midnight; times past the end of the day give the day's last tick.
uint32_t TickAtTimeOfDay(int64_t microseconds);

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_INTERRUPTS_H_

// The host's answers to the machine-level services of the DOS seam: software
// interrupts (the multitasker checks, DOS version, time-slice releases), the
// OS/2 idle request and the BIOS tick counter. The host implementation of
// DosServices forwards to these.
#ifndef RENVOLA_PLATFORM_DOS_HOST_MACHINE_H_
#define RENVOLA_PLATFORM_DOS_HOST_MACHINE_H_

#include <cstdint>

#include "platform/dos/dos.h"

namespace renvola::dos {

void HostInterrupt(uint8_t intno, Registers* regs);
void HostOs2Idle(Registers* regs);
// 55 ms ticks since local midnight, 0 to 1,573,039.
uint32_t HostTickCount();

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_HOST_MACHINE_H_

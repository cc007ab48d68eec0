#include <renvola/multinode/multitasker.h>

#include "platform/dos/dos.h"

namespace renvola {

bool DesqviewPresent = false;
bool WindowsPresent = false;
bool Os2Present = false;
bool UseDosIdle = false;

namespace {

// Ticks in a BIOS day less one: a difference that went negative at the
// midnight reset is brought back into the day with this.
constexpr int32_t kMidnightCorrection = 0x1800AF;

}  // namespace

void DetectMultitasker() {
  dos::Registers r;
  // DESQview answers the set-date call with the invalid date "DESQ"; DOS
  // itself rejects it with AL = FFh.
  r.ax = 0x2B01;
  r.cx = 0x4445;
  r.dx = 0x5351;
  r.es = 0x00B0;
  r.di = 0x0000;
  dos::Dos().Interrupt(0x21, &r);
  DesqviewPresent = r.al() != 0xFF;

  // Windows enhanced mode: AL is its major version; 00h and 80h mean none.
  r = dos::Registers();
  r.ax = 0x1600;
  dos::Dos().Interrupt(0x2F, &r);
  WindowsPresent = r.al() != 0x00 && r.al() != 0x80;
  if (!WindowsPresent) {
    // Windows in real or standard mode clears AX.
    r = dos::Registers();
    r.ax = 0x4680;
    dos::Dos().Interrupt(0x2F, &r);
    WindowsPresent = r.ax == 0x0000;
  }

  // An OS/2 DOS session reports major version 20.
  r = dos::Registers();
  r.ax = 0x3000;
  dos::Dos().Interrupt(0x21, &r);
  Os2Present = r.al() == 20;
}

void GiveTimeSlice() {
  dos::Registers r;
  if (DesqviewPresent) {
    r.ax = 0x1000;
    dos::Dos().Interrupt(0x15, &r);
  } else if (WindowsPresent) {
    r.ax = 0x1680;
    dos::Dos().Interrupt(0x2F, &r);
  } else if (Os2Present) {
    r.dx = 0;
    r.ax = 0x0037;
    dos::Dos().Os2Idle(&r);
  } else if (UseDosIdle) {
    dos::Dos().Interrupt(0x28, &r);
  }
}

void IdleDelay(int32_t ms) {
  const uint32_t start = dos::Dos().TickCount();
  const uint16_t ticks = static_cast<uint16_t>(ms / 55);
  for (;;) {
    int32_t elapsed = static_cast<int32_t>(dos::Dos().TickCount() - start);
    if (elapsed < 0) elapsed += kMidnightCorrection;
    if (ticks > elapsed) GiveTimeSlice();
    if (elapsed > ticks) return;
  }
}

}  // namespace renvola

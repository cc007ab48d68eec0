#include "platform/dos/interrupts.h"

#include <atomic>

#include "platform/host/machine.h"

namespace renvola::dos {

namespace {

constexpr int64_t kTicksPerDay = 1573040;
constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000 * 1000;

// Sleeps for the given time, resuming after a signal.
void SleepFor(int64_t nanoseconds) {
  host::CurrentMachine()->Sleep(nanoseconds);
}

// Gives the processor away for about one millisecond: long enough that a
// loop of releases costs next to nothing, short enough to be unnoticeable.
void ReleaseTimeSlice() { SleepFor(1000 * 1000); }

// Microseconds since local midnight, by the wall clock.
int64_t MicrosecondsOfDay() {
  host::Machine& h = *host::CurrentMachine();
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  h.WallClock(&seconds, &nanoseconds);
  host::CivilTime local;
  (void)h.ToLocal(seconds, &local);
  const int64_t second_of_day =
      local.hour * 3600LL + local.minute * 60LL + local.second;
  return second_of_day * 1000000 + nanoseconds / 1000;
}

// The first microsecond of the day at which tick has begun.
int64_t TickStart(int64_t tick) {
  return (tick * kMicrosecondsPerDay + kTicksPerDay - 1) / kTicksPerDay;
}

constexpr uint32_t kNoTick = 0xFFFFFFFF;
// Reads of one tick that return at once; the next read of that tick waits.
constexpr int kImmediateRepeats = 1;
std::atomic<uint32_t> last_tick{kNoTick};
std::atomic<int> repeats{0};

}  // namespace

uint32_t TickAtTimeOfDay(int64_t microseconds) {
  if (microseconds < 0) return 0;
  const int64_t tick = microseconds * kTicksPerDay / kMicrosecondsPerDay;
  return static_cast<uint32_t>(tick < kTicksPerDay ? tick : kTicksPerDay - 1);
}

uint32_t HostTickCount() {
  int64_t now = MicrosecondsOfDay();
  uint32_t tick = TickAtTimeOfDay(now);
  if (tick != last_tick.load()) {
    repeats.store(0);
  } else if (repeats.fetch_add(1) >= kImmediateRepeats) {
    // Polled again within the tick: sleep to its end. A few rounds at
    // most, in case the wall clock is set back meanwhile.
    for (int round = 0; round < 3 && tick == last_tick.load(); ++round) {
      const int64_t next =
          tick + 1 < kTicksPerDay ? TickStart(tick + 1) : kMicrosecondsPerDay;
      SleepFor((next - now) * 1000 + 1000);  // 1 us in, to be inside it
      now = MicrosecondsOfDay();
      tick = TickAtTimeOfDay(now);
    }
    repeats.store(0);
  }
  last_tick.store(tick);
  return tick;
}

void HostInterrupt(uint8_t intno, Registers* regs) {
  switch (intno) {
    case 0x21:
      if (regs->ah() == 0x2B) {
        regs->ax = (regs->ax & 0xFF00) | 0xFF;
      } else if (regs->ah() == 0x30) {
        regs->ax = HostDos()->Version();
        regs->bx = 0;
        regs->cx = 0;
      }
      break;
    case 0x15:
      if (regs->ax == 0x1000) ReleaseTimeSlice();
      break;
    case 0x2F:
      if (regs->ax == 0x1680) ReleaseTimeSlice();
      break;
    case 0x28:
      ReleaseTimeSlice();
      break;
    default:
      break;
  }
}

void HostOs2Idle(Registers*) { ReleaseTimeSlice(); }

}  // namespace renvola::dos

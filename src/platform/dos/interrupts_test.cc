#include "platform/dos/interrupts.h"

#include <time.h>

#include <cstdint>

#include "gtest/gtest.h"

namespace renvola::dos {
namespace {

constexpr uint32_t kTicksPerDay = 1573040;

Registers With(uint16_t ax, uint16_t bx = 0x1111, uint16_t cx = 0x2222,
               uint16_t dx = 0x3333) {
  Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.es = 0x00B0;
  return r;
}

bool Same(const Registers& a, const Registers& b) {
  return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx &&
         a.si == b.si && a.di == b.di && a.ds == b.ds && a.es == b.es &&
         a.flags == b.flags;
}

TEST(HostMachineTest, DetectionCallsFindNoMultitasker) {
  Registers desqview = With(0x2B01, 0, 0x4445, 0x5351);
  HostInterrupt(0x21, &desqview);
  EXPECT_EQ(desqview.al(), 0xFF);

  Registers enhanced = With(0x1600);
  HostInterrupt(0x2F, &enhanced);
  EXPECT_EQ(enhanced.al(), 0x00);

  Registers standard = With(0x4680);
  HostInterrupt(0x2F, &standard);
  EXPECT_NE(standard.ax, 0x0000);

  Registers version = With(0x3000);
  HostInterrupt(0x21, &version);
  EXPECT_EQ(version.ax, HostDos()->Version());
  EXPECT_NE(version.al(), 20) << "no OS/2 DOS session";
  EXPECT_GE(version.al(), 3);
}

TEST(HostMachineTest, OtherCallsHaveNoEffect) {
  // Time-slice releases and idle calls only give the processor away;
  // unknown services (including DOS's "end program") do nothing at all.
  const struct {
    uint8_t intno;
    uint16_t ax;
  } calls[] = {{0x15, 0x1000}, {0x2F, 0x1680}, {0x28, 0x0000},
               {0x21, 0x4C00}, {0x21, 0x0900}, {0x10, 0x0003},
               {0x16, 0x0000}, {0x2F, 0x1234}, {0x33, 0x0000}};
  for (const auto& call : calls) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << int{call.intno} << " " << call.ax);
    Registers r = With(call.ax);
    const Registers before = r;
    HostInterrupt(call.intno, &r);
    EXPECT_TRUE(Same(r, before));
  }
  Registers os2 = With(0x0037, 0, 0, 0);
  const Registers before = os2;
  HostOs2Idle(&os2);
  EXPECT_TRUE(Same(os2, before));
}

TEST(HostMachineTest, TicksOfTheDay) {
  const struct {
    int64_t microseconds;
    uint32_t tick;
  } cases[] = {
      {0, 0},
      {54925, 0},  // one tick is 54,925.4 us
      {54926, 1},
      {43200000000, 786520},  // noon: half the day's ticks
      {86399999999, kTicksPerDay - 1},
      {86400999999, kTicksPerDay - 1},  // a leap second stays in the day
      {-1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TickAtTimeOfDay(c.microseconds), c.tick) << c.microseconds;
  }
}

int64_t LocalMicrosecondsOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  return (local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec) *
             1000000 +
         now.tv_nsec / 1000;
}

TEST(HostMachineTest, TickCountFollowsTheLocalClockTickByTick) {
  const uint32_t low = TickAtTimeOfDay(LocalMicrosecondsOfDay());
  const uint32_t first = HostTickCount();
  const uint32_t high = TickAtTimeOfDay(LocalMicrosecondsOfDay());
  EXPECT_LT(first, kTicksPerDay);
  if (low <= high) {  // not across midnight
    EXPECT_LE(low, first);
    EXPECT_LE(first, high);
  }
  // Reads in a row return one tick at most twice: the third waits for the
  // next tick. (A loaded machine may oversleep into a later one.)
  uint32_t reads[6] = {first};
  for (int i = 1; i < 6; ++i) reads[i] = HostTickCount();
  for (int i = 0; i + 2 < 6; ++i) {
    EXPECT_FALSE(reads[i] == reads[i + 1] && reads[i + 1] == reads[i + 2])
        << "reads " << i << " to " << i + 2 << " all " << reads[i];
  }
  const uint32_t advance = (reads[5] + kTicksPerDay - first) % kTicksPerDay;
  EXPECT_GE(advance, 2u);
  EXPECT_LE(advance, 40u);
}

}  // namespace
}  // namespace renvola::dos

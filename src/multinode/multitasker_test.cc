#include <renvola/multinode/multitasker.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"

namespace renvola {
namespace {

constexpr uint32_t kTicksPerDay = 1573040;
constexpr uint8_t kOs2IdleCall = 0xFF;  // marks Os2Idle in the call list

struct Call {
  uint8_t intno;
  dos::Registers regs;  // as passed in
};

// A machine with a chosen multitasker and a tick counter that moves on by
// one every reads_per_tick reads, so nothing here sleeps.
class FakeMachine : public dos::DosWrapper {
 public:
  FakeMachine() : dos::DosWrapper(dos::HostDos()) {}

  void Interrupt(uint8_t intno, dos::Registers* regs) override {
    calls.push_back({intno, *regs});
    if (intno == 0x21 && regs->ax == 0x2B01) {
      regs->ax = desqview ? 0x2B00 : 0x2BFF;
    } else if (intno == 0x2F && regs->ax == 0x1600) {
      regs->ax = 0x1600 | windows_enhanced_al;
    } else if (intno == 0x2F && regs->ax == 0x4680) {
      if (windows_standard) regs->ax = 0;
    } else if (intno == 0x21 && regs->ah() == 0x30) {
      regs->ax = version;
    }
  }
  void Os2Idle(dos::Registers* regs) override {
    calls.push_back({kOs2IdleCall, *regs});
  }
  uint32_t TickCount() override {
    if (++reads > kReadLimit) {
      // IdleDelay would wait for ever: fail, and end its wait.
      if (reads == kReadLimit + 1) ADD_FAILURE() << "IdleDelay does not end";
      return (tick + 100000) % kTicksPerDay;
    }
    const uint32_t now = tick;
    last_read = now;
    if (reads % reads_per_tick == 0) tick = (tick + 1) % kTicksPerDay;
    return now;
  }

  // Time-slice releases made (any of the four kinds).
  int Releases() const {
    int n = 0;
    for (const Call& c : calls) {
      n += (c.intno == 0x15 || c.intno == 0x28 || c.intno == kOs2IdleCall ||
            (c.intno == 0x2F && c.regs.ax == 0x1680));
    }
    return n;
  }

  static constexpr int kReadLimit = 1000000;
  bool desqview = false;
  uint8_t windows_enhanced_al = 0x00;
  bool windows_standard = false;
  uint16_t version = 0x1606;  // 6.22
  std::vector<Call> calls;
  uint32_t tick = 1000;
  int reads_per_tick = 1;
  int reads = 0;
  uint32_t last_read = 0;
};

class MultitaskerTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = dos::SetDos(&machine_); }
  void TearDown() override {
    dos::SetDos(previous_);
    DesqviewPresent = WindowsPresent = Os2Present = UseDosIdle = false;
  }
  FakeMachine machine_;

 private:
  dos::DosServices* previous_ = nullptr;
};

TEST_F(MultitaskerTest, DetectionAsksInOrderAndReadsTheAnswers) {
  struct Case {
    const char* name;
    bool desqview;
    uint8_t windows_al;
    bool windows_standard;
    uint16_t version;
    bool want_desqview, want_windows, want_os2;
  };
  const Case cases[] = {
      {"plain DOS", false, 0x00, false, 0x1606, false, false, false},
      {"DESQview", true, 0x00, false, 0x1606, true, false, false},
      {"Windows enhanced", false, 0x03, false, 0x1606, false, true, false},
      {"Windows/386 2.x", false, 0xFF, false, 0x1606, false, true, false},
      {"AL 80h is no Windows", false, 0x80, false, 0x1606, false, false, false},
      {"Windows standard", false, 0x80, true, 0x1606, false, true, false},
      {"OS/2 2.x", false, 0x00, false, 0x1414, false, false, true},
      {"OS/2 minor only", false, 0x00, false, 0x1400, false, false, false},
      {"DESQview under Windows", true, 0x03, false, 0x1606, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.calls.clear();
    machine_.desqview = c.desqview;
    machine_.windows_enhanced_al = c.windows_al;
    machine_.windows_standard = c.windows_standard;
    machine_.version = c.version;
    DetectMultitasker();
    EXPECT_EQ(DesqviewPresent, c.want_desqview);
    EXPECT_EQ(WindowsPresent, c.want_windows);
    EXPECT_EQ(Os2Present, c.want_os2);

    const bool asks_standard = c.windows_al == 0x00 || c.windows_al == 0x80;
    ASSERT_EQ(machine_.calls.size(), asks_standard ? 4u : 3u);
    const dos::Registers& dv = machine_.calls[0].regs;
    EXPECT_EQ(machine_.calls[0].intno, 0x21);
    EXPECT_EQ(dv.ax, 0x2B01);
    EXPECT_EQ(dv.cx, 0x4445);
    EXPECT_EQ(dv.dx, 0x5351);
    EXPECT_EQ(dv.es, 0x00B0);
    EXPECT_EQ(dv.di, 0x0000);
    EXPECT_EQ(machine_.calls[1].intno, 0x2F);
    EXPECT_EQ(machine_.calls[1].regs.ax, 0x1600);
    if (asks_standard) {
      EXPECT_EQ(machine_.calls[2].intno, 0x2F);
      EXPECT_EQ(machine_.calls[2].regs.ax, 0x4680);
    }
    EXPECT_EQ(machine_.calls.back().intno, 0x21);
    EXPECT_EQ(machine_.calls.back().regs.ah(), 0x30);
  }
}

TEST_F(MultitaskerTest, GiveTimeSliceUsesTheFirstMultitaskerFound) {
  struct Case {
    const char* name;
    bool desqview, windows, os2, dos_idle;
    int intno;  // -1: no call
    uint16_t ax;
  };
  const Case cases[] = {
      {"DESQview", true, false, false, false, 0x15, 0x1000},
      {"DESQview and Windows", true, true, true, true, 0x15, 0x1000},
      {"Windows", false, true, false, false, 0x2F, 0x1680},
      {"Windows and OS/2", false, true, true, false, 0x2F, 0x1680},
      {"OS/2", false, false, true, true, kOs2IdleCall, 0x0037},
      {"DOS idle", false, false, false, true, 0x28, 0},
      {"none", false, false, false, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.calls.clear();
    DesqviewPresent = c.desqview;
    WindowsPresent = c.windows;
    Os2Present = c.os2;
    UseDosIdle = c.dos_idle;
    GiveTimeSlice();
    if (c.intno < 0) {
      EXPECT_TRUE(machine_.calls.empty());
      continue;
    }
    ASSERT_EQ(machine_.calls.size(), 1u);
    EXPECT_EQ(machine_.calls[0].intno, c.intno);
    if (c.intno != 0x28) {
      EXPECT_EQ(machine_.calls[0].regs.ax, c.ax);
    }
    if (c.intno == kOs2IdleCall) {
      EXPECT_EQ(machine_.calls[0].regs.dx, 0);
    }
  }
}

// With the counter moving on at every read, the wait ends at the read that
// shows the (ticks + 1)-th tick after the start; every pass before the one
// showing `ticks` gives up the time slice.
TEST_F(MultitaskerTest, IdleDelayWaitsForTicksPlusOne) {
  struct Case {
    int32_t ms;
    uint32_t ticks;
  };
  const Case cases[] = {{0, 0},   {54, 0},   {55, 1},
                        {500, 9}, {599, 10}, {3604479, 65535}};
  DesqviewPresent = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    machine_.calls.clear();
    machine_.reads = 0;
    machine_.tick = 5000;
    IdleDelay(c.ms);
    EXPECT_EQ(machine_.last_read, 5000 + c.ticks + 1);
    EXPECT_EQ(machine_.reads, static_cast<int>(c.ticks) + 2);
    EXPECT_EQ(machine_.Releases(), c.ticks > 0 ? int(c.ticks) - 1 : 0);
  }
}

TEST_F(MultitaskerTest, IdleDelaySpinsWithoutReleaseInItsLastTick) {
  // Three reads per tick: 110 ms is 2 ticks; the reads at elapsed 0 and 1
  // release (5 of them), the three at elapsed 2 spin, then tick 3 ends it.
  DesqviewPresent = true;
  machine_.reads_per_tick = 3;
  IdleDelay(110);
  EXPECT_EQ(machine_.reads, 10);
  EXPECT_EQ(machine_.Releases(), 5);

  // Below one tick nothing is released at all.
  machine_.calls.clear();
  IdleDelay(54);
  EXPECT_EQ(machine_.Releases(), 0);
}

TEST_F(MultitaskerTest, IdleDelayUnderNoMultitaskerMakesNoInterruptCall) {
  IdleDelay(599);
  EXPECT_TRUE(machine_.calls.empty());
  EXPECT_EQ(machine_.reads, 12);
}

TEST_F(MultitaskerTest, IdleDelayAcrossMidnightEndsOneTickLater) {
  // 500 ms is 9 ticks: 11 reads at any other time of day, 12 when the
  // counter passes midnight, whatever tick of the wait it passes in.
  for (uint32_t start : {kTicksPerDay - 1, kTicksPerDay - 5, kTicksPerDay - 9,
                         kTicksPerDay - 10}) {
    SCOPED_TRACE(start);
    machine_.reads = 0;
    machine_.tick = start;
    IdleDelay(500);
    EXPECT_EQ(machine_.reads, 12);
    EXPECT_EQ(machine_.last_read, (start + 11) % kTicksPerDay);
  }
  // A wait ending just before midnight is not lengthened.
  machine_.reads = 0;
  machine_.tick = kTicksPerDay - 11;
  IdleDelay(500);
  EXPECT_EQ(machine_.reads, 11);
  EXPECT_EQ(machine_.last_read, kTicksPerDay - 1);
}

TEST(MultitaskerHostTest, HostReportsNoMultitasker) {
  dos::DosServices* previous = dos::SetDos(nullptr);
  DetectMultitasker();
  dos::SetDos(previous);
  EXPECT_FALSE(DesqviewPresent);
  EXPECT_FALSE(WindowsPresent);
  EXPECT_FALSE(Os2Present);
}

}  // namespace
}  // namespace renvola

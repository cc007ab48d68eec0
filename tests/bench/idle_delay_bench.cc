// What a waiting program costs the machine: runs IdleDelay(2000) on the
// host's tick counter and compares the processor time it used with the
// wall time it took, once as the program runs (no multitasker found) and
// once with the DOS idle call switched on. Fails (exit status 1) when the
// processor time reaches 5% of the wall time in either.
//
//   build/idle_delay_bench [MILLISECONDS]
//
// Processor time is std::clock(): user and system time of the whole
// process, as getrusage(RUSAGE_SELF) reports it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/dos/dos.h"
#include <renvola/multinode/multitasker.h>

namespace {

// Counts the calls IdleDelay makes and passes them on to the host.
class CountingMachine : public renvola::dos::DosWrapper {
 public:
  CountingMachine() : DosWrapper(renvola::dos::HostDos()) {}
  void Interrupt(uint8_t intno, renvola::dos::Registers* regs) override {
    ++interrupts;
    DosWrapper::Interrupt(intno, regs);
  }
  uint32_t TickCount() override {
    ++tick_reads;
    return DosWrapper::TickCount();
  }
  long interrupts = 0;
  long tick_reads = 0;
};

// Runs one wait; returns the processor time as a share of the wall time.
double Measure(const char* label, int32_t ms, CountingMachine& machine) {
  machine.interrupts = machine.tick_reads = 0;
  const auto wall_start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  renvola::IdleDelay(ms);
  const std::clock_t cpu_end = std::clock();
  const auto wall_end = std::chrono::steady_clock::now();
  const double wall =
      std::chrono::duration<double, std::milli>(wall_end - wall_start).count();
  const double cpu =
      1000.0 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC;
  const double share = wall > 0 ? 100.0 * cpu / wall : 0;
  std::printf(
      "%-22s wall %8.1f ms  cpu %7.2f ms  %5.2f%%  tick reads %6ld"
      "  interrupts %6ld\n",
      label, wall, cpu, share, machine.tick_reads, machine.interrupts);
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t ms = argc > 1 ? std::atoi(argv[1]) : 2000;
  CountingMachine machine;
  renvola::dos::SetDos(&machine);
  renvola::DetectMultitasker();
  std::printf("IdleDelay(%d) on the host (DESQview %d, Windows %d, OS/2 %d)\n",
              ms, renvola::DesqviewPresent, renvola::WindowsPresent,
              renvola::Os2Present);

  double worst = Measure("no multitasker", ms, machine);
  renvola::UseDosIdle = true;
  const double idle = Measure("DOS idle (int 28h)", ms, machine);
  renvola::UseDosIdle = false;
  if (idle > worst) worst = idle;

  renvola::dos::SetDos(nullptr);
  const bool ok = worst < 5.0;
  std::printf("%s: processor time %.2f%% of wall time (limit 5%%)\n",
              ok ? "PASS" : "FAIL", worst);
  return ok ? 0 : 1;
}

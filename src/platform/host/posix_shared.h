// What the POSIX machine (posix_machine.cc) and the Linux file system
// (linux_file_system.cc) share: the errno translation, the restart of
// interrupted calls, the clock, and the process-wide signal state that both
// halves touch: the signal table, SIGIO while a lease is held (the file
// system sets it, a child started by the machine gets its default back) and
// the lock wait's timer with its reserved signal.
//
// Portable POSIX (tests/rules/host_headers.sh holds every posix_* file to it):
// no header or path of one system's own.
#ifndef RENVOLA_PLATFORM_HOST_POSIX_SHARED_H_
#define RENVOLA_PLATFORM_HOST_POSIX_SHARED_H_

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/host/host.h"
#include "platform/host/machine.h"

namespace renvola::host {

// The kind of errno value err; kOk for 0, kOther for one without a kind.
HostError ErrorOf(int err);

inline HostError LastError() { return ErrorOf(errno); }

inline int Fd(FileHandle file) { return static_cast<int>(file); }

// Runs call() until it stops failing with EINTR; returns its last result.
// Only for calls that may be restarted as they stand (not close()).
template <typename Call>
auto Retry(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNow();

// Sleeps at least nanoseconds, going on after handled signals.
void SleepAtLeast(int64_t nanoseconds);

// Writes count bytes to fd, going on after short writes and EINTR: on
// failure *done bytes were written and the error says why the rest were
// not. Signal-safe.
HostError WriteFully(int fd, const void* buffer, size_t count, size_t* done);

// --- The signal table. ---

// The host's number of each Signal, in the enum's order.
inline constexpr int kSignalNumbers[kSignalCount] = {
    SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGIO};

inline int SignalNumberOf(Signal s) {
  return kSignalNumbers[static_cast<int>(s)];
}

// --- SIGIO while a lease is held. ---
//
// While a lease is held, an open by anyone else makes the kernel send the
// lease-break signal, SIGIO, whose default action ends the process.
// Ignored signals are dropped when they are raised, so SIGIO is ignored
// for as long as a lease exists: set so at every lease, since the program
// may have changed it since the last. Where it had its default action
// (which would only end the process) it stays ignored afterwards, which
// spares the call that would put it back; child processes get the default
// back (DefaultLeaseBreaksInChild). A handler of the program's own is put
// back as soon as no lease is left (AllowLeaseBreaks).

// Called before each lease is tried.
void IgnoreLeaseBreaks();
// Called when no lease is held any more: puts a handler of the program's
// back.
void AllowLeaseBreaks();
// In a forked child before it starts a program: SIGIO's default action
// back where a lease left it ignored. Async-signal-safe.
void DefaultLeaseBreaksInChild();

// --- Forks. ---

// Registers step to run in the child of every later fork but Spawn's (see
// Machine::OnForkedChild).
void AddForkedChildStep(void (*step)());

// This process's id, asked of the kernel once per process: the child of
// every fork (Spawn's included) asks again. Async-signal-safe.
pid_t ThisProcessId();

// Held around Spawn's fork: its child runs none of the steps, since it
// starts another program at once and keeps what that program inherits.
class SpawnFork {
 public:
  SpawnFork();
  ~SpawnFork();
  SpawnFork(const SpawnFork&) = delete;
  SpawnFork& operator=(const SpawnFork&) = delete;
};

// --- The lock wait's timer. ---

// The real-time signal the library reserves for its lock waits: sent by a
// wait's timer to the waiting thread alone, with a handler that does
// nothing, so that its only effect is to break off the waiting call.
int LockWaitSignal();

// A timer that ends a waiting call on the thread that made it, and on no
// other: it sends LockWaitSignal() to this thread (Linux's
// SIGEV_THREAD_ID) first at timeout_ns from now (at least 1 us), then
// every 2 ms, so an expiry that came just before the wait began cannot
// leave the wait without an end. The signal is unblocked in this thread
// meanwhile. The program's SIGALRM, its interval timer, its signal mask
// and its pending signals are not touched. The destructor stops the
// timer, takes back a signal it sent that was not delivered yet and puts
// the thread's mask of that signal back as it was.
//
// Not armed() where the host has no timer aimed at one thread, or none
// could be made: the caller then waits some other way (timed tries).
// Made and destroyed on the same thread.
class LockWaitTimer {
 public:
  explicit LockWaitTimer(int64_t timeout_ns);
  ~LockWaitTimer();
  LockWaitTimer(const LockWaitTimer&) = delete;
  LockWaitTimer& operator=(const LockWaitTimer&) = delete;

  bool armed() const { return armed_; }

 private:
  int64_t deadline_ = 0;
  bool armed_ = false;
  bool was_blocked_ = false;
  timer_t timer_ = {};
};

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_POSIX_SHARED_H_

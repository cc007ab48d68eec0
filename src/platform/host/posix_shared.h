// What the POSIX machine (posix_machine.cc) and the Linux file system
// (linux_file_system.cc) share: the errno translation, the restart of
// interrupted calls, the clock, and the process-wide signal state that both
// halves touch: the signal table, SIGIO while a lease is held (the file
// system sets it, a child started by the machine gets its default back) and
// the lock wait's timer with its SIGALRM.
//
// Portable POSIX (tests/rules/host_headers.sh holds every posix_* file to it):
// no header or path of one system's own.
#ifndef RENVOLA_PLATFORM_HOST_POSIX_SHARED_H_
#define RENVOLA_PLATFORM_HOST_POSIX_SHARED_H_

#include <signal.h>
#include <sys/time.h>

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

// --- The lock wait's timer. ---

// An interval timer whose SIGALRM, handled without SA_RESTART, breaks off
// a waiting call, SIGALRM unblocked meanwhile. It fires first after
// timeout_ns (at least 1 us), then every 2 ms, so an expiry that came
// before the wait began cannot leave the wait without an end. The
// destructor puts back the timer, the signal mask and SIGALRM's action as
// they were.
class LockWaitTimer {
 public:
  explicit LockWaitTimer(int64_t timeout_ns);
  ~LockWaitTimer();
  LockWaitTimer(const LockWaitTimer&) = delete;
  LockWaitTimer& operator=(const LockWaitTimer&) = delete;

  // True when the timer fired since the start or the last call.
  bool TakeExpiry();

 private:
  struct sigaction alarm_before_ = {};
  sigset_t mask_before_;
  itimerval timer_before_ = {};
};

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_POSIX_SHARED_H_

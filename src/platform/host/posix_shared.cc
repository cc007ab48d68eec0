// The pieces both POSIX halves use (posix_shared.h).
#include "platform/host/posix_shared.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace renvola::host {

HostError ErrorOf(int err) {
  switch (err) {
    case 0:
      return HostError::kOk;
    case ENOENT:
      return HostError::kNotFound;
    case ENOTDIR:
      return HostError::kNotDirectory;
    case ENAMETOOLONG:
      return HostError::kNameTooLong;
    case ELOOP:
      return HostError::kLinkLoop;
    case EACCES:
      return HostError::kAccessDenied;
    case EPERM:
      return HostError::kNotPermitted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return HostError::kWouldBlock;
    case EDEADLK:
      return HostError::kDeadlock;
    case ENOLCK:
      return HostError::kNoLocks;
    case EISDIR:
      return HostError::kIsDirectory;
    case ETXTBSY:
    case EBUSY:
      return HostError::kBusy;
    case ENOTEMPTY:
      return HostError::kNotEmpty;
    case EEXIST:
      return HostError::kExists;
    case EMFILE:
    case ENFILE:
      return HostError::kTooManyOpen;
    case EBADF:
      return HostError::kBadHandle;
    case ENOMEM:
      return HostError::kNoMemory;
    case ENOSPC:
    case EDQUOT:
      return HostError::kNoSpace;
    case EFBIG:
      return HostError::kTooLarge;
    case EROFS:
      return HostError::kReadOnlyVolume;
    case EIO:
      return HostError::kIoFault;
    case ESTALE:
      return HostError::kStale;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM  // not every system has it
    case ENOMEDIUM:
#endif
      return HostError::kNoDevice;
    case ENOTCONN:
    case ETIMEDOUT:
      return HostError::kDisconnected;
    case EXDEV:
      return HostError::kCrossDevice;
    case EINVAL:
      return HostError::kInvalid;
    case EOVERFLOW:
      return HostError::kOverflow;
    case ESPIPE:
      return HostError::kNotSeekable;
    case EOPNOTSUPP:
    case ENOSYS:
      return HostError::kNotSupported;
    case EMLINK:
      return HostError::kTooManyLinks;
    case ENOEXEC:
      return HostError::kNotExecutable;
    default:
      return HostError::kOther;
  }
}

int64_t MonotonicNow() {
  struct timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepAtLeast(int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  timespec request{static_cast<time_t>(nanoseconds / 1000000000),
                   static_cast<long>(nanoseconds % 1000000000)};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
    request = remaining;
  }
}

HostError WriteFully(int fd, const void* buffer, size_t count, size_t* done) {
  *done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (*done < count) {
    const ssize_t n =
        Retry([&] { return write(fd, bytes + *done, count - *done); });
    if (n < 0) return LastError();
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return HostError::kOk;
}

namespace {

// SIGIO before a lease ignored it (IgnoreLeaseBreaks): swapped, a handler
// of the program's, put back when no lease is left; ignored, the default,
// left ignored (child processes get the default back).
struct sigaction sigio_before = {};
bool sigio_swapped = false;
bool sigio_ignored = false;

// Set by the lock wait's timer.
volatile sig_atomic_t lock_alarm = 0;
void OnLockAlarm(int) { lock_alarm = 1; }

}  // namespace

void IgnoreLeaseBreaks() {
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGIO, &ignore, &before) != 0) return;
  if (before.sa_handler == SIG_IGN) return;  // ours, or the program's
  sigio_ignored = before.sa_handler == SIG_DFL;
  sigio_swapped = !sigio_ignored;
  if (sigio_swapped) sigio_before = before;
}

void AllowLeaseBreaks() {
  if (!sigio_swapped) return;
  sigaction(SIGIO, &sigio_before, nullptr);
  sigio_swapped = false;
}

void DefaultLeaseBreaksInChild() {
  if (sigio_ignored) (void)signal(SIGIO, SIG_DFL);
}

LockWaitTimer::LockWaitTimer(int64_t timeout_ns) {
  struct sigaction on_alarm = {};
  on_alarm.sa_handler = OnLockAlarm;
  sigemptyset(&on_alarm.sa_mask);
  sigaction(SIGALRM, &on_alarm, &alarm_before_);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, &mask_before_);
  itimerval timer = {};
  timer.it_value.tv_sec = static_cast<time_t>(timeout_ns / 1000000000);
  timer.it_value.tv_usec =
      static_cast<suseconds_t>(timeout_ns % 1000000000 / 1000);
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) {
    timer.it_value.tv_usec = 1;
  }
  timer.it_interval.tv_usec = 2000;
  lock_alarm = 0;
  setitimer(ITIMER_REAL, &timer, &timer_before_);
}

LockWaitTimer::~LockWaitTimer() {
  setitimer(ITIMER_REAL, &timer_before_, nullptr);
  sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  sigaction(SIGALRM, &alarm_before_, nullptr);
}

bool LockWaitTimer::TakeExpiry() {
  if (lock_alarm == 0) return false;
  lock_alarm = 0;
  return true;
}

}  // namespace renvola::host

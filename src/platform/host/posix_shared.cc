// The pieces both POSIX halves use (posix_shared.h).
#include "platform/host/posix_shared.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Its delivery alone breaks off the waiting call (installed without
// SA_RESTART); the waiter reads the clock to know the time is up.
void OnLockWaitSignal(int) {}

// Installs OnLockWaitSignal once per process. Two threads that race here
// install the same action.
void InstallLockWaitHandler() {
  static std::atomic<bool> installed{false};
  if (installed.load(std::memory_order_acquire)) return;
  struct sigaction act = {};
  act.sa_handler = OnLockWaitSignal;
  sigemptyset(&act.sa_mask);
  if (sigaction(LockWaitSignal(), &act, nullptr) == 0) {
    installed.store(true, std::memory_order_release);
  }
}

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

namespace {

constexpr int kMaxForkSteps = 8;
void (*fork_steps[kMaxForkSteps])() = {};
std::atomic<int> fork_step_count{0};
// Set on the thread that forks for Spawn; the child goes on on that thread.
thread_local bool spawning = false;

void InForkedChild() {
  if (spawning) return;
  const int count = fork_step_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) fork_steps[i]();
}

}  // namespace

void AddForkedChildStep(void (*step)()) {
  static const bool registered =
      pthread_atfork(nullptr, nullptr, InForkedChild) == 0;
  if (!registered) return;
  const int i = fork_step_count.load(std::memory_order_relaxed);
  if (i >= kMaxForkSteps) return;
  fork_steps[i] = step;
  fork_step_count.store(i + 1, std::memory_order_release);
}

namespace {

std::atomic<pid_t> own_pid{0};

void ForgetOwnPid() { own_pid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t ThisProcessId() {
  static const bool registered =
      pthread_atfork(nullptr, nullptr, ForgetOwnPid) == 0;
  pid_t pid = own_pid.load(std::memory_order_relaxed);
  if (pid == 0 || !registered) {
    pid = getpid();
    own_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

SpawnFork::SpawnFork() { spawning = true; }
SpawnFork::~SpawnFork() { spawning = false; }

int LockWaitSignal() { return SIGRTMAX - 2; }

LockWaitTimer::LockWaitTimer(int64_t timeout_ns) {
  deadline_ = MonotonicNow() + std::max<int64_t>(timeout_ns, 1000);
#ifdef SIGEV_THREAD_ID
  InstallLockWaitHandler();
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, LockWaitSignal());
  sigset_t before;
  if (pthread_sigmask(SIG_UNBLOCK, &only, &before) != 0) return;
  was_blocked_ = sigismember(&before, LockWaitSignal()) == 1;
  struct sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = LockWaitSignal();
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = gettid();
#else
  event._sigev_un._tid = gettid();
#endif
  if (timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0) {
    // Absolute, so that the time spent making the timer counts.
    struct itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(deadline_ / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(deadline_ % 1000000000);
    when.it_interval.tv_nsec = 2000000;
    armed_ = timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) == 0;
    if (!armed_) timer_delete(timer_);
  }
  if (!armed_ && was_blocked_) pthread_sigmask(SIG_BLOCK, &only, nullptr);
#endif
}

LockWaitTimer::~LockWaitTimer() {
  if (!armed_) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, LockWaitSignal());
  // Blocked before the timer goes, so that a signal it sent on the way
  // waits to be taken back here instead of breaking off a later call of
  // the program's.
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  timer_delete(timer_);
  const struct timespec now = {};
  while (sigtimedwait(&only, nullptr, &now) == LockWaitSignal()) {
  }
  if (!was_blocked_) pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace renvola::host

// The machine half of the host on POSIX: clocks, signals, the standard
// streams and the terminal, child processes (fork and execvpe), the
// environment. Portable POSIX with a few GNU calls (execvpe, pipe2,
// ppoll); what only one system can tell (memory figures, the processor's
// vectors) comes from posix_machine_facts.h, which linux_machine_facts.cc
// implements.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/machine.h"
#include "platform/host/posix_machine_facts.h"
#include "platform/host/posix_shared.h"

namespace renvola::host {
namespace {

sigset_t MaskOf(SignalSet set) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (set.Has(static_cast<Signal>(i))) sigaddset(&mask, kSignalNumbers[i]);
  }
  return mask;
}

SignalSet SetOf(const sigset_t& mask) {
  SignalSet set;
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigismember(&mask, kSignalNumbers[i]) == 1) {
      set.Add(static_cast<Signal>(i));
    }
  }
  return set;
}

// Replaces the deferred signals this interface knows of by set, keeping
// every other signal's state in the mask.
void ApplyDeferred(SignalSet set) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (set.Has(static_cast<Signal>(i))) {
      sigaddset(&mask, kSignalNumbers[i]);
    } else {
      sigdelset(&mask, kSignalNumbers[i]);
    }
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// The mask of the whole process with exactly set deferred among the
// signals this interface knows of.
sigset_t MaskWith(SignalSet set) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (set.Has(static_cast<Signal>(i))) {
      sigaddset(&mask, kSignalNumbers[i]);
    } else {
      sigdelset(&mask, kSignalNumbers[i]);
    }
  }
  return mask;
}

// The handlers set through SetSignal, called by the one installed function.
SignalHandler g_handlers[kSignalCount] = {};

void Trampoline(int signo) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignalNumbers[i] == signo) {
      const SignalHandler h = g_handlers[i];
      if (h != nullptr) h(static_cast<Signal>(i));
      return;
    }
  }
}

// --- The ending (SignalAction::kEnd). ---
//
// Its steps run in the signal handler itself, with signal-safe calls
// only (fcntl, pread, pwrite, fdatasync, write, clock_gettime, nanosleep,
// sigaction, pthread_sigmask, raise) on a descriptor opened beforehand:
// no thread of the library's waits for the signal, nothing is allocated,
// and the ending works the same whichever thread the signal interrupts,
// also one blocked in a call of its own or in a lock wait of the
// library's. The library's own state is never touched there: the thread
// interrupted may be in the middle of changing it.

// The holds in force (HoldEnding); the signal noted meanwhile (its
// number, 0 for none); whether an ending has begun on some thread.
std::atomic<int> g_ending_holds{0};
std::atomic<int> g_ending_noted{0};
std::atomic<bool> g_ending_begun{false};

// The give-back's state: the descriptor and the bytes are written before
// kArmed is stored, and belong to whoever moves kArmed on.
enum GiveBack : int {
  kNoGiveBack,
  kArmed,
  kTaken,      // an ending is giving it back
  kGivenBack,  // given back by the library while an ending had it
};
std::atomic<int> g_give_back{kNoGiveBack};
int g_give_back_fd = -1;
off_t g_give_back_offset = 0;
uint8_t g_give_back_clear = 0;
off_t g_give_back_lock = 0;
int64_t g_give_back_timeout = 0;

// The restore bytes; g_restore_fd -1 while there are none.
std::atomic<int> g_restore_fd{-1};
std::atomic<const char*> g_restore_data{nullptr};
std::atomic<size_t> g_restore_size{0};

#ifdef F_OFD_SETLK
// The lock kind of the DOS services' region locks, so that the ending's
// lock excludes the library's own, in this process too.
constexpr int kSetLock = F_OFD_SETLK;
#else
// Where there are none, a process's record lock: it excludes the others
// (the process ends right after it).
constexpr int kSetLock = F_SETLK;
#endif

void GiveBackNow() {
  int armed = kArmed;
  if (!g_give_back.compare_exchange_strong(armed, kTaken)) return;
  const int fd = g_give_back_fd;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = g_give_back_lock;
  lock.l_len = 1;
  const int64_t deadline = MonotonicNow() + g_give_back_timeout;
  while (fcntl(fd, kSetLock, &lock) != 0) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
    const int64_t left = deadline - MonotonicNow();
    if (left <= 0) return;  // the node is left stale
    const timespec pause = {0, static_cast<long>(std::min<int64_t>(
                                   left, int64_t{2} * 1000 * 1000))};
    nanosleep(&pause, nullptr);
  }
  // The library gave it back meanwhile, under the lock this one waited
  // for: another process may have claimed the node since.
  if (g_give_back.load() == kGivenBack) return;
  uint8_t byte = 0;
  if (pread(fd, &byte, 1, g_give_back_offset) != 1) return;
  byte = static_cast<uint8_t>(byte & ~g_give_back_clear);
  if (pwrite(fd, &byte, 1, g_give_back_offset) != 1) return;
  // On the server before the lock goes (with the process).
  (void)fdatasync(fd);
}

void RestoreNow() {
  const int fd = g_restore_fd.load();
  if (fd < 0) return;
  size_t done = 0;
  (void)WriteFully(fd, g_restore_data.load(), g_restore_size.load(), &done);
}

[[noreturn]] void EndByDefault(int signo) {
  struct sigaction act = {};
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  sigaction(signo, &act, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  // This thread's mask: raise() sends the signal to this thread.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(signo);
  // A signal whose default action does not end the process.
  _exit((128 + signo) & 0xFF);
}

[[noreturn]] void EndNow(int signo) {
  if (g_ending_begun.exchange(true)) {
    // Another thread ends the process.
    for (;;) pause();
  }
  GiveBackNow();
  RestoreNow();
  EndByDefault(signo);
}

// Takes the noted signal and ends the process for it; returns when another
// caller took it first.
void EndForNoted() {
  const int signo = g_ending_noted.exchange(0);
  if (signo != 0) EndNow(signo);
}

void OnEndingSignal(int signo) {
  const int saved_errno = errno;
  int none = 0;
  g_ending_noted.compare_exchange_strong(none, signo);
  // Noted first and the holds read after: a release that comes between
  // finds the note and acts on it.
  if (g_ending_holds.load() == 0) EndForNoted();
  errno = saved_errno;
}

// The signals an ending handler holds off while it runs.
sigset_t EndingMask() {
  sigset_t mask;
  sigemptyset(&mask);
  for (Signal s : {Signal::kInterrupt, Signal::kQuit, Signal::kTerminate,
                   Signal::kHangup}) {
    sigaddset(&mask, SignalNumberOf(s));
  }
  return mask;
}

struct sigaction ActionOf(Signal signal, SignalAction action, bool restart) {
  struct sigaction act = {};
  sigemptyset(&act.sa_mask);
  switch (action) {
    case SignalAction::kIgnore:
      act.sa_handler = SIG_IGN;
      break;
    case SignalAction::kDefault:
      act.sa_handler = SIG_DFL;
      break;
    case SignalAction::kHandle:
      act.sa_handler = Trampoline;
      break;
    case SignalAction::kEnd:
      act.sa_handler = OnEndingSignal;
      act.sa_mask = EndingMask();
      break;
  }
  act.sa_flags = restart ? SA_RESTART : 0;
  if (signal == Signal::kChild) act.sa_flags |= SA_NOCLDSTOP;
  return act;
}

PriorAction PriorOf(const struct sigaction& previous) {
  if ((previous.sa_flags & SA_SIGINFO) == 0) {
    if (previous.sa_handler == SIG_DFL) return PriorAction::kDefault;
    if (previous.sa_handler == SIG_IGN) return PriorAction::kIgnored;
    if (previous.sa_handler == Trampoline ||
        previous.sa_handler == OnEndingSignal) {
      return PriorAction::kLibrary;
    }
  }
  return PriorAction::kProgram;
}

HostError SpawnError(int err) {
  return err == ENOENT || err == ENOTDIR ? HostError::kNotFound
         : err == EAGAIN                 ? HostError::kNoMemory
                                         : ErrorOf(err);
}

class PosixMachine final : public Machine {
 public:
  void WallClock(int64_t* seconds, int32_t* nanoseconds) override {
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = static_cast<int64_t>(ts.tv_sec);
    *nanoseconds = static_cast<int32_t>(ts.tv_nsec);
  }

  int64_t MonotonicNanoseconds() override { return MonotonicNow(); }

  bool ToLocal(int64_t seconds, CivilTime* local) override {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm = {};
    if (localtime_r(&t, &tm) == nullptr) return false;
    local->year = tm.tm_year + 1900;
    local->month = tm.tm_mon + 1;
    local->day = tm.tm_mday;
    local->hour = tm.tm_hour;
    local->minute = tm.tm_min;
    local->second = tm.tm_sec;
    local->day_of_week = tm.tm_wday;
    return true;
  }

  bool FromLocal(const CivilTime& local, int64_t* seconds) override {
    struct tm tm = {};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    *seconds = static_cast<int64_t>(t);
    return true;
  }

  void Sleep(int64_t nanoseconds) override { SleepAtLeast(nanoseconds); }

  void SetSignal(Signal signal, SignalAction action, SignalHandler handler,
                 bool restart, SavedSignal* saved) override {
    const struct sigaction act = ActionOf(signal, action, restart);
    const int i = static_cast<int>(signal);
    struct sigaction previous = {};
    if (action == SignalAction::kHandle) g_handlers[i] = handler;
    sigaction(kSignalNumbers[i], &act, &previous);
    if (saved != nullptr) {
      saved->signal = signal;
      saved->slot = static_cast<int>(saved_.size());
      saved_.push_back(Saved{previous, g_handlers[i]});
    }
  }

  PriorAction TakeSignal(Signal signal, SignalAction action,
                         SignalHandler handler, bool restart,
                         bool keep) override {
    const struct sigaction act = ActionOf(signal, action, restart);
    const int i = static_cast<int>(signal);
    const SignalHandler handler_before = g_handlers[i];
    if (action == SignalAction::kHandle) g_handlers[i] = handler;
    struct sigaction previous = {};
    if (sigaction(kSignalNumbers[i], &act, &previous) != 0) {
      g_handlers[i] = handler_before;
      return PriorAction::kDefault;
    }
    const PriorAction prior = PriorOf(previous);
    if (keep &&
        (prior == PriorAction::kIgnored || prior == PriorAction::kProgram)) {
      sigaction(kSignalNumbers[i], &previous, nullptr);
      g_handlers[i] = handler_before;
    }
    return prior;
  }

  void RestoreSignal(const SavedSignal& saved) override {
    if (saved.slot < 0 || saved.slot >= static_cast<int>(saved_.size())) {
      return;
    }
    const Saved& s = saved_[saved.slot];
    const int i = static_cast<int>(saved.signal);
    sigaction(kSignalNumbers[i], &s.action, nullptr);
    g_handlers[i] = s.handler;
    // Saves are restored newest first: the record can go.
    if (saved.slot + 1 == static_cast<int>(saved_.size())) saved_.pop_back();
  }

  bool SignalIgnored(Signal signal) override {
    struct sigaction current = {};
    return sigaction(SignalNumberOf(signal), nullptr, &current) == 0 &&
           current.sa_handler == SIG_IGN;
  }

  void DeferSignals(SignalSet set, SignalSet* before) override {
    sigset_t mask = MaskOf(set), previous;
    sigprocmask(SIG_BLOCK, &mask, &previous);
    if (before != nullptr) *before = SetOf(previous);
  }

  void SetDeferredSignals(SignalSet set) override { ApplyDeferred(set); }

  void WaitForSignal(SignalSet set) override {
    const sigset_t mask = MaskWith(set);
    sigsuspend(&mask);
  }

  void EndBySignal(int signo) override { EndByDefault(signo); }

  void HoldEnding() override { g_ending_holds.fetch_add(1); }

  void ReleaseEnding() override {
    if (g_ending_holds.fetch_sub(1) == 1) EndForNoted();
  }

  HostError ArmGiveBack(const std::string& path, uint64_t volume, uint64_t file,
                        uint32_t offset, uint8_t clear_bits,
                        uint32_t lock_offset, int64_t timeout_ns) override {
    DisarmGiveBack();
    // O_NONBLOCK: a FIFO put at the name must not hold the open up; it is
    // refused below with anything else that is not the file.
    const int fd = Retry(
        [&] { return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return LastError();
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_dev) != volume ||
        static_cast<uint64_t>(st.st_ino) != file) {
      close(fd);
      return HostError::kInvalid;
    }
    g_give_back_fd = fd;
    g_give_back_offset = static_cast<off_t>(offset);
    g_give_back_clear = clear_bits;
    g_give_back_lock = static_cast<off_t>(lock_offset);
    g_give_back_timeout = timeout_ns;
    g_give_back.store(kArmed);
    return HostError::kOk;
  }

  void DisarmGiveBack() override {
    int armed = kArmed;
    if (g_give_back.compare_exchange_strong(armed, kNoGiveBack)) {
      close(g_give_back_fd);
      g_give_back_fd = -1;
    } else if (armed == kTaken) {
      g_give_back.store(kGivenBack);
    }
  }

  void SetEndingRestore(FileHandle stream, std::string_view bytes) override {
    g_restore_fd.store(-1);
    if (bytes.empty()) return;
    g_restore_data.store(bytes.data());
    g_restore_size.store(bytes.size());
    g_restore_fd.store(Fd(stream));
  }

  int SignalNumber(Signal signal) const override {
    return SignalNumberOf(signal);
  }

  void ExitNow(int code) override { _exit(code & 0xFF); }

  uint8_t OpenClosedStandardStreams() override {
    // One look at all three: poll marks a descriptor that is not open with
    // POLLNVAL, and with no time to wait it returns at once.
    pollfd streams[3] = {
        {STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (Retry([&] { return poll(streams, 3, 0); }) < 0) {
      for (pollfd& s : streams) {
        s.revents = fcntl(s.fd, F_GETFD) < 0 && errno == EBADF ? POLLNVAL : 0;
      }
    }
    uint8_t closed = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if ((streams[fd].revents & POLLNVAL) == 0) continue;
      closed |= static_cast<uint8_t>(1u << fd);
      // The lowest free number is fd itself: the ones below are open.
      const int null =
          open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        (void)dup2(null, fd);
        close(null);
      }
    }
    return closed;
  }

  FileHandle StandardInput() const override { return STDIN_FILENO; }
  FileHandle StandardOutput() const override { return STDOUT_FILENO; }
  FileHandle StandardError() const override { return STDERR_FILENO; }

  bool IsTerminal(FileHandle stream) override {
    return isatty(Fd(stream)) == 1;
  }

  bool TerminalSize(FileHandle stream, int* rows, int* columns) override {
    winsize size{};
    if (ioctl(Fd(stream), TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
      return false;
    }
    *rows = size.ws_row;
    *columns = size.ws_col;
    return true;
  }

  bool WriteAll(FileHandle stream, std::string_view data) override {
    size_t done = 0;
    return WriteFully(Fd(stream), data.data(), data.size(), &done) ==
               HostError::kOk &&
           done == data.size();
  }

  HostError WaitAndRead(FileHandle stream, SignalSet deferred, void* buffer,
                        size_t count, bool* signalled, size_t* done) override {
    *signalled = false;
    *done = 0;
    const sigset_t mask = MaskWith(deferred);
    pollfd input = {Fd(stream), POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &mask);
    if (ready < 0) {
      if (errno == EINTR) {
        *signalled = true;
        return HostError::kOk;
      }
      return LastError();
    }
    if ((input.revents & POLLNVAL) != 0) return HostError::kBadHandle;
    const ssize_t got = read(Fd(stream), buffer, count);
    if (got < 0) {
      if (errno == EINTR) {
        *signalled = true;
        return HostError::kOk;
      }
      return LastError();
    }
    *done = static_cast<size_t>(got);
    return HostError::kOk;
  }

  HostError Spawn(const SpawnRequest& request, ProcessId* child) override {
    // Everything the child needs is built before the fork: after it, the
    // child may only make async-signal-safe calls.
    std::vector<std::string> arg_text(request.argv);
    std::vector<char*> args;
    args.reserve(arg_text.size() + 1);
    for (std::string& a : arg_text) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text(request.environment);
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const sigset_t child_mask = MaskWith(request.deferred);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return SpawnError(errno);
    pid_t pid;
    {
      const SpawnFork spawn;
      pid = fork();
    }
    if (pid == 0) {
      // The child becomes the program or reports why it could not.
      close(report[0]);
      DefaultLeaseBreaksInChild();
      for (int i = 0; i < kSignalCount; ++i) {
        const auto sig = static_cast<Signal>(i);
        if (request.ignored.Has(sig)) {
          (void)signal(kSignalNumbers[i], SIG_IGN);
        } else if (request.defaulted.Has(sig)) {
          (void)signal(kSignalNumbers[i], SIG_DFL);
        }
      }
      sigprocmask(SIG_SETMASK, &child_mask, nullptr);
      execvpe(args[0], args.data(), envp.data());
      const int err = errno;
      (void)Retry([&] { return write(report[1], &err, sizeof err); });
      _exit(127);
    }
    close(report[1]);
    if (pid < 0) {
      const int err = errno;
      close(report[0]);
      return SpawnError(err);
    }
    // The report pipe closes on a successful exec; an errno arrives through
    // it otherwise.
    int err = 0;
    const ssize_t got =
        Retry([&] { return read(report[0], &err, sizeof err); });
    close(report[0]);
    if (got == sizeof err) {
      int status;
      (void)Retry([&] { return waitpid(pid, &status, 0); });
      return SpawnError(err);
    }
    *child = pid;
    return HostError::kOk;
  }

  HostError PollChild(ProcessId child, ChildEnd* end) override {
    *end = ChildEnd();
    int status = 0;
    const pid_t done = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
    if (done < 0) return errno == EINTR ? HostError::kOk : LastError();
    if (done == 0) return HostError::kOk;
    end->ended = true;
    end->by_signal = WIFSIGNALED(status);
    end->signal_number = end->by_signal ? WTERMSIG(status) : 0;
    end->exit_code = end->by_signal ? 0 : WEXITSTATUS(status);
    return HostError::kOk;
  }

  HostError SendSignal(ProcessId process, Signal signal) override {
    return kill(static_cast<pid_t>(process), SignalNumberOf(signal)) == 0
               ? HostError::kOk
               : LastError();
  }

  HostError Kill(ProcessId process) override {
    return kill(static_cast<pid_t>(process), SIGKILL) == 0 ? HostError::kOk
                                                           : LastError();
  }

  ProcessId CurrentProcess() override { return getpid(); }

  void OnForkedChild(void (*step)()) override { AddForkedChildStep(step); }

  std::vector<std::string> Arguments(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }

  bool GetVariable(const std::string& name, std::string* value) override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    *value = v;
    return true;
  }

  std::vector<std::string> Environment() override {
    std::vector<std::string> all;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      all.emplace_back(*e);
    }
    return all;
  }

  bool MemoryAvailable(uint64_t* bytes) override {
    uint64_t result = kUnknown;
    if (!SystemMemoryAvailable(&result)) result = kUnknown;
    uint64_t virtual_bytes = 0, data_bytes = 0;
    if (ProcessSizes(&virtual_bytes, &data_bytes)) {
      result = std::min(result, LimitRemainder(RLIMIT_AS, virtual_bytes));
      result = std::min(result, LimitRemainder(RLIMIT_DATA, data_bytes));
    }
    if (result == kUnknown) return false;
    *bytes = result;
    return true;
  }

  bool HasWideVectors() const override { return LoaderSawWideVectors(); }

 private:
  static constexpr uint64_t kUnknown = UINT64_MAX;

  // What remains under a resource limit, given what is used; kUnknown when
  // the limit is infinite or cannot be read.
  static uint64_t LimitRemainder(int resource, uint64_t used) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return kUnknown;
    }
    const uint64_t cap = limit.rlim_cur;
    return cap > used ? cap - used : 0;
  }

  struct Saved {
    struct sigaction action;
    SignalHandler handler;
  };
  std::vector<Saved> saved_;
};

}  // namespace

Machine* DefaultMachine() {
  static PosixMachine* const machine = new PosixMachine;
  return machine;
}

}  // namespace renvola::host

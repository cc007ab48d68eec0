// An add-on on the units' API with timers, signals, threads and children
// of its own, for own_state_test.py: it waits for the whole-file lock of
// SHARED.DAT (RetryLimit 2) while another process holds it, and prints
// what became of its own state meanwhile, one "key value" line each.
//
//   own_state hold SECONDS   takes the lock, prints "held", and lets go
//                            after SECONDS or when standard input ends
//   own_state ticker         a 100 ms interval timer of its own (SIGALRM,
//                            SA_RESTART) ticks through the wait
//   own_state pending        a SIGALRM blocked and pending before the wait
//   own_state watchdog       alarm(1) set just before the wait
//   own_state worker         the wait on the main thread, then on a worker
//                            thread while the main thread blocks in read()
//   own_state fork           takes the lock and a claimed node, forks; the
//                            child ends its file and returns from main (no
//                            exec), the parent then reports whether its
//                            lock and node held, and ends while a second
//                            child still sleeps
//   own_state claim          claims a node and prints it
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/record_file.h>
#include <renvola/multinode/retry_policy.h>
#include <renvola/multinode/start_up.h>
#include <renvola/support/status.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t ticks = 0;
volatile sig_atomic_t fired_ms = -1;
int64_t started_ms = 0;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void OnTick(int) { ticks = ticks + 1; }
void OnWatchdog(int) { fired_ms = static_cast<int>(NowMs() - started_ms); }

void Handle(int signo, void (*handler)(int)) {
  struct sigaction act = {};
  act.sa_handler = handler;
  act.sa_flags = SA_RESTART;  // as signal() installs it
  sigemptyset(&act.sa_mask);
  sigaction(signo, &act, nullptr);
}

std::unique_ptr<renvola::RecordFile> OpenShared() {
  auto file = renvola::RecordFile::Init("SHARED.DAT", 8, false, 1);
  if (!file) {
    std::printf("open failed %u\n", renvola::IoStatus);
    std::exit(2);
  }
  return file;
}

// One wait for the lock: its length in ms; the lock, if it was taken, is
// let go again.
int64_t Wait(renvola::RecordFile& file) {
  // Each wait its own run of failures: one that gave up leaves the count
  // at the limit.
  renvola::RetryCount = 0;
  const int64_t start = NowMs();
  file.Lock();
  const int64_t took = NowMs() - start;
  if (renvola::IoOK) {
    std::printf("locked 1\n");
    file.Unlock();
  }
  return took;
}

int Hold(int seconds) {
  auto file = OpenShared();
  file->Lock();
  if (!renvola::IoOK) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  const int64_t until = NowMs() + int64_t{seconds} * 1000;
  char c;
  for (;;) {
    const int64_t left = until - NowMs();
    if (left <= 0) break;
    fd_set in;
    FD_ZERO(&in);
    FD_SET(0, &in);
    timeval tv{static_cast<time_t>(left / 1000),
               static_cast<suseconds_t>(left % 1000 * 1000)};
    const int n = select(1, &in, nullptr, nullptr, &tv);
    if (n > 0 && read(0, &c, 1) <= 0) break;
  }
  file->Unlock();
  return 0;
}

int Ticker() {
  auto file = OpenShared();
  Handle(SIGALRM, OnTick);
  itimerval every{{0, 100000}, {0, 100000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  const int64_t took = Wait(*file);
  const int counted = ticks;
  itimerval after{};
  getitimer(ITIMER_REAL, &after);
  std::printf("wait %lld\nticks %d\ninterval_us %ld\n",
              static_cast<long long>(took), counted,
              static_cast<long>(after.it_interval.tv_usec));
  return 0;
}

int Pending() {
  auto file = OpenShared();
  Handle(SIGALRM, OnTick);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm_only, nullptr);
  raise(SIGALRM);
  const int64_t took = Wait(*file);
  sigset_t pending, mask;
  sigpending(&pending);
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  const int ran_during = ticks;
  std::printf("wait %lld\npending_after %d\nblocked_after %d\n",
              static_cast<long long>(took), sigismember(&pending, SIGALRM),
              sigismember(&mask, SIGALRM));
  sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
  std::printf("ran_during %d\nran_after %d\n", ran_during, ticks - ran_during);
  return 0;
}

int Watchdog() {
  auto file = OpenShared();
  Handle(SIGALRM, OnWatchdog);
  started_ms = NowMs();
  alarm(1);
  const int64_t took = Wait(*file);
  // A watchdog held back by the wait may still be on its way.
  while (fired_ms < 0 && NowMs() - started_ms < 6000) usleep(10000);
  std::printf("wait %lld\nwatchdog_ms %d\n", static_cast<long long>(took),
              static_cast<int>(fired_ms));
  return 0;
}

int Worker() {
  auto file = OpenShared();
  const int64_t on_main = Wait(*file);
  int done[2];
  if (pipe(done) != 0) return 2;
  int64_t on_worker = -1;
  // The main thread leaves the library alone while the worker uses it.
  std::thread worker([&] {
    on_worker = Wait(*file);
    (void)write(done[1], "x", 1);
  });
  int interrupted = 0;
  char c;
  for (;;) {
    const ssize_t n = read(done[0], &c, 1);
    if (n < 0 && errno == EINTR) {
      ++interrupted;
      continue;
    }
    break;
  }
  worker.join();
  std::printf("wait_main %lld\nwait_worker %lld\nmain_eintr %d\n",
              static_cast<long long>(on_main),
              static_cast<long long>(on_worker), interrupted);
  return 0;
}

// Whether AUTONODE.DAT marks node n in use (its byte's bit 1).
int NodeInUse(int n) {
  unsigned char c = 0;
  const int fd = open("AUTONODE.DAT", O_RDONLY);
  if (fd < 0 || pread(fd, &c, 1, n - 1) != 1) c = 0xFF;
  if (fd >= 0) close(fd);
  return c == 0xFF ? -1 : (c >> 1) & 1;
}

// Whether another process could take the whole-file lock now: a child
// (fork and exec of this program) tries it once.
bool OthersCanLock(const char* self) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "try", static_cast<char*>(nullptr));
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Try() {
  renvola::RetryLimit = 0;
  auto file = OpenShared();
  file->Lock();
  return renvola::IoOK ? 0 : 1;
}

int Fork(const char* self) {
  renvola::ThisNode.AutoAllocate = true;
  const int node = renvola::ThisNode.GetNodeNumber();
  auto file = OpenShared();
  file->Lock();
  if (!renvola::IoOK) return 2;
  std::printf("node %d\nin_use_before %d\n", node, NodeInUse(node));
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // What a child does after a fork that runs no other program: it ends
    // as a program does, its file done (its lock let go) and its exit
    // handlers run.
    std::atexit([] { std::printf("child_atexit 1\n"); });
    file->Done();
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("child_status %d\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("in_use_after %d\nothers_lock %d\n", NodeInUse(node),
              OthersCanLock(self) ? 1 : 0);
  std::fflush(stdout);
  file->Unlock();
  file.reset();
  // A child that still works when the parent ends: the node goes back
  // all the same.
  if (fork() == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    sleep(3);
    _exit(0);
  }
  return 0;
}

int Claim() {
  renvola::ThisNode.AutoAllocate = true;
  std::printf("node %d\n", renvola::ThisNode.GetNodeNumber());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  renvola::StartUp();
  renvola::RetryLimit = 2;
  if (mode == "hold") return Hold(argc > 2 ? std::atoi(argv[2]) : 60);
  if (mode == "ticker") return Ticker();
  if (mode == "pending") return Pending();
  if (mode == "watchdog") return Watchdog();
  if (mode == "worker") return Worker();
  if (mode == "try") return Try();
  if (mode == "fork") return Fork(argv[0]);
  if (mode == "claim") return Claim();
  return 2;
}

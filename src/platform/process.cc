#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/rtl/exit_chain.h"

namespace renvola {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

uint16_t StartError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return 2;
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case EISDIR:
      return 5;
    case ENOMEM:
    case EAGAIN:
      return 8;
    default:
      return 31;
  }
}

void OnChild(int) {}

// Blocks the routed termination signals (and more) for its lifetime, so a
// signal cannot slip in between looking at PendingTermination() and going
// to sleep: the sleeping calls take waiting_mask(), which lets them in.
class SignalGate {
 public:
  explicit SignalGate(bool with_child) {
    sigset_t block;
    sigemptyset(&block);
    for (int signo : kTerminationSignals) sigaddset(&block, signo);
    if (with_child) sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &previous_);
    waiting_ = previous_;
    for (int signo : kTerminationSignals) sigdelset(&waiting_, signo);
    if (with_child) sigdelset(&waiting_, SIGCHLD);
  }
  ~SignalGate() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalGate(const SignalGate&) = delete;
  SignalGate& operator=(const SignalGate&) = delete;

  const sigset_t& previous_mask() const { return previous_; }
  const sigset_t& waiting_mask() const { return waiting_; }

 private:
  sigset_t previous_;
  sigset_t waiting_;
};

// Never returns: the child becomes the program or reports why it could not
// on report_fd and ends.
[[noreturn]] void BecomeProgram(char* const* argv, char* const* envp,
                                const sigset_t& mask, int report_fd,
                                const bool* ignore_int_quit) {
  // The parent ignores these for itself; a program expects the default, or
  // what this process was started with.
  (void)signal(SIGPIPE, SIG_DFL);
  (void)signal(SIGINT, ignore_int_quit[0] ? SIG_IGN : SIG_DFL);
  (void)signal(SIGQUIT, ignore_int_quit[1] ? SIG_IGN : SIG_DFL);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execvpe(argv[0], argv, envp);
  const int err = errno;
  while (write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

uint16_t RunProgram(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& variables,
    int* exit_status, int* end_signal) {
  *end_signal = 0;
  // Everything the child needs is built before the fork: after it, the
  // child may only make async-signal-safe calls.
  std::vector<std::string> arg_text(argv);
  std::vector<char*> args;
  args.reserve(arg_text.size() + 1);
  for (std::string& a : arg_text) args.push_back(a.data());
  args.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : variables) {
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [name, value] : variables) {
    std::string entry = name;
    entry += '=';
    entry += value;
    env_text.push_back(std::move(entry));
  }
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const bool ignore_int_quit[2] = {rtl::IgnoredAtStart(SIGINT),
                                   rtl::IgnoredAtStart(SIGQUIT)};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return StartError(errno);

  struct sigaction on_child = {};
  on_child.sa_handler = OnChild;
  sigemptyset(&on_child.sa_mask);
  on_child.sa_flags = SA_NOCLDSTOP;
  struct sigaction previous_child;
  sigaction(SIGCHLD, &on_child, &previous_child);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous_int, previous_quit;
  sigaction(SIGINT, &ignore, &previous_int);
  sigaction(SIGQUIT, &ignore, &previous_quit);

  uint16_t result = 0;
  {
    SignalGate gate(/*with_child=*/true);
    const pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      BecomeProgram(args.data(), envp.data(), gate.previous_mask(), report[1],
                    ignore_int_quit);
    }
    close(report[1]);
    if (pid < 0) {
      result = StartError(errno);
      close(report[0]);
    } else {
      // The report pipe closes on a successful exec; an errno arrives
      // through it otherwise.
      int err = 0;
      ssize_t got;
      do {
        got = read(report[0], &err, sizeof err);
      } while (got < 0 && errno == EINTR);
      close(report[0]);
      if (got == sizeof err) result = StartError(err);

      bool passed_on = false;
      int status = 0;
      for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
          status = 0;
          if (result == 0) result = 31;
          break;
        }
        const int signo = rtl::PendingTermination();
        if ((signo == SIGTERM || signo == SIGHUP) && !passed_on) {
          kill(pid, signo);
          passed_on = true;
        }
        sigsuspend(&gate.waiting_mask());
      }
      if (result == 0) {
        *end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        *exit_status =
            WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      }
    }
  }
  sigaction(SIGQUIT, &previous_quit, nullptr);
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGCHLD, &previous_child, nullptr);
  return result;
}

bool WaitForInputEnd() {
  SignalGate gate(/*with_child=*/false);
  char discard[4096];
  for (;;) {
    if (rtl::PendingTermination() != 0) return false;
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &gate.waiting_mask());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if ((input.revents & POLLNVAL) != 0) return true;
    const ssize_t got = read(STDIN_FILENO, discard, sizeof discard);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace renvola

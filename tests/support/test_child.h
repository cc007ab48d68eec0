// Test helper: runs a piece of code in a forked child with its standard
// output and error captured, and reports how the child ended. The runtime's
// ends (Halt, RunError, a break) end the process, so they are observed from
// outside.
#ifndef RENVOLA_TESTS_SUPPORT_TEST_CHILD_H_
#define RENVOLA_TESTS_SUPPORT_TEST_CHILD_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace renvola::rtl::testing {

enum class ChildStdout {
  kPipe,        // captured
  kDevFull,     // /dev/full: every write fails with ENOSPC
  kClosedPipe,  // a pipe whose reading end is closed: EPIPE (or SIGPIPE)
};

struct ChildResult {
  bool exited = false;  // ended through exit; code is its status
  int code = -1;
  int signal = 0;  // the signal that ended it, or 0
  std::string out;
  std::string err;
};

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs body in a child; a body that returns ends the child with code 0.
// The child's stderr is read after its stdout: keep the child's output
// below the pipe's capacity.
inline ChildResult RunInChild(const std::function<void()>& body,
                              ChildStdout kind = ChildStdout::kPipe) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  if (kind == ChildStdout::kClosedPipe) {
    // No process may hold the reading end once the child writes.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  // What the test process has buffered must not come out of the child too.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    if (kind == ChildStdout::kDevFull) {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
      close(full);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    body();
    _exit(0);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult result;
  if (out_pipe[0] >= 0) {
    result.out = ReadAll(out_pipe[0]);
    close(out_pipe[0]);
  }
  result.err = ReadAll(err_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace renvola::rtl::testing

#endif  // RENVOLA_TESTS_SUPPORT_TEST_CHILD_H_

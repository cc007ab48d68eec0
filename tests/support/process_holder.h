// Test helper: a second, real process that runs a piece of code (an open,
// a lock: a DOS call of its own), reports its result and then keeps
// whatever it took until it is released or killed. POSIX only.
#ifndef RENVOLA_TESTS_SUPPORT_PROCESS_HOLDER_H_
#define RENVOLA_TESTS_SUPPORT_PROCESS_HOLDER_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace renvola::dos::testing {

class Holder {
 public:
  explicit Holder(const std::function<uint16_t()>& body) {
    int report[2], control[2];
    if (pipe(report) != 0 || pipe(control) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only the two pipe ends stay: no descriptor of the parent (other
      // holders' pipes among them) may live on in the child.
      dup2(report[1], 3);
      dup2(control[0], 4);
      close_range(5, ~0u, 0);
      const uint16_t result = body();
      (void)!write(3, &result, sizeof result);
      char c;
      while (read(4, &c, 1) > 0) {
      }
      _exit(0);
    }
    close(report[1]);
    close(control[0]);
    control_ = control[1];
    if (read(report[0], &result_, sizeof result_) != sizeof result_) {
      result_ = 0xFFFF;
    }
    close(report[0]);
  }
  ~Holder() { Release(); }

  // body's answer (0xFFFF when the child gave none).
  uint16_t result() const { return result_; }

  // Lets the child end normally and waits for it.
  void Release() {
    if (pid_ <= 0) return;
    close(control_);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Ends the child with SIGKILL: nothing of it runs any more.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    close(control_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  uint16_t result_ = 0xFFFF;
};

}  // namespace renvola::dos::testing

#endif  // RENVOLA_TESTS_SUPPORT_PROCESS_HOLDER_H_

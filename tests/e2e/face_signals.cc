// An add-on on the face for face_signals_test.py: it starts a session that
// claims its node unless one is handed in, writes "PID NODE" to READY in
// the current folder, and then works until a signal ends it:
//
//   face_signals WORK MODE [OWN]
//     WORK  write   a line through rtl::WriteLine every 20 ms
//           printf  a line through printf every 20 ms, nothing else of
//                   the library's
//           read    blocks in read() of standard input
//           lock    waits for SHARED.DAT's lock, which another holds
//     MODE  default          the session's default signal handling
//           route            SessionOptions::route_termination: each loop
//                            looks at rtl::PendingTermination() and returns
//                            from main when it is set (read: after EINTR)
//     OWN   a signal number: a handler of the add-on's own is installed
//           for it before Start; it writes "own N" to standard error and
//           the add-on then returns from main with 7.
//   face_signals hold       takes SHARED.DAT's lock, writes READY, and
//                           keeps it until standard input ends
//
// Its exit handler writes "chain;" and its atexit handler "atexit;" to
// standard error, so the test sees which of them ran. The face's signals
// may be paused inside the library with the fault injection's variables
// (RENVOLA_FAULT_MODE=pause ...).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <renvola/addon/record_file.h>
#include <renvola/addon/result.h>
#include <renvola/addon/session.h>
#include <renvola/platform/rtl/console.h>
#include <renvola/platform/rtl/exit_chain.h>

#include "tests/support/fault_injection.h"

namespace {

using renvola::addon::RecordFile;
using renvola::addon::Result;
using renvola::addon::Session;

volatile sig_atomic_t own_signal = 0;

void OnOwnSignal(int signo) { own_signal = signo; }

void Say(const char* text) {
  (void)!write(STDERR_FILENO, text, std::strlen(text));
}

void SayReady(const Session& session) {
  const std::string line =
      std::to_string(getpid()) + " " + std::to_string(session.node()) + "\n";
  // Written whole under another name first, so the test never reads half.
  const int fd = open("READY.NEW", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, line.data(), line.size()) !=
                    static_cast<ssize_t>(line.size())) {
    std::_Exit(3);
  }
  close(fd);
  if (rename("READY.NEW", "READY") != 0) std::_Exit(3);
}

bool Routed() { return renvola::rtl::PendingTermination() != 0; }

// Whether the loop should end: a routed signal, or the add-on's own.
bool Done() {
  if (own_signal != 0) {
    const std::string line = "own " + std::to_string(own_signal) + "\n";
    Say(line.c_str());
    std::exit(7);
  }
  return Routed();
}

int Work(const std::string& work, const Session& session) {
  if (work == "write") {
    while (!Done()) {
      renvola::rtl::WriteLine("tick");
      usleep(20 * 1000);
    }
  } else if (work == "printf") {
    while (!Done()) {
      std::printf("tick\n");
      std::fflush(stdout);
      usleep(20 * 1000);
    }
  } else if (work == "read") {
    char byte = 0;
    while (!Done()) {
      const ssize_t got = read(STDIN_FILENO, &byte, 1);
      if (got == 0) return 4;  // the test let go of the input
      if (got < 0 && errno != EINTR) return 5;
    }
  } else if (work == "lock") {
    Result<RecordFile> file = RecordFile::Open(session, "SHARED.DAT", 8);
    if (!file) return 6;
    while (!Done()) (void)file->Lock();
  } else {
    return 2;
  }
  return 0;
}

int Hold() {
  renvola::addon::SessionOptions options;
  options.program_name = "Face Signals Holder";
  Result<Session> session = Session::Start(options);
  if (!session) return 3;
  Result<RecordFile> file = RecordFile::Open(*session, "SHARED.DAT", 8);
  if (!file) return 3;
  const auto lock = file->Lock();
  if (!lock) return 3;
  SayReady(*session);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  renvola::dos::InstallFaultInjectionFromEnvironment();
  const std::string work = argc > 1 ? argv[1] : "";
  if (work == "hold") return Hold();
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  if (argc > 3) {
    struct sigaction act = {};
    act.sa_handler = OnOwnSignal;
    sigemptyset(&act.sa_mask);
    sigaction(std::atoi(argv[3]), &act, nullptr);
  }
  std::atexit([] { Say("atexit;"); });

  renvola::addon::SessionOptions options;
  options.program_name = "Face Signals";
  options.claim_node = true;
  options.route_termination = mode == "route";
  // A lock wait ends by a signal, never by its limit, within the test.
  options.wait_limit = std::chrono::seconds(60);
  Result<Session> session = Session::Start(options);
  if (!session) return 3;
  renvola::rtl::PushExitHandler([] { Say("chain;"); });
  SayReady(*session);
  return Work(work, *session);
}

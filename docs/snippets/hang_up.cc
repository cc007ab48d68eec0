// A door that waits for its caller, through the face with the default
// signal handling: a hang-up (SIGHUP), a service stop (SIGTERM), Ctrl-C or
// Ctrl-\ (SIGQUIT) ends it at once, wherever it is (here in the read), by
// that signal; the node it claimed goes back to AUTONODE.DAT first.
// Nothing of the add-on's own runs then: no exit handler, no atexit one.
#include <cstdio>

#include <renvola/addon/session.h>

int main() {
  renvola::addon::SessionOptions options;
  options.program_name = "Caller Line";
  options.claim_node = true;
  renvola::addon::Result<renvola::addon::Session> session =
      renvola::addon::Session::Start(options);
  if (!session) {
    std::printf("No session: %s\n", session.status().Message().c_str());
    return 1;
  }
  std::printf("Node %d: waiting for the caller\n", session->node());
  std::fflush(stdout);

  // Blocked here when the line hangs up: the signal ends the program.
  char line[80];
  if (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::printf("The caller said: %s", line);
  }
  return 0;
}

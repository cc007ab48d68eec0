// A door that finishes the step it is in before it goes, through the face
// with route_termination: SIGHUP, SIGTERM, SIGINT and SIGQUIT are only
// noted, the add-on looks at rtl::PendingTermination() between its steps,
// and the session's end then runs the exit chain (the add-on's handlers
// too), gives the claimed node back and ends the program by the signal.
#include <chrono>
#include <cstdio>
#include <thread>

#include <renvola/addon/session.h>
#include <renvola/platform/rtl/exit_chain.h>

int main() {
  renvola::addon::SessionOptions options;
  options.program_name = "Night Batch";
  options.claim_node = true;
  options.route_termination = true;
  renvola::addon::Result<renvola::addon::Session> session =
      renvola::addon::Session::Start(options);
  if (!session) {
    std::printf("No session: %s\n", session.status().Message().c_str());
    return 1;
  }
  renvola::rtl::PushExitHandler(
      [] { std::printf("Batch log closed by the exit chain\n"); });
  std::printf("Node %d: working\n", session->node());
  std::fflush(stdout);

  int steps = 0;
  while (renvola::rtl::PendingTermination() == 0 && steps < 100) {
    // One step of the batch, never cut in the middle by a signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++steps;
  }
  std::printf("Stopped after step %d (signal %d)\n", steps,
              renvola::rtl::PendingTermination());
  // The session's end: after the chain, a noted signal ends the program by
  // that signal, whatever main returns.
  return 0;
}

// nodeclaim: holds one node of a multi-node installation for the length of
// a command, through automatic allocation in AUTONODE.DAT in the current
// directory.
//
//   nodeclaim COMMAND [ARG...]   claims the lowest free node, runs COMMAND
//                                with QXNODEID and NODEID set to it, gives
//                                the node back, exits with COMMAND's status
//   nodeclaim                    prints the claimed node and holds it until
//                                standard input ends
//
// Exit status 1, with nothing run, when no node can be claimed. The node
// is given back on every end that runs the exit chain: the normal end and
// Ctrl-C, SIGTERM and SIGHUP.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "multinode/multitasker.h"
#include "multinode/node_identity.h"
#include "multinode/retry_policy.h"
#include "platform/isam/isam.h"
#include "platform/process.h"
#include "platform/rtl/exit_chain.h"
#include "platform/screen/terminal.h"
#include "platform/text_helpers.h"
#include "support/error_log.h"
#include "support/error_text.h"
#include "support/status.h"

namespace {

using renvola::ThisNode;

constexpr char kUsage[] =
    "Usage: nodeclaim [COMMAND [ARG...]]\n"
    "Claims the lowest free node in AUTONODE.DAT in the current directory.\n"
    "With COMMAND: runs it with QXNODEID and NODEID set to the node, then\n"
    "gives the node back and exits with COMMAND's status.\n"
    "Without: prints the node and holds it until standard input ends.\n";

[[noreturn]] void EndOnSignal() {
  renvola::rtl::Halt(128 + renvola::rtl::PendingTermination());
}

// The retry pauses while the lock on AUTONODE.DAT is taken by another
// process. A termination signal ends the wait for a claim at once (there is
// nothing to give back yet); while a claim is being given back, the wait
// goes on, since ending there would leave the node marked.
void WaitForLock(int32_t milliseconds) {
  const bool claiming = ThisNode.AssignedNode == 0;
  if (claiming && renvola::rtl::PendingTermination() != 0) EndOnSignal();
  renvola::DefaultRetryWait(milliseconds);
  if (claiming && renvola::rtl::PendingTermination() != 0) EndOnSignal();
}

void ReportNoNode() {
  // Tell a file that cannot be used from a file without a free node by
  // opening it once more.
  if (ThisNode.OpenAutoNode()) {
    ThisNode.CloseAutoNode();
    (void)std::fputs("nodeclaim: no free node in AUTONODE.DAT\n", stderr);
    return;
  }
  (void)std::fprintf(
      stderr, "nodeclaim: AUTONODE.DAT cannot be opened or created (%s)\n",
      renvola::ErrorDescription(renvola::IoStatus).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    (void)std::fputs(kUsage, stdout);
    return 0;
  }

  // Start-up, unit by unit; the node identity's exit handler is linked
  // after the screen's, so it runs first and the node is given back before
  // the terminal is restored.
  renvola::rtl::InitRuntime(/*route_termination=*/true);
  renvola::InitCaseTable();
  renvola::DetectMultitasker();
  renvola::screen::InitScreen();
  renvola::isam::InitIsam();
  renvola::InitRetryPolicy();
  renvola::SetRetryWaitHook(WaitForLock);
  renvola::InitNodeIdentity();
  renvola::InitErrorLog();
  renvola::ProgramName = "nodeclaim";
  renvola::ProgramVersion = "2.00";

  ThisNode.AutoAllocate = true;
  const uint8_t node = ThisNode.GetNodeNumber();
  if (renvola::rtl::PendingTermination() != 0) EndOnSignal();
  if (node == 0) {
    ReportNoNode();
    renvola::rtl::Halt(1);
  }
  const std::string number = std::to_string(node);

  if (argc > 1) {
    const std::vector<std::string> command(argv + 1, argv + argc);
    int status = 0;
    const uint16_t code = renvola::RunProgram(
        command, {{"QXNODEID", number}, {"NODEID", number}}, &status);
    if (code != 0) {
      (void)std::fprintf(stderr, "nodeclaim: cannot run %s (%s)\n", argv[1],
                         renvola::ErrorDescription(code).c_str());
      renvola::rtl::Halt(code == 2 ? 127 : 126);
    }
    renvola::rtl::Halt(status);
  }

  std::printf("%s\n", number.c_str());
  // A caller that cannot be told the number has no use for the node.
  if (std::fflush(stdout) != 0) renvola::rtl::Halt(1);
  if (!renvola::WaitForInputEnd()) EndOnSignal();
  renvola::rtl::Halt(0);
}

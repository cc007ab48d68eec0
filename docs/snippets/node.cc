// The node an add-on works for: the one that the session's starter hands
// in (nodeclaim sets QXNODEID and NODEID), or one claimed from AUTONODE.DAT
// when none was handed in.
#include <cstdint>

#include "multinode/node_identity.h"
#include "multinode/start_up.h"
#include "platform/rtl/console.h"
#include "platform/rtl/exit_chain.h"
#include "platform/toolkit/text_helpers.h"

int main() {
  renvola::StartUp();

  // Reading the environment is the add-on's own step.
  renvola::ThisNode.ReadNodeEnv();
  // Claim a node only when none was handed in: a claimed node is given back
  // at the end, and a node handed in stays with the one who holds it.
  renvola::ThisNode.AutoAllocate = renvola::ThisNode.AssignedNode == 0;
  const uint8_t node = renvola::ThisNode.GetNodeNumber();
  if (node == 0) {
    renvola::rtl::WriteLine("No free node (see ERROR.LOG)");
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  renvola::rtl::WriteLine("Working for node " + renvola::NumberText(node));

  // Halt runs the exit chain, which gives a claimed node back.
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

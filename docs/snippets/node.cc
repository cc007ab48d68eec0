// The node an add-on works for, through the face: the session takes the
// one that the session's starter hands in (nodeclaim sets QXNODEID and
// NODEID) as given, and claims one from AUTONODE.DAT only when none was
// handed in.
#include <cstdio>

#include <renvola/addon/session.h>

int main() {
  renvola::addon::SessionOptions options;
  options.program_name = "Node Report";
  // Used only when no node is handed in: the claimed node is given back at
  // the session's end, and a node handed in stays with the one who holds
  // it.
  options.claim_node = true;
  renvola::addon::Result<renvola::addon::Session> session =
      renvola::addon::Session::Start(options);
  if (!session) {
    std::printf("No node: %s (see ERROR.LOG)\n",
                session.status().Description().c_str());
    return 1;
  }
  std::printf("Working for node %d\n", session->node());

  // The session's end runs the exit chain, which gives a claimed node back.
  return 0;
}

// The node identity: which node (1 to 250) of a multi-node installation this
// process works for.
//
// ThisNode is the process-wide instance. It answers ConfiguredNode unless a
// number was taken from the environment (ReadNodeEnv) or, with AutoAllocate
// on, claimed from AUTONODE.DAT, which Done gives back.
#ifndef RENVOLA_MULTINODE_NODE_IDENTITY_H_
#define RENVOLA_MULTINODE_NODE_IDENTITY_H_

#include <cstdint>
#include <memory>

#include <renvola/multinode/auto_node.h>
#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/text.h>

#pragma GCC visibility push(default)

namespace renvola {

class RecordFile;

// Which node the process works for: a configured number, one handed in by
// the environment (ReadNodeEnv, the caller's step), or one claimed from
// AUTONODE.DAT when AutoAllocate is on. ThisNode is the process's one.
class NodeIdentity {
 public:
  // Init: the initial values; no failure of its own.
  NodeIdentity();
  // Puts the initial values back (the start-up's Init of the static
  // instance).
  void Init();
  virtual ~NodeIdentity();

  // Slot 0. Gives back an automatically allocated node; does not release
  // the object's storage (the caller owns it).
  virtual void Done();
  // Slot 1. Sets AssignedNode from QXNODEID or NODEID when one holds a
  // number from 1 to 250. The caller's step: the start-up never calls it,
  // so a program that is handed its node (nodeclaim sets both names) calls
  // it before it asks for the number. With AutoAllocate on, Done gives back
  // a node taken from the environment as well, marking another program's
  // node free: leave AutoAllocate off when ReadNodeEnv found one
  // (addon/session.h does so).
  virtual void ReadNodeEnv();
  // Slot 2. The node number in use; with AutoAllocate on, the first call
  // claims a node (0 when none could be claimed; the next call tries again).
  virtual uint8_t GetNodeNumber();

  // Automatic allocation steps (defined with the AUTONODE.DAT code).
  // OpenAutoNode creates a missing file complete (its record written to a
  // name of its own in the same folder, committed, then put in place
  // without replacing a file another process put there first), so no
  // process ever finds it short, and opens it. AllocateNode and
  // ReleaseNode read and write the record only while they hold its lock
  // and commit before releasing it; a lock wait that gives up changes
  // nothing and claims nothing. A claimed node's liveness byte stays locked
  // until ReleaseNode (auto_node.h).
  [[nodiscard]] bool OpenAutoNode();
  void CloseAutoNode();
  void AllocateNode();
  void ReleaseNode();
  // In the child of a fork that starts no other program (the start-up
  // links it): the node stays the parent's. Closes the child's copies of
  // AUTONODE.DAT's and the liveness descriptors without letting go of
  // their locks, and never gives the node back; the child still answers
  // the parent's node.
  void LeaveToParent();

  // Why the last allocation or release did not go through (kNone when it
  // did), so a caller can say so without trying again.
  const NodeFileFailure& last_failure() const { return failure_; }

  uint8_t ConfiguredNode = 1;  // the answer when nothing else gives a node
  uint8_t AssignedNode = 0;    // from the environment or claimed; 0: none
  bool AutoAllocate = false;   // claim a node when none is assigned
  // Put in front of "AUTONODE.DAT" unchanged, so it ends with a separator
  // or is empty (the current folder): "C:\\DATA" names C:\\DATAAUTONODE.DAT,
  // as every add-on of the board joins it. The folder part of the joined
  // name (up to its last separator) is the host's path as given, of any
  // length; the name after it keeps the DOS rules. nodeclaim --dir D and
  // the face's SessionOptions::node_dir are folders and add the separator:
  // --dir D is AutoNodeDir D/.
  std::string AutoNodeDir;
  // AUTONODE.DAT while an allocation or release has it open; empty between.
  std::unique_ptr<RecordFile> AutoNodeFile;

 private:
  // Set while an allocation runs: a failure inside it is logged, and the
  // log asks for the node number again; that nested call must answer
  // instead of starting another allocation.
  bool allocating_ = false;
  // Set once Done has given the node back: a second Done must not clear a
  // byte that another process may have claimed since.
  bool released_ = false;
  NodeFileFailure failure_;
  // A second open of AUTONODE.DAT holding the claimed node's liveness byte;
  // closed when the node is given back.
  rtl::FileVar liveness_;
  void DropLiveness();
};

// The process's node identity, built by InitNodeIdentity.
extern NodeIdentity ThisNode;

// Start-up: builds ThisNode, makes it the error log's source of the node
// number and links its exit handler in front of the exit chain.
void InitNodeIdentity();

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_MULTINODE_NODE_IDENTITY_H_

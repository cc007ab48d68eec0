// AUTONODE.DAT, the shared file of automatic node allocation: its format,
// and the looks and mends that the shell needs besides the allocation of
// NodeIdentity (node_identity.h).
//
// Record 0 (bytes 0 to 249) holds one byte per node, node k at offset
// k - 1: bit 0 set means the node may be allocated automatically, bit 1 set
// means a running process holds it; the other bits are kept as they are.
// The byte at offset 0 is the file's lock: the record is read and written
// only while it is held, and every write is committed before it is
// released.
//
// Liveness: while a process holds node k it also holds a lock of its own
// open of the file on the single byte kLivenessBase + k - 1 (4096 to 4345,
// beyond any data), which the host drops when the process ends however it
// ends. A node marked in use whose liveness byte nobody holds is stale:
// its holder died without giving it back. Programs on other hosts sharing
// the folder use the same bytes.
#ifndef RENVOLA_MULTINODE_AUTO_NODE_H_
#define RENVOLA_MULTINODE_AUTO_NODE_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace renvola {

inline constexpr int kNodeCount = 250;
// Offset of node 1's liveness byte.
inline constexpr uint32_t kLivenessBase = 4096;

// What a node's byte and liveness lock say.
enum class NodeMark : uint8_t {
  kFree,      // allocatable and not in use
  kLive,      // in use, its liveness byte locked
  kStale,     // in use, no liveness lock held by anyone
  kReserved,  // bit 0 clear: kept out of automatic allocation
};

// The step of a node-file operation that failed, with its code (IoStatus,
// or the lock's ISAM code for kLock).
enum class NodeFileStep : uint8_t {
  kNone,    // nothing failed
  kCreate,  // the missing file could not be created
  kOpen,    // the file could not be opened
  kLock,    // the wait for its lock gave up
  kRead,    // the record could not be read
  kWrite,   // the record could not be written or committed
  kNoFreeNode,
};
struct NodeFileFailure {
  NodeFileStep step = NodeFileStep::kNone;
  int32_t code = 0;
};

// The marks of all nodes of dir's AUTONODE.DAT (dir is put in front of the
// name unchanged), read under the file's lock, which it waits for as the
// allocation does. A file missing from a folder that exists, or one without
// a complete record, marks every node free and is neither created nor
// written. Returns false with *failure set when the folder cannot be found
// or the file cannot be opened, locked or read.
[[nodiscard]] bool ListNodes(std::string_view dir,
                             std::array<NodeMark, kNodeCount>* marks,
                             NodeFileFailure* failure);

// Frees node (1 to kNodeCount) when it is stale: its in-use bit is cleared
// under the lock and committed. *before receives its mark as found; only a
// stale node is changed (a file missing from a folder that exists finds
// every node free and stays missing). Returns false with *failure set when
// the folder cannot be found or the file cannot be opened, locked, read or
// written.
[[nodiscard]] bool FreeStaleNode(std::string_view dir, int node,
                                 NodeMark* before, NodeFileFailure* failure);

// True when some process holds the liveness lock of a node of dir's
// AUTONODE.DAT: a board session is up. Only looks: never creates, writes or
// locks the file; a missing file has no holder. A lock over the whole file
// is not a liveness lock: while one hides the bytes this waits, as the
// allocation waits for the file's lock, and answers true when the wait
// gives up (a holder cannot be ruled out).
[[nodiscard]] bool LiveNodeHolder(std::string_view dir);

}  // namespace renvola

#endif  // RENVOLA_MULTINODE_AUTO_NODE_H_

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
// beyond any data), which the host drops when the last process that has
// that open ends, however it ends: the open is inherited by the programs
// the holder starts, so a node stays live while its session runs even if
// the holder itself was killed. The lock is a shared one (the open is
// read-only, so a session cannot write the file through it); every look
// counts a shared lock as held. A node marked in use whose liveness byte
// nobody holds is stale: its holder died without giving it back. Programs
// on other hosts sharing the folder use the same bytes.
#ifndef RENVOLA_MULTINODE_AUTO_NODE_H_
#define RENVOLA_MULTINODE_AUTO_NODE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)

namespace renvola {

// Nodes of an installation, numbered 1 to 250: one byte each in AUTONODE.DAT.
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
  kNone,        // nothing failed
  kCreate,      // the missing file could not be created
  kOpen,        // the file could not be opened
  kLock,        // the wait for its lock gave up
  kRead,        // the record could not be read
  kWrite,       // the record could not be written or committed
  kNoFreeNode,  // every node in use or reserved
  // The file's name is a symbolic link whose owner is neither this user
  // nor root, which is not followed for writing (code 5).
  kForeignLink,
  // The file holds 2^32 bytes or more, beyond what a DOS file can hold:
  // its open is refused (code 1, logged as the open's entry), so that no
  // reader takes a record from it; size says how large it is.
  kTooLarge,
};
// Why a node-file operation did not go through.
struct NodeFileFailure {
  NodeFileStep step = NodeFileStep::kNone;  // the step that failed
  int32_t code = 0;                         // its IoStatus or ISAM code
  uint64_t size = 0;                        // the file's size, for kTooLarge
};

// Creating a missing node file writes its record to a temporary file of
// the node file's folder first: "AN", six upper-case hexadecimal digits,
// ".$$$". Its maker holds a lock on it from its creation on; a creation
// that finds such a file with its lock free, at most kNodeCount bytes, all
// of them the fresh record's, removes it (its maker is gone), and so does
// FreeStaleNode. No other file is removed.
//
// The names of such files whose maker is gone, in byte order, each after
// the folder part of dir + "AUTONODE.DAT" (where they are made).
// Only looks: removes, writes and locks nothing, and logs nothing. Empty
// when there are none or the folder cannot be listed.
[[nodiscard]] std::vector<std::string> AbandonedCreations(std::string_view dir);

// The marks of all nodes of dir's AUTONODE.DAT (dir is put in front of the
// name unchanged), read under a shared lock of the file's lock byte, which
// it waits for as the allocation waits for its lock. Nothing is written:
// the open has read access (the DOS layer opens the file for writing too
// where it allows it, for its share markers). A file of 2^32 bytes or more
// is refused (kTooLarge); below that its first record is read. A file missing
// from a folder that exists marks every node free and is neither created nor
// written; one without a complete record reads as every node free, but its
// liveness bytes are looked at: a held one marks its node live, as it does a
// node given back while a session still holds its byte. Returns false with
// *failure set when the folder cannot be found or the file cannot be opened,
// locked or read.
[[nodiscard]] bool ListNodes(std::string_view dir,
                             std::array<NodeMark, kNodeCount>* marks,
                             NodeFileFailure* failure);

// Frees node (1 to kNodeCount) when it is stale: its in-use bit is cleared
// under the lock and committed. A node whose liveness byte is held is live
// (refused), whatever its byte says. *before receives its mark as found;
// only a stale node is changed (a file missing from a folder that exists
// finds every node free and stays missing). Either way the temporary files
// of creations whose maker is gone (AbandonedCreations) are removed first.
// Returns false with *failure set when the folder cannot be found or the
// file cannot be opened, locked, read or written.
[[nodiscard]] bool FreeStaleNode(std::string_view dir, int node,
                                 NodeMark* before, NodeFileFailure* failure);

// What a look for board sessions at dir's AUTONODE.DAT found.
enum class Sessions : uint8_t {
  kNone,  // no node file, or no lock on any liveness byte
  // A lock over a liveness byte, shared or exclusive, of a lock of its own
  // or of one over more bytes (a foreign lock over the whole file): a
  // session may be up. A lock on byte 0 alone is a claim, not a session.
  kLive,
  // A node file that exists but cannot be looked at: it cannot be opened,
  // is no regular file, or is a symbolic link whose owner is neither this
  // user nor root (planted to steer the look elsewhere).
  kUnchecked,
};

// Looks for a board session of dir's node file (dir put in front of the
// name unchanged). Only looks: never creates, writes or locks the file,
// waits for nothing, draws no window and writes no ERROR.LOG entry; the
// status block is left as it was.
[[nodiscard]] Sessions LookForSessions(std::string_view dir);

// Keeps new claims off dir's nodes while held: byte 0 of the node file,
// which every claim and release holds for its read-scan-write, locked
// shared, and the look of LookForSessions repeated under it, so a session
// that claimed its node before the hold shows and one that claims after
// it waits for the release.
class ClaimHold {
 public:
  // What Take did: whether the hold is taken and, when not, why.
  enum class Result : uint8_t {
    kHeld,         // no session, and claims held off until Release
    kNoFile,       // no node file: nothing to hold (nothing is created)
    kLive,         // a session is up; nothing held
    kUnchecked,    // as Sessions::kUnchecked; nothing held
    kBusy,         // a claim kept byte 0 for IsamLockTimeout ms; nothing held
    kInterrupted,  // rtl::InterruptPending() during the wait; nothing held
  };
  ClaimHold() = default;
  ClaimHold(const ClaimHold&) = delete;
  ClaimHold& operator=(const ClaimHold&) = delete;
  ~ClaimHold() { Release(); }

  // Takes the hold. Waits while another process holds byte 0 (a claim in
  // progress), in pauses of a few milliseconds through the ISAM library's
  // pause, for at most IsamLockTimeout ms, and stops at the first pause
  // after a Ctrl-C, Ctrl-Break, SIGTERM or SIGHUP came. Writes nothing.
  // REQUIRES: not held.
  [[nodiscard]] Result Take(std::string_view dir);
  // Lets claims go on. Safe to call when nothing is held.
  void Release();

 private:
  uint16_t handle_ = 0;  // the node file's DOS handle while held, else 0
};

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_MULTINODE_AUTO_NODE_H_

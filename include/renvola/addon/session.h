// The add-on's session: one object whose lifetime is the add-on's run.
//
// Session::Start runs every unit's start-up in the documented order, puts
// the options in force and settles the node the add-on works for: a node
// handed in through QXNODEID or NODEID (as nodeclaim hands it in) is used
// as given; only when none was handed in is one claimed from AUTONODE.DAT,
// if the options ask for it. The session's end (its destruction, a return
// from main, std::exit, Halt or a run-time error) runs the exit chain once,
// which gives back a node the session claimed. A node the session did not
// claim is never given back: its owner (nodeclaim) does that.
//
// SIGHUP, SIGTERM, SIGINT and SIGQUIT end the process by that signal at
// once, whatever it is doing: a claimed node is given back first (waiting
// at most a second for AUTONODE.DAT's lock, else it is left stale) and the
// terminal restored, and nothing else runs, neither the exit chain's other
// handlers nor atexit's. A signal ignored at the start, or handled by the
// add-on from before Start, is left to it. With route_termination the
// signals are noted instead (see SessionOptions).
//
//   int main() {
//     renvola::addon::SessionOptions options;
//     options.program_name = "My Add-on";
//     options.claim_node = true;
//     auto session = renvola::addon::Session::Start(options);
//     if (!session) return 1;  // session.status() says why; ERROR.LOG too
//     ... session->node() ...
//     return 0;  // the session's end: the exit chain runs
//   }
//
// A lock and a node belong to the process that took them: in a child of
// fork() that starts no other program, the session's end, the exit chain
// and the destruction of inherited record files and locks let go of
// nothing the parent holds (see docs/addons.md, "Forked children").
//
// One session per process: Start refuses a second one, and refuses to run
// after the start-up has run already (through an earlier session or the
// units' StartUp).
//
// The library is single-threaded: call it from any one thread. Its waits
// end after the same time on every thread, and interrupt no other thread.
#ifndef RENVOLA_ADDON_SESSION_H_
#define RENVOLA_ADDON_SESSION_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <renvola/addon/result.h>

#pragma GCC visibility push(default)

namespace renvola::addon {
inline namespace v2_1 {

// How long one wait of a call may last: for a lock that another program
// holds, or for a file it holds under a lock over the whole file. A wait
// makes its first try and then as many more, each after a pause of the
// retry policy, as fit in the limit at the longest:
//
//   retries = (limit - IsamLockTimeout) / (IsamLockTimeout +
//              RetryBaseDelay + 99 ms), rounded down, 0 when negative
//
// since a try of a lock waits up to IsamLockTimeout (768 ms) for the
// holder and a pause lasts RetryBaseDelay (500 ms) plus up to 99 ms. The
// Lock Status window counts those retries ("1 of N" up to "N of N"); with
// the defaults a limit of 60 s allows 43. A limit below IsamLockTimeout
// shortens the one try to the limit and makes no retry. Every call of the
// face starts its count at 0, whatever an earlier call or the units' API
// left (the units' API keeps RetryLimit and RetryCount as they were).
using WaitLimit = std::chrono::milliseconds;

// What a session is started with. The settings of the units' API that the
// face puts in force once, at the start, instead of the add-on writing
// process-wide variables.
struct SessionOptions {
  // The "Program" and "Version" lines of every ERROR.LOG entry.
  std::string program_name;
  std::string program_version = "0.00";
  // The error log's file name, relative to the current directory.
  std::string log_file_name = "ERROR.LOG";
  // When no node is handed in through the environment: true claims the
  // lowest free node of AUTONODE.DAT for the session (given back at its
  // end); false uses configured_node.
  bool claim_node = false;
  // The folder of AUTONODE.DAT; empty: the current directory. A separator
  // is put at its end when it has none (as nodeclaim --dir does), unlike
  // NodeIdentity::AutoNodeDir, which joins the file name unchanged.
  std::string node_dir;
  // The node of a single-node installation, 1 to 250; Start refuses
  // another.
  int configured_node = 1;
  // True for an add-on that must finish a step or run its exit handlers
  // before a signal ends it: SIGHUP, SIGTERM, SIGINT and SIGQUIT then only
  // set rtl::PendingTermination(), which the add-on looks at, and a call
  // of its own that a signal interrupts fails with EINTR. The next console
  // write (rtl::WriteLine), Halt, std::exit, a return from main or the
  // session's end then runs the exit chain (a claimed node's give-back
  // waiting at most a second) and ends the process by that signal.
  bool route_termination = false;
  // The limit of every wait of the session's calls (Start's claim, the
  // give-back of a claimed node at the end, and the calls of its record
  // files that are not given a limit of their own); see WaitLimit.
  WaitLimit wait_limit = std::chrono::seconds(60);
};

// Where the session's node number came from.
enum class NodeSource : uint8_t {
  kEnvironment,  // QXNODEID or NODEID: used as given, never given back
  kClaimed,      // claimed from AUTONODE.DAT; given back at the session's end
  kConfigured,   // neither: SessionOptions::configured_node
};

// The add-on's run: the start-up done, the options in force and the node
// settled. Started once per process by Start; its end runs the exit chain.
class Session {
 public:
  // Starts the session: the runtime, then every unit in the documented
  // order (multinode/start_up.h), then the options, then the node.
  //
  // Before the node is settled, each of QXNODEID and NODEID that was looked
  // at for a node and ignored (set but empty, not a number, or outside 1 to
  // 250) is logged with kOutOfRange as "(Session) - QXNODEID=abc ignored",
  // the name and the value it had; a name not set is not logged, and NODEID
  // is not looked at once QXNODEID gave a node.
  //
  // Returns the session, or a failure (its Message() the entry's
  // description line):
  // - kOutOfRange when configured_node is outside 1 to 250, logged as
  //   "(Session) - configured node 0 not in 1 to 250"; the start-up has
  //   run then, as after a failed claim.
  // - kNotAllowedNow when a session was started before in this process, or
  //   the units' start-up has run already; nothing is started or changed
  //   then, and one ERROR.LOG entry "(Session) - start-up already done"
  //   is written.
  // - with claim_node true and no node handed in: the code of the step of
  //   the claim that failed (AUTONODE.DAT not created, opened, locked, read
  //   or written; logged by that step), or kNoFreeNode (logged as
  //   "(Session) - no free node in " + the file's name). The start-up has
  //   run then: the exit chain runs at the program's end as usual, and no
  //   further claim is attempted.
  // Waits while another process holds AUTONODE.DAT's lock, within
  // options.wait_limit.
  [[nodiscard]] static Result<Session> Start(const SessionOptions& options);

  // The session moves with its owner; it cannot be copied.
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends the session: runs the exit chain (newest handler first), which
  // gives back a claimed node and restores the screen. A moved-from
  // session does nothing. No new session can be started afterwards.
  ~Session();

  // The node (1 to 250) the add-on works for, as ERROR.LOG entries show it.
  int node() const { return node_; }
  // Where node() came from.
  NodeSource node_source() const { return source_; }
  // The limit of the waits of calls that are given none of their own.
  WaitLimit wait_limit() const { return wait_limit_; }

  // Writes the add-on's own ERROR.LOG entry, as the library writes its
  // own: code (a DOS, runtime or ISAM code, as in 2 for a file not found)
  // with its description, and "(" + step + ") - " + name as the entry's
  // description, as in "(ReadConfig) - DOOR.CFG". Returns the failure
  // (code, and that description as its Message()), so that a call can end
  // with `return session.LogError(...)`. Code 0 writes nothing and returns
  // success.
  Status LogError(std::string_view step, std::string_view name,
                  uint16_t code) const;

 private:
  Session(int node, NodeSource source, WaitLimit wait_limit)
      : node_(node), source_(source), wait_limit_(wait_limit) {}

  int node_ = 0;
  NodeSource source_ = NodeSource::kConfigured;
  WaitLimit wait_limit_{0};
  bool live_ = true;
};

}  // namespace v2_1
}  // namespace renvola::addon

#pragma GCC visibility pop

#endif  // RENVOLA_ADDON_SESSION_H_

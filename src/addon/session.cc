#include <renvola/addon/session.h>

#include <string>
#include <utility>

#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/start_up.h>
#include "platform/dos/dos.h"
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/support/error_log.h>

namespace renvola::addon {

namespace {

// A session started in this process, whether or not it has ended: the
// start-up runs once per process.
bool started = false;

// The node from the environment, else claimed or configured, as options
// say. ThisNode's AutoAllocate is on only for a node this session claims,
// so the exit chain gives back no other.
Result<NodeSource> SettleNode(const SessionOptions& options) {
  ThisNode.ConfiguredNode = options.configured_node;
  ThisNode.ReadNodeEnv();
  if (ThisNode.AssignedNode != 0) return NodeSource::kEnvironment;
  if (!options.claim_node) return NodeSource::kConfigured;

  // node_dir is a folder: the host's separator goes after it, since
  // AutoNodeDir is put in front of the file name unchanged.
  ThisNode.AutoNodeDir = dos::FolderPrefix(options.node_dir);
  ThisNode.AutoAllocate = true;
  if (ThisNode.GetNodeNumber() != 0) return NodeSource::kClaimed;
  // Without a node, a later entry of the log must not start another claim.
  ThisNode.AutoAllocate = false;
  const NodeFileFailure failure = ThisNode.last_failure();
  if (failure.step != NodeFileStep::kNoFreeNode && failure.code > 0 &&
      failure.code <= 0xFFFF) {
    return Status(static_cast<uint16_t>(failure.code));
  }
  LogError(kNoFreeNode, "(Session) - no free node in " +
                            ThisNode.AutoNodeDir + "AUTONODE.DAT");
  return Status(kNoFreeNode);
}

}  // namespace

Result<Session> Session::Start(const SessionOptions& options) {
  if (started || StartUpDone()) {
    LogError(kNotAllowedNow, "(Session) - start-up already done");
    return Status(kNotAllowedNow);
  }
  started = true;
  StartUp(options.route_termination);
  ProgramName = options.program_name;
  ProgramVersion = options.program_version;
  LogFileName = options.log_file_name;

  Result<NodeSource> source = SettleNode(options);
  if (!source) return source.status();
  return Session(ThisNode.GetNodeNumber(), *source);
}

Session::Session(Session&& other) noexcept
    : node_(other.node_), source_(other.source_), live_(other.live_) {
  other.live_ = false;
}

Session::~Session() {
  if (live_) rtl::RunExitChain();
}

}  // namespace renvola::addon

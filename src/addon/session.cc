#include <renvola/addon/session.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "addon/face_call.h"
#include "addon/face_start.h"
#include "platform/dos/dos.h"
#include "platform/rtl/signal_ending.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>

namespace renvola::addon {
inline namespace v2_1 {

namespace {

constexpr int kLowestNode = 1;
constexpr int kHighestNode = 250;

// A session started in this process, whether or not it has ended: the
// start-up runs once per process.
bool started = false;

// The value of name in the environment block env, or nullopt when no entry
// has that name (an entry "NAME=" is there, with an empty value).
std::optional<std::string> EntryOf(std::string_view env,
                                   std::string_view name) {
  std::size_t at = 0;
  while (at < env.size() && env[at] != '\0') {
    const std::size_t end = std::min(env.find('\0', at), env.size());
    const std::string_view entry = env.substr(at, end - at);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Logs each of QXNODEID and NODEID that the node identity looks at and
// ignores (ReadNodeEnv's rule: the first 10 characters, a number from 1 to
// 250), up to the first that gives a node.
void LogIgnoredNodeEnv() {
  const std::string env = ProgramEnvironment();
  for (const char* name : {"QXNODEID", "NODEID"}) {
    const std::optional<std::string> value = EntryOf(env, name);
    if (!value) continue;
    const Text<10> judged(*value);
    uint16_t number = 0;
    if (!judged.empty() && TextToWord(judged.view(), &number) &&
        number >= kLowestNode && number <= kHighestNode) {
      return;
    }
    ::renvola::LogError(kOutOfRange, "(Session) - " + std::string(name) + "=" +
                                         *value + " ignored");
  }
}

// The node from the environment, else claimed or configured, as options
// say. ThisNode's AutoAllocate is on only for a node this session claims,
// so the exit chain gives back no other.
Result<NodeSource> SettleNode(const SessionOptions& options,
                              const FaceCall& call) {
  ThisNode.ConfiguredNode = static_cast<uint8_t>(options.configured_node);
  LogIgnoredNodeEnv();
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
    return call.Outcome(static_cast<uint16_t>(failure.code));
  }
  ::renvola::LogError(kNoFreeNode, "(Session) - no free node in " +
                                       ThisNode.AutoNodeDir + "AUTONODE.DAT");
  return call.Outcome(kNoFreeNode);
}

}  // namespace

Result<Session> Session::Start(const SessionOptions& options) {
  if (started || StartUpDone()) {
    const uint32_t before = LogErrorCount();
    ::renvola::LogError(kNotAllowedNow, "(Session) - start-up already done");
    return LogErrorCount() != before
               ? Status(kNotAllowedNow, NewestLogDescription().str())
               : Status(kNotAllowedNow);
  }
  started = true;
  StartFace(options.route_termination);
  ProgramName = options.program_name;
  ProgramVersion = options.program_version;
  LogFileName = options.log_file_name;
  SetSessionWaitLimit(options.wait_limit);

  const FaceCall call(options.wait_limit);
  if (options.configured_node < kLowestNode ||
      options.configured_node > kHighestNode) {
    ::renvola::LogError(kOutOfRange,
                        "(Session) - configured node " +
                            std::to_string(options.configured_node) +
                            " not in 1 to 250");
    return call.Outcome(kOutOfRange);
  }
  // The give-back of a claimed node at the end waits within the session's
  // limit too: this handler runs just before StartFace's, which shortens
  // the wait on a routed signal, and the node identity's.
  rtl::PushExitHandler([] { PutWaitLimitInForce(SessionWaitLimit()); });

  Result<NodeSource> source = SettleNode(options, call);
  if (!source) return source.status();
  return Session(ThisNode.GetNodeNumber(), *source, options.wait_limit);
}

Session::Session(Session&& other) noexcept
    : node_(other.node_),
      source_(other.source_),
      wait_limit_(other.wait_limit_),
      live_(other.live_) {
  other.live_ = false;
}

Session::~Session() {
  if (live_) EndFace();
}

Status Session::LogError(std::string_view step, std::string_view name,
                         uint16_t code) const {
  if (code == 0) return Status();
  const FaceCall call(wait_limit_);
  ::renvola::LogError(code,
                      "(" + std::string(step) + ") - " + std::string(name));
  return call.Outcome(code);
}

}  // namespace v2_1
}  // namespace renvola::addon

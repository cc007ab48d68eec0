// nodeclaim: holds one node of a multi-node installation for the length of
// a command, through automatic allocation in AUTONODE.DAT, and shows and
// mends the nodes that file lists. Its usage is kUsage below (the manual
// page's synopsis says the same; tests/e2e/nodeclaim_test.py compares them).
//
// Exit status 1, with nothing run and nothing changed, when no node can be
// claimed; 2 for a usage error. While a node is held, its liveness byte of
// AUTONODE.DAT is locked (multinode/auto_node.h).
#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include <renvola/multinode/auto_node.h>
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/retry_policy.h>
#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/support/error_log.h>
#include <renvola/support/error_text.h>
#include <renvola/version.h>

namespace {

using renvola::NodeFileFailure;
using renvola::NodeFileStep;
using renvola::NodeMark;
using renvola::ThisNode;

// A command that could not be run ends nodeclaim as a shell would end.
constexpr auto kCommandNotRun = static_cast<renvola::rtl::ExitCode>(126);
constexpr auto kCommandNotFound = static_cast<renvola::rtl::ExitCode>(127);

constexpr char kUsage[] =
    "Usage: nodeclaim [--dir DIR] [--] COMMAND [ARG...]\n"
    "       nodeclaim [--dir DIR]\n"
    "       nodeclaim [--dir DIR] --list\n"
    "       nodeclaim [--dir DIR] --free N\n"
    "       nodeclaim -h | --help | /? | --version\n"
    "Claims the lowest free node in AUTONODE.DAT (in DIR, else the current\n"
    "directory). With COMMAND: runs it with QXNODEID and NODEID set to the\n"
    "node and every {node} in its arguments replaced by the number, then\n"
    "gives the node back and ends as COMMAND ended. Without: prints the node\n"
    "and holds it until standard input ends.\n"
    "  --list     one line per node that is not free: N live, N stale or\n"
    "             N reserved\n"
    "  --free N   frees node N when it is stale (its holder is gone)\n"
    "  --dir DIR  use DIR's AUTONODE.DAT (and ERROR.LOG); the command still\n"
    "             runs in the current directory\n"
    "  -h, --help, /?  this text    --version  the version\n";

// The version as ERROR.LOG entries show it, the minor number in two digits
// as the board's programs write theirs: "2.00" for 2.0, "2.01" for 2.1.
std::string LogVersion() {
  std::string minor = std::to_string(RENVOLA_VERSION_MINOR);
  if (minor.size() < 2) minor.insert(0, "0");
  return std::to_string(RENVOLA_VERSION_MAJOR) + "." + minor;
}

enum class Action { kClaim, kList, kFree };

struct Options {
  Action action = Action::kClaim;
  // The host path of the board's folder as given, with a separator at its
  // end, or empty: --dir D is the library's AutoNodeDir D/ (which joins
  // unchanged).
  std::string dir;
  int node = 0;  // for kFree
  std::vector<std::string> command;
};

using renvola::StandardStream;

// Writes a formatted text through the host: a console shows a path in any
// script, a file or a pipe gets it as UTF-8. False when the stream failed.
bool Print(StandardStream stream, const char* format, ...) {
  std::string text(256, '\0');
  va_list args;
  va_start(args, format);
  // clang-analyzer 14 loses va_start's initialisation in this function.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  int n = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) >= text.size()) {
    // Longer than the first guess: format it again at its own length.
    text.assign(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0) return false;
  }
  text.resize(static_cast<std::size_t>(n));
  return renvola::WriteText(stream, text);
}

// Writes text on standard output and ends with status 0; with 1 and a
// message on standard error when it cannot be written (also when standard
// output was closed at the start: it holds the null device since).
[[noreturn]] void Answer(const std::string& text) {
  const bool written = !renvola::rtl::StandardOutputClosedAtStart() &&
                       renvola::WriteText(StandardStream::kOutput, text);
  if (!written) {
    (void)Print(StandardStream::kError,
                "nodeclaim: standard output cannot be written\n");
  }
  std::_Exit(written ? 0 : 1);
}

// Two lines on standard error, as command-line programs say it, and exit
// status 2.
[[noreturn]] void UsageError(const std::string& why) {
  (void)Print(StandardStream::kError,
              "nodeclaim: %s\nTry 'nodeclaim --help'.\n", why.c_str());
  std::_Exit(2);
}

bool ParseNode(const std::string& text, int* node) {
  if (text.empty() || text.size() > 3) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *node = n;
  return n >= 1 && n <= renvola::kNodeCount;
}

// Reads the options; answers --help, --version and usage errors itself,
// before anything touches a file. Options end at the first argument that is
// none (the leading '+'), so a command keeps its own: nodeclaim dosbox -c X.
Options ParseOptions(int argc, char** argv) {
  enum : int { kDir = 256, kList, kFree, kHelp, kVersion };
  static const option kLong[] = {
      {"dir", required_argument, nullptr, kDir},
      {"list", no_argument, nullptr, kList},
      {"free", required_argument, nullptr, kFree},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  bool listing = false, freeing = false;
  opterr = 0;  // the messages are ours
  for (;;) {
    const int previous = optind;
    const int c = getopt_long(argc, argv, "+:h", kLong, nullptr);
    if (c == -1) break;
    const std::string v = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'h':
      case kHelp:
        Answer(kUsage);
      case kVersion:
        Answer(std::string("nodeclaim ") + RENVOLA_VERSION + "\n");
      case kList:
        listing = true;
        break;
      case kFree:
        if (!ParseNode(v, &options.node)) {
          UsageError("--free needs a node number from 1 to 250, not '" + v +
                     "'");
        }
        freeing = true;
        break;
      case kDir: {
        std::string dir = v;
        if (dir.empty()) UsageError("--dir needs a folder");
        if (renvola::FolderPartLength(dir) != dir.size()) {
          dir = renvola::dos::FolderPrefix(dir);
        }
        options.dir = dir;
        break;
      }
      case ':': {
        // The option as given, without any "=value".
        const std::string given = argv[optind - 1];
        UsageError(given.substr(0, given.find('=')) + " needs a value");
      }
      default: {
        const std::string given = argv[previous];
        const std::string name = given.substr(0, given.find('='));
        // optopt: the short option not known, or the long one given a
        // value it does not take.
        if (optopt >= kDir) UsageError(name + " takes no value");
        UsageError("unknown option '" +
                   (optopt != 0 ? std::string("-") + char(optopt) : name) +
                   "'");
      }
    }
  }
  const int i = optind;
  // The DOS way of asking for help, where a command would start.
  if (i < argc && std::string_view(argv[i]) == "/?") Answer(kUsage);
  options.command.assign(argv + i, argv + argc);
  if (listing && freeing) UsageError("--list and --free exclude each other");
  if ((listing || freeing) && !options.command.empty()) {
    UsageError("--list and --free take no command");
  }
  if (listing) options.action = Action::kList;
  if (freeing) options.action = Action::kFree;
  return options;
}

[[noreturn]] void EndOnSignal() {
  renvola::rtl::EndBySignal(renvola::rtl::PendingTermination());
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

// Says why an operation on the node file did not go through.
void Report(const NodeFileFailure& failure, const std::string& file) {
  const char* what = nullptr;
  switch (failure.step) {
    case NodeFileStep::kNone:
      return;
    case NodeFileStep::kNoFreeNode:
      (void)Print(StandardStream::kError, "nodeclaim: no free node in %s\n",
                  file.c_str());
      return;
    case NodeFileStep::kForeignLink:
      (void)Print(StandardStream::kError,
                  "nodeclaim: %s is a link owned by another user\n",
                  file.c_str());
      return;
    case NodeFileStep::kTooLarge:
      (void)Print(StandardStream::kError,
                  "nodeclaim: %s is too large for a node file (%llu bytes)\n",
                  file.c_str(), static_cast<unsigned long long>(failure.size));
      return;
    case NodeFileStep::kCreate:
      what = "cannot be created";
      break;
    case NodeFileStep::kOpen:
      what = "cannot be opened";
      break;
    case NodeFileStep::kLock:
      what = "stayed locked by another program; nothing was changed";
      break;
    case NodeFileStep::kRead:
      what = "cannot be read";
      break;
    case NodeFileStep::kWrite:
      what = "cannot be written";
      break;
  }
  // On a network folder two device codes have a plain cause worth naming:
  // 152 (Drive Not Ready) and 150 (Disk Is Write Protected).
  const char* cause = "";
  if (failure.code == 152) {
    cause =
        ": the file server does not answer (on a replicated volume: "
        "too few of its servers answer)";
  } else if (failure.code == 150) {
    cause = ": the folder is read-only now";
  }
  (void)Print(StandardStream::kError, "nodeclaim: %s %s (%s)%s\n", file.c_str(),
              what, renvola::ErrorDescription(failure.code).c_str(), cause);
}

std::string Substituted(std::string arg, const std::string& number) {
  static constexpr std::string_view kPlaceholder = "{node}";
  for (std::size_t at = arg.find(kPlaceholder); at != std::string::npos;
       at = arg.find(kPlaceholder, at + number.size())) {
    arg.replace(at, kPlaceholder.size(), number);
  }
  return arg;
}

[[noreturn]] void List(const Options& options, const std::string& file) {
  // Named only: removing them is for a creation or --free.
  for (const std::string& left : renvola::AbandonedCreations(options.dir)) {
    (void)Print(StandardStream::kError,
                "nodeclaim: %s is left from an interrupted creation of %s; "
                "the next creation or --free removes it\n",
                left.c_str(), file.c_str());
  }
  std::array<NodeMark, renvola::kNodeCount> marks;
  NodeFileFailure failure;
  if (!renvola::ListNodes(options.dir, &marks, &failure)) {
    Report(failure, file);
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  std::string lines;
  for (int k = 1; k <= renvola::kNodeCount; ++k) {
    const char* word = nullptr;
    switch (marks[k - 1]) {
      case NodeMark::kFree:
        continue;
      case NodeMark::kLive:
        word = "live";
        break;
      case NodeMark::kStale:
        word = "stale";
        break;
      case NodeMark::kReserved:
        word = "reserved";
        break;
    }
    lines += std::to_string(k) + " " + word + "\n";
  }
  renvola::rtl::Halt(renvola::WriteText(StandardStream::kOutput, lines)
                         ? renvola::rtl::kExitSuccess
                         : renvola::rtl::kExitFailure);
}

[[noreturn]] void Free(const Options& options, const std::string& file) {
  NodeMark found = NodeMark::kFree;
  NodeFileFailure failure;
  if (!renvola::FreeStaleNode(options.dir, options.node, &found, &failure)) {
    Report(failure, file);
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  const char* refusal = nullptr;
  if (found == NodeMark::kLive) {
    refusal = "is live (its holder is running)";
  } else if (found == NodeMark::kReserved) {
    refusal = "is reserved (kept out of automatic allocation)";
  }
  if (refusal != nullptr) {
    (void)Print(StandardStream::kError, "nodeclaim: node %d %s; not freed\n",
                options.node, refusal);
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

[[noreturn]] void NumberNotWritten() {
  (void)Print(StandardStream::kError,
              "nodeclaim: the node number cannot be written to standard "
              "output\n");
  renvola::rtl::Halt(renvola::rtl::kExitFailure);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is written or opened: a file opened later must not
  // take the number of a closed standard stream.
  (void)renvola::rtl::OpenStandardStreams();
  renvola::ProgramArguments arguments(argc, argv);
  const Options options = ParseOptions(arguments.argc(), arguments.argv());
  const std::string file = options.dir + "AUTONODE.DAT";
  if (!renvola::dos::HostTakesFolderName(options.dir)) {
    (void)Print(StandardStream::kError,
                "nodeclaim: the folder %s is refused: this system would take "
                "a device name (CON, NUL, COM1, ...) or a name ending in a "
                "dot or a space for another name\n",
                options.dir.c_str());
    return 1;
  }

  // Start-up, unit by unit; the node identity's exit handler is linked
  // after the screen's, so it runs first and the node is given back before
  // the terminal is restored.
  renvola::StartUp(/*route_termination=*/true);
  renvola::SetRetryWaitHook(WaitForLock);
  renvola::ProgramName = "nodeclaim";
  renvola::ProgramVersion = LogVersion();
  renvola::LogFileName = options.dir + "ERROR.LOG";

  if (options.action == Action::kList) List(options, file);
  if (options.action == Action::kFree) Free(options, file);

  // Without a command the node number is the one thing said, on standard
  // output: with nowhere to say it, there is no use in a claim.
  if (options.command.empty() && renvola::rtl::StandardOutputClosedAtStart()) {
    NumberNotWritten();
  }
  ThisNode.AutoAllocate = true;
  ThisNode.AutoNodeDir = options.dir;
  const uint8_t node = ThisNode.GetNodeNumber();
  if (renvola::rtl::PendingTermination() != 0) EndOnSignal();
  if (node == 0) {
    Report(ThisNode.last_failure(), file);
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  const std::string number = std::to_string(node);

  if (!options.command.empty()) {
    std::vector<std::string> command;
    for (const std::string& arg : options.command) {
      command.push_back(Substituted(arg, number));
    }
    int status = 0, end_signal = 0;
    const renvola::dos::DosCode code =
        renvola::RunProgram(command, {{"QXNODEID", number}, {"NODEID", number}},
                            &status, &end_signal);
    if (code != 0) {
      (void)Print(StandardStream::kError, "nodeclaim: cannot run %s (%s)\n",
                  command[0].c_str(), renvola::ErrorDescription(code).c_str());
      renvola::rtl::Halt(code == 2 ? kCommandNotFound : kCommandNotRun);
    }
    if (end_signal != 0) renvola::rtl::EndBySignal(end_signal);
    renvola::rtl::HaltWithStatus(status);
  }

  // A caller that cannot be told the number has no use for the node: the
  // exit chain gives it back.
  if (!Print(StandardStream::kOutput, "%s\n", number.c_str())) {
    NumberNotWritten();
  }
  if (!renvola::WaitForInputEnd()) EndOnSignal();
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

// An add-on on the C++ face of the installed support library (addon/*.h):
// one Session for the whole run, which starts every unit, takes the node
// handed in through QXNODEID or NODEID as it is (nodeclaim hands one in)
// or else claims one, and gives back only a node it claimed when it ends.
// It records its visit in VISITS.DAT, shared with every node and with the
// add-ons on the units' API (addon.cc), and prints the node it ran on.
//
// Every call returns its outcome; nothing is read from a global after it.
//
//   g++ -std=c++17 face_addon.cc $(pkg-config --cflags --libs renvola)
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <renvola/addon/record_file.h>
#include <renvola/addon/session.h>
#include <renvola/support/error_log.h>

namespace {

using renvola::addon::NodeSource;
using renvola::addon::RecordFile;
using renvola::addon::Result;
using renvola::addon::Session;

// One run: the node it ran on and when, as a fixed-length record.
struct Visit {
  uint8_t node;
  char when[23];
};

const char* Origin(NodeSource source) {
  switch (source) {
    case NodeSource::kEnvironment:
      return "handed in";
    case NodeSource::kClaimed:
      return "claimed";
    case NodeSource::kConfigured:
      break;
  }
  return "configured";
}

}  // namespace

int main() {
  renvola::addon::SessionOptions options;
  options.program_name = "Visit Counter (face)";
  options.program_version = "1.00";
  options.claim_node = true;
  Result<Session> session = Session::Start(options);
  if (!session) {
    std::printf("No session: %s\n", session.status().Description().c_str());
    return 1;
  }
  std::printf("Node %d (%s)\n", session->node(),
              Origin(session->node_source()));

  Result<RecordFile> visits =
      RecordFile::Open(*session, "VISITS.DAT", sizeof(Visit));
  if (!visits) {
    std::printf("Unable to open VISITS.DAT: %s\n",
                visits.status().Description().c_str());
    return 1;
  }
  Visit visit{};
  visit.node = session->node();
  const auto when = renvola::LogDateTime();
  std::memcpy(visit.when, when.c_str(), when.size());
  // Under the whole-file lock, so nodes appending at once never write the
  // same record.
  const Result<int32_t> index = visits->LockedAppend(visit);
  if (!index) {
    std::printf("Visit not recorded: %s\n",
                index.status().Description().c_str());
    return 1;
  }
  std::printf("Visit %d recorded in VISITS.DAT\n", *index + 1);
  // The file closes, then the session ends: the exit chain runs.
  return 0;
}

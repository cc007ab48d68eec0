// An add-on built on the units' API of the installed support library: it
// counts its runs in VISITS.DAT, a record file that every node can share,
// and shows a failed checked operation ending up in IoStatus and ERROR.LOG
// instead of stopping the program. It works for the node handed in through
// QXNODEID or NODEID (as nodeclaim hands it in), else for one it claims
// from AUTONODE.DAT and gives back when it ends. Run it in a scratch
// directory; it exits 0. (face_addon.cc is the same kind of add-on on the
// C++ face, addon/*.h, which takes these steps itself.)
//
// Build it with CMake (CMakeLists.txt beside it) or with pkg-config:
//
//   g++ -std=c++17 addon.cc $(pkg-config --cflags --libs renvola) -o addon
#include <cstdint>
#include <cstring>

#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/record_file.h>
#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/console.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/checked_file.h>
#include <renvola/support/error_log.h>
#include <renvola/support/error_text.h>
#include <renvola/support/status.h>
#include <renvola/version.h>

namespace {

// One run: the node it ran on and when, as a fixed-length record.
struct Visit {
  uint8_t node;
  char when[23];
};

}  // namespace

int main() {
  // Every unit's start-up, in this order, before anything else runs.
  renvola::StartUp();
  renvola::ProgramName = "Visit Counter";
  renvola::ProgramVersion = "1.00";

  renvola::rtl::WriteLine("Visit Counter 1.00 (Renvola " RENVOLA_VERSION ")");

  // The node: reading the environment is the caller's step. Automatic
  // allocation goes on only when nothing was handed in, because with it on
  // the node is given back at the end, whoever claimed it.
  renvola::ThisNode.ReadNodeEnv();
  if (renvola::ThisNode.AssignedNode == 0) {
    renvola::ThisNode.AutoAllocate = true;
  }
  renvola::rtl::WriteLine(
      "Node " + renvola::NumberText(renvola::ThisNode.GetNodeNumber()));

  // Lock mode 1: the append runs under the whole-file lock, so nodes
  // appending at the same moment never write the same record.
  auto visits = renvola::RecordFile::Init("VISITS.DAT", sizeof(Visit),
                                          /*force_create=*/false,
                                          /*lock_mode=*/1);
  if (visits == nullptr) {
    renvola::rtl::WriteLine("Unable to open VISITS.DAT: " +
                            renvola::ErrorDescription(renvola::IoStatus));
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  Visit visit{};
  visit.node = renvola::ThisNode.GetNodeNumber();
  const renvola::Text<23> when = renvola::LogDateTime();
  std::memcpy(visit.when, when.c_str(), when.size());
  int32_t index = 0;
  const bool recorded = visits->LockedAppendRec(&index, &visit);
  visits->Done();
  visits.reset();
  if (recorded) {
    renvola::rtl::WriteLine("Visit " + renvola::NumberText(index + 1) +
                            " recorded in VISITS.DAT");
  }

  // A checked operation that fails tells the caller through IoStatus and
  // IoOK and leaves one entry in ERROR.LOG for the operator.
  renvola::FileVar notes;
  renvola::OpenFile(notes, 1, "NOTES.DAT");
  if (!renvola::IoOK) {
    renvola::rtl::WriteLine("No NOTES.DAT (" +
                            renvola::ErrorDescription(renvola::IoStatus) +
                            "), see ERROR.LOG");
  } else {
    renvola::CloseFile(notes);
  }

  // The normal end: the exit chain runs on the way out and gives back a
  // claimed node (as it does at rtl::Halt).
  return 0;
}

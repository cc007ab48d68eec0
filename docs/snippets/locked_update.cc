// A record that every node changes in turn: read, change and write it back
// under the file's lock, so that no node's change is lost.
#include <cstdint>
#include <memory>

#include "multinode/record_file.h"
#include "multinode/start_up.h"
#include "platform/rtl/console.h"
#include "platform/rtl/exit_chain.h"
#include "platform/toolkit/text_helpers.h"
#include "support/error_text.h"
#include "support/status.h"

namespace {

// The file's one record.
struct Counter {
  uint32_t calls;
};

}  // namespace

int main() {
  renvola::StartUp();
  std::unique_ptr<renvola::RecordFile> file = renvola::RecordFile::Init(
      "COUNTER.DAT", sizeof(Counter), /*force_create=*/false, /*lock_mode=*/1);
  if (file == nullptr) {
    renvola::rtl::WriteLine("Unable to open COUNTER.DAT: " +
                            renvola::ErrorDescription(renvola::IoStatus));
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }

  // Lock waits (with the Lock Status window on a terminal) and gives up
  // after the retry limit, leaving IoOK false and an ERROR.LOG entry.
  file->Lock();
  if (!renvola::IoOK) {
    renvola::rtl::WriteLine("COUNTER.DAT stayed locked, see ERROR.LOG");
    file->Done();
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  // A failed step leaves IoOK false; nothing is written after it.
  Counter counter{0};
  const bool had_record = file->RecordCount() > 0;
  if (had_record) {
    file->ReadRec(0, &counter);
  }
  if (renvola::IoOK) {
    ++counter.calls;
    int32_t index = 0;
    if (had_record) {
      file->WriteRec(0, &counter);
    } else {
      file->AppendRec(&index, &counter);
    }
  }
  const bool written = renvola::IoOK;
  file->Unlock();
  file->Done();
  file.reset();

  if (!written) {
    renvola::rtl::WriteLine("COUNTER.DAT was not updated, see ERROR.LOG");
    renvola::rtl::Halt(renvola::rtl::kExitFailure);
  }
  renvola::rtl::WriteLine("Call " + renvola::NumberText(counter.calls) +
                          " recorded in COUNTER.DAT");
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

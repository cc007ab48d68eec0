#include "support/retry_file.h"

#include <string>

#include "multinode/retry_policy.h"
#include "platform/rtl/file_var.h"
#include "platform/text_helpers.h"
#include "support/error_log.h"

namespace renvola {

namespace {

// Repeats attempt() while the file retry step asks for it. label() is
// built for every step call and describe() only on the final failure.
template <typename Attempt, typename Label, typename Describe>
void Retrying(FileVar& f, Attempt attempt, Label label, Describe describe) {
  for (;;) {
    attempt();
    IoStatus = rtl::IOResult();
    const Text<79> file_name = AssignedName(f);
    if (FileRetryStep(IoStatus != 0, file_name.view(), label())) break;
  }
  if (IoStatus != 0) LogError(IoStatus, describe());
  IoOK = (IoStatus == 0);
}

}  // namespace

void SBlockRead3(FileVar& f, void* buffer, uint16_t count) {
  Retrying(
      f, [&] { rtl::BlockRead(f, buffer, count, nullptr); },
      [] { return std::string("(SBlockRead3)"); },
      [&] { return "(SBlockRead3) - " + AssignedName(f); });
}

void SBlockWrite3(FileVar& f, const void* buffer, uint16_t count) {
  Retrying(
      f, [&] { rtl::BlockWrite(f, buffer, count, nullptr); },
      [] { return std::string("(SBlockWrite3)"); },
      [&] { return "(SBlockWrite3) - " + AssignedName(f); });
}

void SSeek(FileVar& f, int32_t record_number) {
  Retrying(
      f, [&] { rtl::Seek(f, record_number); },
      [&] { return "(SSeek) Rec #" + NumberText(record_number); },
      [&] {
        return "(SSeek) Record #" + NumberText(record_number) + " - " +
               AssignedName(f);
      });
}

}  // namespace renvola

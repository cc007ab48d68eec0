// A lock that waits no longer than the add-on can: the session's wait
// limit for every call, and a shorter one for a call that has something
// better to do than wait.
#include <chrono>
#include <cstdio>

#include <renvola/addon/record_file.h>
#include <renvola/addon/result.h>
#include <renvola/addon/session.h>

namespace {

using renvola::addon::RecordFile;
using renvola::addon::Result;
using renvola::addon::Session;

// One note of the queue that every node appends to.
struct Note {
  char text[16];
};

}  // namespace

int main() {
  renvola::addon::SessionOptions options;
  options.program_name = "Queue Writer";
  // No wait of the session's calls lasts longer than this: the claim of a
  // node, its give-back at the end, and every lock of its record files.
  options.wait_limit = std::chrono::seconds(10);
  Result<Session> session = Session::Start(options);
  if (!session) {
    std::printf("No session: %s\n", session.status().Message().c_str());
    return 1;
  }
  Result<RecordFile> queue =
      RecordFile::Open(*session, "QUEUE.DAT", sizeof(Note));
  if (!queue) {
    std::printf("No QUEUE.DAT: %s\n", queue.status().Message().c_str());
    return 1;
  }

  // This one call waits at most a second for the queue's lock: one try of
  // the lock and no retry (see "Wait limits").
  const Result<int32_t> queued =
      queue->LockedAppend(Note{"hello"}, std::chrono::seconds(1));
  if (!queued) {
    std::printf("Queue busy: %s (%s)\n", queued.status().Message().c_str(),
                queued.status().Description().c_str());
    return 2;
  }
  std::printf("Queued as note %d\n", *queued + 1);
  return 0;
}

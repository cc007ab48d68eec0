// A record that every node changes in turn, through the face: read, change
// and write it back under the file's lock, so that no node's change is
// lost.
#include <cstdint>
#include <cstdio>

#include <renvola/addon/record_file.h>
#include <renvola/addon/result.h>
#include <renvola/addon/session.h>

namespace {

using renvola::addon::RecordFile;
using renvola::addon::RecordLock;
using renvola::addon::Result;
using renvola::addon::Session;
using renvola::addon::Status;

// The file's one record.
struct Counter {
  uint32_t calls;
};

// Adds one call to the counter under the lock; returns the outcome and, on
// success, the new count in *calls.
Status CountCall(RecordFile* file, uint32_t* calls) {
  // Lock waits (with the Lock Status window on a terminal) and gives up
  // at the session's wait limit with the lock's code and an ERROR.LOG
  // entry. The lock is held to the end of this function, whichever way it
  // returns.
  const Result<RecordLock> lock = file->Lock();
  if (!lock) return lock.status();
  const Result<int32_t> count = file->Count();
  if (!count) return count.status();
  Counter counter{0};
  if (*count > 0) {
    const Result<Counter> old = file->Read<Counter>(0);
    if (!old) return old.status();
    counter = *old;
  }
  ++counter.calls;
  const Status written =
      *count > 0 ? file->Write(0, counter) : file->Append(counter).status();
  if (written.ok()) *calls = counter.calls;
  return written;
}

}  // namespace

int main() {
  renvola::addon::SessionOptions options;
  options.program_name = "Call Counter";
  Result<Session> session = Session::Start(options);
  if (!session) {
    std::printf("No session: %s\n", session.status().Description().c_str());
    return 1;
  }
  Result<RecordFile> file =
      RecordFile::Open(*session, "COUNTER.DAT", sizeof(Counter));
  if (!file) {
    std::printf("Unable to open COUNTER.DAT: %s\n",
                file.status().Description().c_str());
    return 1;
  }

  uint32_t calls = 0;
  const Status counted = CountCall(&file.value(), &calls);
  if (!counted.ok()) {
    std::printf("COUNTER.DAT was not updated: %s (see ERROR.LOG)\n",
                counted.Description().c_str());
    return 1;
  }
  std::printf("Call %u recorded in COUNTER.DAT\n",
              static_cast<unsigned>(calls));
  // The file closes, then the session ends and runs the exit chain.
  return 0;
}

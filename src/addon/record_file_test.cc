/*
 * Exercises the addon's record file and its lock on real files in a scratch folder. Each test does
 * its work in a child process, because a session can start only once per process and an ended one
 * still counts. The child prints its results as one compact string, which the parent compares
 * before it looks at any data file or ERROR.LOG left behind.
 */
#include <renvola/addon/record_file.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include <renvola/multinode/record_file.h>
#include "tests/support/dos_files.h"
#include "tests/support/test_child.h"

namespace renvola::addon {
namespace {

using rtl::testing::GetFile;
using rtl::testing::PutFile;
using rtl::testing::RunInChild;
using rtl::testing::ScratchDir;

// Two chars and no padding, so its size is the record size 2 that the tests open their files with.
struct Pair {
  char tag;
  char value;
};

// Runs body with a live session in a child; returns what it printed.
template <class Body>
rtl::testing::ChildResult WithSession(Body body) {
  return RunInChild([&] {
    // An inherited node number would otherwise become the session's node.
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    Result<Session> session = Session::Start({});
    // Code 90 means the session did not start; the tests use 91 for a file that did not open.
    if (!session) std::_Exit(90);
    body(*session);
  });
}

// Whether another open description of name finds byte 0 locked.
bool ByteZeroLocked(const char* name) {
  // Locks of this kind belong to the open description, so a fresh open sees one held by this same
  // process, and closing it leaves that lock in place.
  const int fd = open(name, O_RDWR);
  struct flock probe = {};
  // A write lock conflicts with shared and exclusive locks alike, so the probe finds either.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  const bool locked =
      fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return locked;
}

TEST(AddonRecordFileTest, OpenFailuresCarryTheirCode) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const auto child = WithSession([](const Session& session) {
    // The units' factory answers the same failure with an empty pointer.
    const bool units_empty =
        ::renvola::RecordFile::Init("NO-DIR/DATA.DAT", 2, false, 1) == nullptr;
    Result<RecordFile> missing_dir =
        RecordFile::Open(session, "NO-DIR/DATA.DAT", 2);
    Result<RecordFile> no_size = RecordFile::Open(session, "EMPTY.DAT", 0);
    std::printf("%d %d %u %d %u", units_empty ? 1 : 0, missing_dir.ok() ? 1 : 0,
                missing_dir.status().code(), no_size.ok() ? 1 : 0,
                no_size.status().code());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "1 0 3 0 201");
  // The record size 0 is refused before the file would be created.
  EXPECT_EQ(GetFile("EMPTY.DAT"), "<missing>");
  const std::string log = GetFile("ERROR.LOG");
  EXPECT_NE(log.find("Error Desc: (RecordFile) - EMPTY.DAT\r\n"),
            std::string::npos)
      << log;
}

TEST(AddonRecordFileTest, TypedRecordsRoundTrip) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const auto child = WithSession([](const Session& session) {
    Result<RecordFile> file = RecordFile::Open(session, "PAIRS.DAT", 2);
    if (!file) std::_Exit(91);
    std::string said;
    auto say = [&](const std::string& s) { said += s + " "; };
    for (char tag : {'a', 'c', 'd'}) {
      // The value is the new record's number, counted from 0.
      say(std::to_string(file->LockedAppend(Pair{tag, '1'}).value()));
    }
    // Records from 1 on move up: a1 c1 d1 becomes a1 b2 c1 d1, so the next write finds d1 at 3.
    say(std::to_string(file->Insert(1, Pair{'b', '2'}).value()));
    say(std::to_string(file->Write(3, Pair{'d', '3'}).code()));
    // Removes c1 and closes the gap, leaving a1 b2 d3.
    say(std::to_string(file->Delete(2).code()));
    say(std::to_string(file->Count().value()));
    const Result<Pair> last = file->Read<Pair>(2);
    say(std::string{last->tag, last->value});
    // A record of another size, or beyond the file: range check, logged.
    say(std::to_string(file->Read<uint32_t>(0).status().code()));
    // Three records are left, so 2 is the last valid number.
    say(std::to_string(file->Read<Pair>(3).status().code()));
    say(std::to_string(file->Close().code()));
    // Closed: every call says so.
    say(std::to_string(file->Append(Pair{'x', 'x'}).status().code()));
    // Closing again is no failure, unlike the append before it, which gives 103.
    say(std::to_string(file->Close().code()));
    std::printf("%s", said.c_str());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "0 1 2 1 0 0 3 d3 201 201 0 103 0 ");
  EXPECT_EQ(GetFile("PAIRS.DAT"), "a1b2d3");
  const std::string log = GetFile("ERROR.LOG");
  EXPECT_NE(log.find("Error Desc: (Read) Record size 4 - PAIRS.DAT\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error Desc: (Append) - PAIRS.DAT\r\n"), std::string::npos)
      << log;
}

TEST(AddonRecordFileTest, TheLockIsHeldForItsScope) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const auto child = WithSession([](const Session& session) {
    Result<RecordFile> file = RecordFile::Open(session, "LOCKED.DAT", 2);
    if (!file) std::_Exit(91);
    std::string said;
    auto say = [&](bool b) { said += b ? '1' : '0'; };
    {
      Result<RecordLock> lock = file->Lock();
      say(lock.ok() && ByteZeroLocked("LOCKED.DAT"));
      {
        // Nested: the inner release keeps the outer lock.
        Result<RecordLock> inner = file->Lock();
        say(inner.ok() && inner->Release().ok());
        say(ByteZeroLocked("LOCKED.DAT"));
      }
      // The inner lock's destructor has now run after its explicit release, and must not let go a
      // second time.
      say(ByteZeroLocked("LOCKED.DAT"));
    }
    say(!ByteZeroLocked("LOCKED.DAT"));
    // A lock left over after its file closed does nothing.
    Result<RecordLock> left = file->Lock();
    // Closing drops the lock although its object is still alive.
    say((*file).Close().ok() && !ByteZeroLocked("LOCKED.DAT"));
    say(left->Release().ok());
    // Without locking the lock holds nothing.
    Result<RecordFile> plain =
        RecordFile::Open(session, "PLAIN.DAT", 2, Locking::kNone);
    Result<RecordLock> none = plain->Lock();
    say(none.ok() && !ByteZeroLocked("PLAIN.DAT"));
    std::printf("%s", said.c_str());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  // One digit for each check in order, so the place of a 0 names the one that failed.
  EXPECT_EQ(child.out, "11111111");
}

TEST(AddonRecordFileTest, AValueOfAFailureEndsWithRunError210) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const auto child = WithSession([](const Session& session) {
    // The open fails, so reaching through the result for the count ends the child before the body
    // returns.
    Result<RecordFile> file = RecordFile::Open(session, "NO-DIR/X.DAT", 2);
    (void)file->Count();
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.code, 210);
  EXPECT_EQ(child.err, "Runtime error 210 at 0000:0000.\r\n");
}

}  // namespace
}  // namespace renvola::addon

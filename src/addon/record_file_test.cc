#include <renvola/addon/record_file.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/dos_files.h"
#include "tests/support/test_child.h"
#include <renvola/multinode/isam_lock.h>
#include <renvola/multinode/record_file.h>
#include <renvola/multinode/retry_policy.h>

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

// Holds byte 0 of name through an open of its own, as another program
// would; the lock goes with the returned descriptor.
int HoldByteZero(const char* name) {
  const int fd = open(name, O_RDWR | O_CREAT, 0644);
  struct flock hold = {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  hold.l_start = 0;
  hold.l_len = 1;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &hold) != 0) std::_Exit(95);
  return fd;
}

TEST(AddonRecordFileTest, AStatusTestsAsAResultAndSaysWhatFailed) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const auto child = WithSession([](const Session& session) {
    Result<RecordFile> file = RecordFile::Open(session, "PAIRS.DAT", 2);
    if (!file) std::_Exit(91);
    std::string said;
    auto say = [&](const Status& s) {
      said += std::to_string(s.code()) + (s ? " ok" : " failed") + " [" +
              s.Message() + "]\n";
    };
    // Tested as a result is: the failure's branch is the one taken.
    if (!file->Write(0, Pair{'a', '1'})) say(file->Write(0, Pair{'a', '1'}));
    say(file->Append(Pair{'a', '1'}).status());
    say(file->Read<uint32_t>(0).status());
    say(file->Delete(5));
    say(RecordFile::Open(session, "NO-DIR/X.DAT", 2).status());
    say(session.LogError("ReadConfig", "DOOR.CFG", 2));
    std::printf("%s", said.c_str());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out,
            "201 failed [(WriteRec) Record #0 - PAIRS.DAT]\n"
            "0 ok []\n"
            "201 failed [(Read) Record size 4 - PAIRS.DAT]\n"
            "201 failed [(DeleteRec) Record #5 - PAIRS.DAT]\n"
            "3 failed [(CreateFile) - NO-DIR/X.DAT]\n"
            "2 failed [(ReadConfig) - DOOR.CFG]\n")
      << child.err;
  // The add-on's own entry reads as the library's do.
  const std::string log = GetFile("ERROR.LOG");
  EXPECT_NE(log.find("Error Code: 2 - File Not Found\r\n"
                     "Error Desc: (ReadConfig) - DOOR.CFG\r\n"),
            std::string::npos)
      << log;
  // Equal codes are equal outcomes, whatever the entries said.
  EXPECT_EQ(Status(201, "(Read) Record size 4 - A.DAT"),
            Status(201, "(Write) - B.DAT"));
  EXPECT_NE(Status(201), Status(103));
  EXPECT_EQ(Status(), Status(0, ""));
}

// Every (limit, count) the Lock Status window was asked to show, as
// "count/limit" words.
std::string shown;
void RecordShow(uint16_t limit, uint16_t count, std::string_view) {
  shown += std::to_string(count) + "/" + std::to_string(limit) + " ";
}

TEST(AddonRecordFileTest, EveryLockWaitsWithinItsLimitFromACountOfZero) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(PutFile("HELD.DAT", "a1b2"));
  const auto child = RunInChild([] {
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    SessionOptions options;
    // A lock try waits 50 ms and a retry's pause 10 to 109 ms: a retry
    // costs 159 ms at most, so 500 ms allow (500 - 50) / 159 = 2 retries
    // and 700 ms allow 4; 30 ms, below one try, allow none.
    options.wait_limit = std::chrono::milliseconds(500);
    Result<Session> session = Session::Start(options);
    if (!session) std::_Exit(90);
    IsamLockTimeout = 50;
    RetryBaseDelay = 10;
    SetRetryShowHook(RecordShow);
    Result<RecordFile> file = RecordFile::Open(*session, "HELD.DAT", 2);
    if (!file) std::_Exit(91);
    const int holder = HoldByteZero("HELD.DAT");
    std::string said;
    auto say = [&](const char* what, const Status& s) {
      said += std::string(what) + ": " + shown + std::to_string(s.code()) +
              " [" + s.Message() + "]\n";
      shown.clear();
    };
    say("Lock", file->Lock().status());
    // The units' count after a give-up would make this one give up at
    // once; each call of the face starts again from 0.
    say("Lock again", file->Lock().status());
    say("LockedAppend", file->LockedAppend(Pair{'x', 'x'}).status());
    say("Insert", file->Insert(0, Pair{'x', 'x'}).status());
    say("Delete", file->Delete(0));
    say("Lock 700 ms", file->Lock(std::chrono::milliseconds(700)).status());
    say("Lock 30 ms", file->Lock(std::chrono::milliseconds(30)).status());
    // The units' API keeps its limit and count, and the setting its value.
    said += std::to_string(RetryLimit) + " " + std::to_string(RetryCount) +
            " " + std::to_string(IsamLockTimeout) + "\n";
    close(holder);
    say("Lock freed", file->Lock().status());
    std::printf("%s", said.c_str());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  const std::string gave_up =
      "10335 [Unable to execute BTIsamLockRecord for HELD.DAT]\n";
  std::string expected;
  for (const char* shown_then :
       {"Lock: 1/2 2/2 ", "Lock again: 1/2 2/2 ", "LockedAppend: 1/2 2/2 ",
        "Insert: 1/2 2/2 ", "Delete: 1/2 2/2 ", "Lock 700 ms: 1/4 2/4 3/4 4/4 ",
        "Lock 30 ms: "}) {
    expected += shown_then + gave_up;
  }
  EXPECT_EQ(child.out, expected + "45 0 50\nLock freed: 0 []\n");
  EXPECT_EQ(GetFile("HELD.DAT"), "a1b2");
}

TEST(AddonRecordFileTest, ATypedFileTakesItsRecordSizeFromItsType) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(PutFile("PAIRS.DAT", "a1b"));
  const auto child = WithSession([](const Session& session) {
    Result<RecordFileOf<Pair>> file =
        RecordFileOf<Pair>::Open(session, "PAIRS.DAT");
    if (!file) std::_Exit(91);
    std::string said = std::to_string(file->file().record_size()) + " ";
    said += std::to_string(file->Count().value()) + " ";
    said += std::to_string(file->LockedAppend(Pair{'c', '3'}).value()) + " ";
    const Result<Pair> read = file->Read(1);
    said += std::string{read->tag, read->value};
    std::printf("%s", said.c_str());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "2 1 1 c3");
  EXPECT_EQ(GetFile("PAIRS.DAT"), "a1c3");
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

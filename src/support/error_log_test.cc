#include <renvola/support/error_log.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/status_fixture.h"
#include <renvola/multinode/node_identity.h>

namespace renvola {
namespace {

class ErrorLogTest : public testing::ScratchDirTest {
 protected:
  // Resets the globals that an entry prints, because a name or node left by an earlier test would
  // change the expected text.
  void SetUp() override {
    ScratchDirTest::SetUp();
    InitNodeIdentityFields();
    ProgramName = "";
    ProgramVersion = "0.00";
  }
  // Puts the hook back along with the fields, since a test may replace either. With AssignedNode
  // at 0 the entries show the configured node, 1.
  static void InitNodeIdentityFields() {
    SetNodeNumberHook([] { return ThisNode.GetNodeNumber(); });
    ThisNode.ConfiguredNode = 1;
    ThisNode.AssignedNode = 0;
    ThisNode.AutoAllocate = false;
  }
};

TEST_F(ErrorLogTest, FirstEntryCreatesTheLogByteForByte) {
  LogError(2, "(OpenFile) - DATA.DAT");

  const std::string log = ReadFile("ERROR.LOG");
  // The memory figure cannot be known in advance, so it is matched as any number without a leading
  // zero. The match covers the whole file, so stray bytes before or after the entry fail too.
  const std::regex entry(std::string(78, '-') +
                         "\r\n"
                         "Date/Time : 03/07/2024  01:05:09pm\r\n"
                         "Program   : \r\n"
                         "Version   : 0.00\r\n"
                         "Node ID   : 1\r\n"
                         "Memory    : [1-9][0-9]* bytes available\r\n"
                         "Error Code: 2 - File Not Found\r\n"
                         "Error Desc: \\(OpenFile\\) - DATA\\.DAT\r\n");
  EXPECT_TRUE(std::regex_match(log, entry)) << log;
  EXPECT_EQ(LastErrorText.str(), "(OpenFile) - DATA.DAT");
}

TEST_F(ErrorLogTest, LaterEntriesAreAppended) {
  LogError(2, "first");
  LogError(9503, "second");
  const std::vector<std::string> lines = LogLines();
  // Two entries of eight lines; the second begins with its rule at index 8.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[8], std::string(78, '-'));
  EXPECT_EQ(LoggedDescriptions(),
            (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(LoggedCodes(),
            (std::vector<std::string>{"2 - File Not Found",
                                      "3 - DOS Path Not Found"}));
}

// Appending starts at the first 0x1A byte, so the mark and the junk behind it are overwritten or
// cut off.
TEST_F(ErrorLogTest, ContinuesAtAnEndOfFileMark) {
  WriteFile("ERROR.LOG", "old entry\r\n\x1A\x1A junk");
  LogError(5, "x");
  const std::string log = ReadFile("ERROR.LOG");
  EXPECT_EQ(log.rfind("old entry\r\n" + std::string(78, '-') + "\r\n", 0), 0u)
      << log;
  EXPECT_EQ(log.find('\x1A'), std::string::npos);
}

// With a read-only log the entry is lost, but LastErrorText is still set, the caller's status
// stays, and the log's own failure does not remain pending.
TEST_F(ErrorLogTest, UnwritableLogIsSilentlySkipped) {
  WriteFile("ERROR.LOG", "keep\r\n");
  MakeReadOnly("ERROR.LOG");
  IoStatus = 5;
  IoOK = false;
  LogError(5, "lost entry");
  EXPECT_EQ(ReadFile("ERROR.LOG"), "keep\r\n");
  EXPECT_EQ(IoStatus, 5);
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(LastErrorText.str(), "lost entry");
  EXPECT_EQ(rtl::IOResult(), 0);
}

TEST_F(ErrorLogTest, CallersPendingErrorIsLeftAsItWas) {
  rtl::SetIoError(rtl::kFileNotOpen);
  LogError(2, "entry");
  EXPECT_EQ(rtl::IOResult(), 103);
  // The entry is present only because the pending 103 was set aside first; otherwise it would have
  // turned the writes into no-ops.
  EXPECT_EQ(LoggedDescriptions(), std::vector<std::string>{"entry"});
}

TEST_F(ErrorLogTest, HookLinesFollowEachEntry) {
  SetErrorLogHook(
      [](rtl::TextVar& log) { rtl::WriteLn(log, "Extra     : hook"); });
  LogError(2, "a");
  LogError(2, "b");
  const std::vector<std::string> lines = LogLines();
  // The hook adds a ninth line to each entry, so two entries make 18, with the hook's lines at 8
  // and 17.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[8], "Extra     : hook");
  EXPECT_EQ(lines[9], std::string(78, '-'));
  EXPECT_EQ(lines[17], "Extra     : hook");
}

TEST_F(ErrorLogTest, OpenModeIsRestored) {
  OpenMode = 2;
  LogError(2, "a");
  EXPECT_EQ(OpenMode, 2);
}

TEST_F(ErrorLogTest, NodeLineShowsTheNodeInUse) {
  ThisNode.AssignedNode = 17;
  LogError(2, "a");
  // Index 4 is the fifth line, after the rule, date, program and version.
  EXPECT_EQ(LogLines()[4], "Node ID   : 17");
}

// The node number is whatever the hook answers, asked once per entry; with
// no hook (a program without the node identity) node 1.
TEST_F(ErrorLogTest, NodeLineAsksTheHookOnce) {
  // Static, so that the hook can count in it without a capture.
  static int asked;
  const struct {
    NodeNumberProc hook;
    const char* line;
    int asks;
  } cases[] = {
      {nullptr, "Node ID   : 1", 0},
      {[]() -> uint8_t { return ++asked, 250; }, "Node ID   : 250", 1},
  };
  for (const auto& c : cases) {
    asked = 0;
    // Starts a new log for each case; otherwise index 4 would keep showing the first case's entry.
    std::remove("ERROR.LOG");
    SetNodeNumberHook(c.hook);
    LogError(2, "a");
    EXPECT_EQ(LogLines()[4], c.line);
    EXPECT_EQ(asked, c.asks);
  }
}

struct ClockCase {
  uint8_t hour, minute, second;
  const char* shown;
};

// Hour 0 shows as 12 am, 12 stays 12 pm, and 13 becomes 01 pm.
TEST_F(ErrorLogTest, DateTimeUsesATwelveHourClock) {
  const ClockCase cases[] = {
      {0, 5, 9, "03/07/2024  12:05:09am"},
      {12, 30, 0, "03/07/2024  12:30:00pm"},
      {13, 0, 0, "03/07/2024  01:00:00pm"},
      {23, 59, 59, "03/07/2024  11:59:59pm"},
      {11, 0, 0, "03/07/2024  11:00:00am"},
  };
  for (const ClockCase& c : cases) {
    clock_.now.hour = c.hour;
    clock_.now.minute = c.minute;
    clock_.now.second = c.second;
    EXPECT_EQ(LogDateTime().str(), c.shown);
  }
}

}  // namespace
}  // namespace renvola

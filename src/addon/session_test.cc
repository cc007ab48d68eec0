#include <renvola/addon/session.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "gtest/gtest.h"
#include "tests/support/dos_files.h"
#include "tests/support/test_child.h"
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/start_up.h>
#include <renvola/support/error_log.h>

namespace renvola::addon {
namespace {

using rtl::testing::GetFile;
using rtl::testing::PutFile;
using rtl::testing::RunInChild;
using rtl::testing::ScratchDir;

const std::string kFree(250, '1');

// AUTONODE.DAT's first four bytes, read past the DOS sharing rules (a
// claimed node keeps the file open in the shared mode); "none" when the
// file is missing.
std::string NodeBytes() {
  char bytes[4];
  const int fd = open("AUTONODE.DAT", O_RDONLY);
  if (fd < 0) return "none";
  const ssize_t n = read(fd, bytes, sizeof bytes);
  close(fd);
  return std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
}

const char* SourceName(NodeSource source) {
  switch (source) {
    case NodeSource::kEnvironment:
      return "environment";
    case NodeSource::kClaimed:
      return "claimed";
    case NodeSource::kConfigured:
      return "configured";
  }
  return "?";
}

// A session started in a child with the environment given (nullptr: the
// name is unset); prints "node source" and AUTONODE.DAT's first 4 bytes
// while it lives, then the same bytes after it ended.
std::string RunSession(const char* qxnodeid, const char* nodeid,
                       bool claim_node) {
  const auto child = RunInChild([&] {
    for (auto [name, value] :
         {std::pair{"QXNODEID", qxnodeid}, std::pair{"NODEID", nodeid}}) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    }
    SessionOptions options;
    options.claim_node = claim_node;
    options.configured_node = 4;
    {
      Result<Session> session = Session::Start(options);
      if (!session) {
        std::printf("refused %u", session.status().code());
        (void)std::fflush(stdout);
        return;
      }
      std::printf("%d %s %s|", session->node(),
                  SourceName(session->node_source()), NodeBytes().c_str());
      (void)std::fflush(stdout);
    }
    std::printf("%s", NodeBytes().c_str());
    (void)std::fflush(stdout);
  });
  EXPECT_TRUE(child.exited) << child.err;
  return child.out;
}

TEST(SessionTest, NodeFromTheEnvironmentIsUsedAsGivenAndNeverGivenBack) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  struct Case {
    const char* qxnodeid;
    const char* nodeid;
    bool claim_node;
    const char* expected;
  };
  // Node 3 is marked in use, as by the nodeclaim that handed it in.
  const Case cases[] = {
      {"3", nullptr, true, "3 environment 1131|1131"},
      {nullptr, "3", true, "3 environment 1131|1131"},
      {"300", "3", false, "3 environment 1131|1131"},
      // Nothing handed in: claimed (the lowest free node) and given back.
      {nullptr, nullptr, true, "1 claimed 3131|1131"},
      {"0", "x", true, "1 claimed 3131|1131"},
      {nullptr, nullptr, false, "4 configured 1131|1131"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(PutFile("AUTONODE.DAT", "113" + kFree.substr(3)));
    EXPECT_EQ(RunSession(c.qxnodeid, c.nodeid, c.claim_node), c.expected);
  }
}

TEST(SessionTest, NoClaimWantedTouchesNoNodeFile) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  EXPECT_EQ(RunSession("7", nullptr, true), "7 environment none|none");
  EXPECT_EQ(RunSession(nullptr, nullptr, false), "4 configured none|none");
}

TEST(SessionTest, ASecondStartIsRefusedAndLogged) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  // What runs before the second start: a live session, an ended one, the
  // units' own start-up.
  const std::function<void()> befores[] = {
      [] {
        static Result<Session> first = Session::Start({});
        if (!first) std::_Exit(90);
      },
      [] {
        if (!Session::Start({})) std::_Exit(91);
      },
      [] { StartUp(); },
  };
  for (const auto& before : befores) {
    ASSERT_TRUE(PutFile("ERROR.LOG", ""));
    const auto child = RunInChild([&] {
      unsetenv("QXNODEID");
      unsetenv("NODEID");
      before();
      SessionOptions options;
      options.program_name = "Second";
      Result<Session> second = Session::Start(options);
      std::printf("%d %u", second.ok() ? 1 : 0, second.status().code());
      (void)std::fflush(stdout);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.code, 0);
    EXPECT_EQ(child.out, "0 1");
    // (The message is checked with the others' below.)
    const std::string log = GetFile("ERROR.LOG");
    EXPECT_NE(log.find("Error Code: 1 - Invalid Function Number\r\n"
                       "Error Desc: (Session) - start-up already done\r\n"),
              std::string::npos)
        << log;
    // Refused before anything was put in force: the options are not.
    EXPECT_EQ(log.find("Program   : Second"), std::string::npos) << log;
  }
}

TEST(SessionTest, AFailedClaimSaysWhyAndClaimsNothingLater) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(PutFile("AUTONODE.DAT", std::string(250, '0')));
  const auto child = RunInChild([] {
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    SessionOptions options;
    options.claim_node = true;
    Result<Session> session = Session::Start(options);
    std::printf("%d %u ", session.ok() ? 1 : 0, session.status().code());
    (void)std::fflush(stdout);
    // A node freed since: a later log entry, which asks for the node
    // number, claims nothing.
    if (!PutFile("AUTONODE.DAT", kFree)) std::_Exit(93);
    LogError(2, "later");
    std::printf("%d %s", ThisNode.GetNodeNumber(), NodeBytes().c_str());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "0 18 1 1111");
  const std::string log = GetFile("ERROR.LOG");
  EXPECT_NE(log.find("Error Code: 18 - No More Files\r\n"
                     "Error Desc: (Session) - no free node in AUTONODE.DAT"),
            std::string::npos)
      << log;

  // A folder that does not exist: the open's code, logged by the open.
  const auto missing = RunInChild([] {
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    SessionOptions options;
    options.claim_node = true;
    options.node_dir = "no-such-folder";
    std::printf("%u", Session::Start(options).status().code());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(missing.exited) << missing.err;
  EXPECT_EQ(missing.out, "3");
}

// node_dir is a folder: the separator is added, so the session uses the
// node file in it; a node file of 2^32 bytes or more there is refused at
// its open, as every reader refuses it (a sparse file; skipped where the
// filesystem keeps no holes).
TEST(SessionTest, NodeDirIsAFolderAndAHugeNodeFileIsRefused) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_EQ(mkdir("board", 0777), 0);
  const int fd = open("board/AUTONODE.DAT", O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, kFree.data(), kFree.size()), 250);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 32), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  if (static_cast<uint64_t>(st.st_blocks) * 512 >= uint64_t{1} << 32) {
    GTEST_SKIP() << "this filesystem keeps no holes: no sparse node file";
  }
  const auto child = RunInChild([] {
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    SessionOptions options;
    options.claim_node = true;
    options.node_dir = "board";
    std::printf("%u", Session::Start(options).status().code());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "1");
  const std::string log = GetFile("ERROR.LOG");
  EXPECT_NE(log.find("Error Code: 1 - Invalid Function Number\r\n"
                     "Error Desc: (OpenFile) - board/AUTONODE.DAT"),
            std::string::npos)
      << log;
  EXPECT_EQ(unlink("board/AUTONODE.DAT"), 0);
}

TEST(SessionTest, OptionsAreInForceForTheLog) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const auto child = RunInChild([] {
    setenv("QXNODEID", "12", 1);
    SessionOptions options;
    options.program_name = "Visit Counter";
    options.program_version = "1.00";
    options.log_file_name = "ADDON.LOG";
    Result<Session> session = Session::Start(options);
    if (!session) std::_Exit(92);
    LogError(2, "(OpenFile) - NOTES.DAT");
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.code, 0);
  const std::string log = GetFile("ADDON.LOG");
  EXPECT_NE(log.find("Program   : Visit Counter\r\nVersion   : 1.00\r\n"
                     "Node ID   : 12\r\n"),
            std::string::npos)
      << log;
}

// Counts the entries of an ERROR.LOG text that hold needle.
int Entries(const std::string& log, const std::string& needle) {
  int n = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos;
       at = log.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

TEST(SessionTest, TheNodeIsAnIntAndAConfiguredOneOutsideTheRangeIsRefused) {
  static_assert(std::is_same_v<decltype(std::declval<Session&>().node()), int>);
  static_assert(std::is_same_v<decltype(SessionOptions::configured_node), int>);
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  for (const int node : {0, -1, 251, 256, 1, 250}) {
    SCOPED_TRACE(node);
    ASSERT_TRUE(PutFile("ERROR.LOG", ""));
    const auto child = RunInChild([node] {
      unsetenv("QXNODEID");
      unsetenv("NODEID");
      SessionOptions options;
      options.configured_node = node;
      Result<Session> session = Session::Start(options);
      std::ostringstream said;
      if (session) {
        said << "node " << session->node();
      } else {
        said << session.status().code() << " [" << session.status().Message()
             << "]";
      }
      std::printf("%s", said.str().c_str());
      (void)std::fflush(stdout);
    });
    ASSERT_TRUE(child.exited) << child.err;
    const std::string log = GetFile("ERROR.LOG");
    if (node >= 1 && node <= 250) {
      EXPECT_EQ(child.out, "node " + std::to_string(node));
      EXPECT_EQ(log, "");
    } else {
      const std::string entry = "(Session) - configured node " +
                                std::to_string(node) + " not in 1 to 250";
      EXPECT_EQ(child.out, "201 [" + entry + "]");
      EXPECT_EQ(Entries(log,
                        "Error Code: 201 - Range Check Error\r\n"
                        "Error Desc: " +
                            entry + "\r\n"),
                1)
          << log;
    }
  }
}

TEST(SessionTest, AFailedStartSaysWhatFailed) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(PutFile("AUTONODE.DAT", std::string(250, '3')));
  const auto child = RunInChild([] {
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    SessionOptions options;
    options.claim_node = true;
    const Result<Session> none = Session::Start(options);
    const Result<Session> second = Session::Start(options);
    std::printf("%s|%s|%s|%s", none.status().Description().c_str(),
                none.status().Message().c_str(),
                second.status().Description().c_str(),
                second.status().Message().c_str());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out,
            "18 - No More Files|(Session) - no free node in AUTONODE.DAT|"
            "1 - Invalid Function Number|(Session) - start-up already done");
}

TEST(SessionTest, EachNodeVariableLookedAtAndIgnoredIsLogged) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  struct Case {
    const char* qxnodeid;  // nullptr: not set
    const char* nodeid;
    const char* node;     // what the session works for
    const char* ignored;  // the entries' descriptions, "|" after each
  };
  const Case cases[] = {
      {"0", nullptr, "4", "QXNODEID=0|"},
      {"251", nullptr, "4", "QXNODEID=251|"},
      {"abc", nullptr, "4", "QXNODEID=abc|"},
      {"3x", nullptr, "4", "QXNODEID=3x|"},
      {"-1", nullptr, "4", "QXNODEID=-1|"},
      {"", nullptr, "4", "QXNODEID=|"},
      {"abc", "", "4", "QXNODEID=abc|NODEID=|"},
      {"abc", "12", "12", "QXNODEID=abc|"},
      {nullptr, "300", "4", "NODEID=300|"},
      // Judged on its first 10 characters, logged as it stands.
      {"00000000071", nullptr, "7", ""},
      {"0000000000x7", nullptr, "4", "QXNODEID=0000000000x7|"},
      // NODEID is not looked at once QXNODEID gave the node.
      {"7", "abc", "7", ""},
      {nullptr, nullptr, "4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qxnodeid ? c.qxnodeid : "-") + " " +
                 (c.nodeid ? c.nodeid : "-"));
    ASSERT_TRUE(PutFile("ERROR.LOG", ""));
    const auto child = RunInChild([&c] {
      for (auto [name, value] :
           {std::pair{"QXNODEID", c.qxnodeid}, std::pair{"NODEID", c.nodeid}}) {
        if (value == nullptr) {
          unsetenv(name);
        } else {
          setenv(name, value, 1);
        }
      }
      SessionOptions options;
      options.configured_node = 4;
      Result<Session> session = Session::Start(options);
      if (!session) std::_Exit(90);
      std::printf("%d", session->node());
      (void)std::fflush(stdout);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.code, 0);
    EXPECT_EQ(child.out, c.node);
    const std::string log = GetFile("ERROR.LOG");
    std::string ignored;
    const std::string code =
        "Error Code: 201 - Range Check Error\r\n"
        "Error Desc: (Session) - ";
    for (std::size_t at = log.find(code); at != std::string::npos;
         at = log.find(code, at + 1)) {
      const std::size_t from = at + code.size();
      const std::string rest = log.substr(from, log.find("\r\n", from) - from);
      ASSERT_EQ(rest.substr(rest.size() - 8), " ignored") << rest;
      ignored += rest.substr(0, rest.size() - 8) + "|";
    }
    EXPECT_EQ(ignored, c.ignored) << log;
    EXPECT_EQ(Entries(log, "Error Code: "), Entries(ignored, "|")) << log;
  }

  // The units keep their silence: ReadNodeEnv ignores without a word.
  ASSERT_TRUE(PutFile("ERROR.LOG", ""));
  const auto units = RunInChild([] {
    setenv("QXNODEID", "abc", 1);
    unsetenv("NODEID");
    StartUp();
    ThisNode.ReadNodeEnv();
    std::printf("%d", ThisNode.GetNodeNumber());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(units.exited) << units.err;
  EXPECT_EQ(units.out, "1");
  EXPECT_EQ(GetFile("ERROR.LOG"), "");
}

// Holds byte 0 of AUTONODE.DAT through an open of its own, as another
// program's claim would.
int HoldNodeFile() {
  const int fd = open("AUTONODE.DAT", O_RDWR);
  struct flock hold = {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  hold.l_start = 0;
  hold.l_len = 1;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &hold) != 0) std::_Exit(95);
  return fd;
}

TEST(SessionTest, TheClaimAndTheGiveBackWaitWithinTheSessionsLimit) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  // With the retry policy's own limit each wait would last about a minute;
  // a limit of 1.5 s allows one lock try and no retry.
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(PutFile("AUTONODE.DAT", kFree));
  const auto claim = RunInChild([] {
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    const int holder = HoldNodeFile();
    SessionOptions options;
    options.claim_node = true;
    options.wait_limit = std::chrono::milliseconds(1500);
    const Clock::time_point start = Clock::now();
    const Result<Session> session = Session::Start(options);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - start);
    std::printf("%u %s", session.status().code(),
                waited.count() < 10000 ? "within" : "waited");
    (void)std::fflush(stdout);
    close(holder);
  });
  ASSERT_TRUE(claim.exited) << claim.err;
  EXPECT_EQ(claim.out, "10335 within");

  ASSERT_TRUE(PutFile("AUTONODE.DAT", kFree));
  const auto give_back = RunInChild([] {
    unsetenv("QXNODEID");
    unsetenv("NODEID");
    SessionOptions options;
    options.claim_node = true;
    options.wait_limit = std::chrono::milliseconds(1500);
    Clock::time_point end;
    {
      Result<Session> session = Session::Start(options);
      if (!session) std::_Exit(90);
      HoldNodeFile();  // held to the child's end
      end = Clock::now();
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - end);
    std::printf("%s", waited.count() < 10000 ? "within" : "waited");
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(give_back.exited) << give_back.err;
  EXPECT_EQ(give_back.out, "within");
  // The give-back gave up: the node stays marked, as a holder killed
  // outright leaves it.
  EXPECT_EQ(GetFile("AUTONODE.DAT").substr(0, 2), "31");
}

}  // namespace
}  // namespace renvola::addon

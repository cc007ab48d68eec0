// 2.0's face, as an add-on linked against 2.0 calls it: its types keep
// their layout and its calls their behaviour.
#include "addon/face_2_0.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "gtest/gtest.h"
#include "tests/support/dos_files.h"
#include "tests/support/test_child.h"

namespace renvola::addon {
namespace {

using rtl::testing::GetFile;
using rtl::testing::RunInChild;
using rtl::testing::ScratchDir;

// The layouts that 2.0's add-ons were compiled with.
static_assert(sizeof(Status) == 2);
static_assert(std::is_trivially_copyable_v<Status>);
static_assert(
    std::is_same_v<decltype(SessionOptions::configured_node), uint8_t>);
static_assert(sizeof(Session) == 3);

struct Pair {
  char tag;
  char value;
};

TEST(Face20Test, ASessionAndARecordFileWorkAsIn20) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const auto child = RunInChild([] {
    setenv("QXNODEID", "abc", 1);
    unsetenv("NODEID");
    SessionOptions options;
    options.configured_node = 9;
    Result<Session> session = Session::Start(options);
    if (!session) std::_Exit(90);
    Result<RecordFile> file = RecordFile::Open(*session, "PAIRS.DAT", 2);
    if (!file) std::_Exit(91);
    const Result<int32_t> index = file->LockedAppend(Pair{'a', '1'});
    const Status refused = file->Read<uint32_t>(0).status();
    std::printf("%d %d %u %u", session->node(), index.value(), refused.code(),
                Session::Start(options).status().code());
    (void)std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "9 0 201 1");
  EXPECT_EQ(GetFile("PAIRS.DAT"), "a1");
  // 2.0 ignored the node variable without an entry.
  EXPECT_EQ(GetFile("ERROR.LOG").find("ignored"), std::string::npos);
}

TEST(Face20Test, ASignalEndsASessionWithItsClaimedNodeGivenBack) {
  const ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  for (const bool route : {false, true}) {
    SCOPED_TRACE(route);
    const auto child = RunInChild([route] {
      unsetenv("QXNODEID");
      unsetenv("NODEID");
      SessionOptions options;
      options.claim_node = true;
      options.route_termination = route;
      Result<Session> session = Session::Start(options);
      if (!session) std::_Exit(90);
      raise(SIGHUP);
      // Routed: noted, and the session's end ends the process by it.
      if (!route) std::_Exit(91);
    });
    EXPECT_FALSE(child.exited) << child.code << child.err;
    EXPECT_EQ(child.signal, SIGHUP);
    EXPECT_EQ(GetFile("AUTONODE.DAT"), std::string(250, '1'));
  }
}

}  // namespace
}  // namespace renvola::addon

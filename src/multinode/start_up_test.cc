#include <renvola/multinode/start_up.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "tests/support/dos_files.h"
#include "tests/support/test_child.h"
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/retry_policy.h>
#include <renvola/platform/isam/isam.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/support/error_log.h>
#include <renvola/support/retry_file.h>

namespace renvola {
namespace {

// In a child, as a program runs it: after StartUp the ISAM library is
// ready, the error log shows the node identity's number and the support
// library's retrying operations go through the retry policy's step.
TEST(StartUpTest, ConnectsTheLayersHooks) {
  const rtl::testing::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const rtl::testing::ChildResult child = rtl::testing::RunInChild([] {
    StartUp();
    ThisNode.AssignedNode = 9;
    static int shown = 0;
    SetRetryShowHook([](uint16_t, uint16_t, std::string_view) { ++shown; });
    SetRetryHideHook(nullptr);
    SetRetryWaitHook(nullptr);
    LogError(2, "first");
    FileVar never_opened;
    SSeek(never_opened, 1);  // fails every time: 103
    std::printf("isam=%d shown=%d\n", isam::IsamInitialised() ? 1 : 0, shown);
    rtl::Halt(rtl::kExitSuccess);
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.code, 0);
  EXPECT_EQ(child.out, "isam=1 shown=45\n");
  const std::string log = rtl::testing::GetFile("ERROR.LOG");
  EXPECT_NE(log.find("Node ID   : 9\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error Desc: Unable to execute (SSeek) Rec #1"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace renvola

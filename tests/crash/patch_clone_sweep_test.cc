// The fault sweep of whole renvola runs (tests/support/fault_sweep.h) on
// the clone path: the board on xfs with reflink and on btrfs, made by the
// test on loop devices. Nothing is lost at any call, as on the copy. Root
// only (skipped with the reason otherwise; a failure under CI=true).
#include <string>
#include <tuple>

#include "gtest/gtest.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/on_loop_mount.h"

namespace renvola::e2e {
namespace {

class CloneSweepTest
    : public OnLoopMount<SweepFixture>,
      public ::testing::WithParamInterface<std::tuple<const char*, SweepCase>> {
 protected:
  void SetUp() override {
    SweepFixture::SetUp();
    MountBoard(std::get<0>(GetParam()));
  }
};

TEST_P(CloneSweepTest, NothingIsLostAtAnyCall) {
  SKIP_UNLESS_MOUNTED();
  Sweep(std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, CloneSweepTest,
    ::testing::Combine(
        ::testing::Values("xfs", "btrfs"),
        ::testing::Values(SweepCase{"FailOnce", "fail", false},
                          SweepCase{"FailFromThenOn", "fail-from", false},
                          SweepCase{"Crash", "crash", false},
                          SweepCase{"FailOnceWithEarlierBackup", "fail", true},
                          SweepCase{"CrashWithEarlierBackup", "crash", true})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_" +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace renvola::e2e

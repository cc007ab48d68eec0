// Fault sweeps of whole renvola runs on the scratch folder's disk
// (tests/support/fault_sweep.h).
#include "tests/support/fault_sweep.h"

namespace renvola::e2e {
namespace {

class FaultSweepTest : public SweepFixture,
                       public ::testing::WithParamInterface<SweepCase> {};

TEST_P(FaultSweepTest, NothingIsLostAtAnyCall) { Sweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Sweeps, FaultSweepTest,
    ::testing::Values(
        SweepCase{"FailOnce", "fail", false},
        SweepCase{"FailFromThenOn", "fail-from", false},
        SweepCase{"Crash", "crash", false},
        SweepCase{"FailOnceWithEarlierBackup", "fail", true},
        SweepCase{"CrashWithEarlierBackup", "crash", true},
        SweepCase{"FailOnceFinishingInterrupted", "fail", false, true},
        SweepCase{"CrashFinishingInterrupted", "crash", false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace renvola::e2e

// A crash followed by a clean run: what an operator sees after a power cut.
// A run is ended at its k-th DOS file service call; the next run must
// complete the patch with the old executable kept as QUORLEX.SAV, and the
// patched executable carries the old date and time whichever run put it in
// place.
#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/e2e_support.h"

namespace renvola::e2e {
namespace {

constexpr int kCrashStatus = 99;

class CrashRerunTest : public BoardTest {
 protected:
  CrashRerunTest() { binary_ = FaultInjectingBinary(); }

  // Two stream buffers and more, occurrences in the first and the last.
  const std::string original_ =
      Executable(140 * 1024 + 5, {3, 140 * 1024 - 20}, 11);
  const std::string patched_ = Patched(original_);

  // A fresh board with the original dated well in the past, so a copy that
  // keeps its own date shows.
  void Arrange() {
    fs::remove_all(board_);
    fs::create_directories(board_);
    Write("QUORLEX.EXE", original_);
    fs::last_write_time(File("QUORLEX.EXE"), old_time_);
  }

  // The number of counted calls of a run on the board as it stands.
  int CountCalls() {
    const fs::path count_file = root_ / "count";
    const ProgramRun run =
        RunProgram("", "RENVOLA_FAULT_MODE=count RENVOLA_FAULT_COUNT_FILE=" +
                           Quoted(count_file.string()) + " ");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return std::atoi(ReadFile(count_file).c_str());
  }

  ProgramRun CrashAt(int k) {
    return RunProgram(
        "", "RENVOLA_FAULT_MODE=crash RENVOLA_FAULT_AT=" + std::to_string(k) +
                " RENVOLA_FAULT_STATUS=" + std::to_string(kCrashStatus) + " ");
  }

  // The content is never lost: the original is complete under one of the
  // names, and a patched copy exists whenever the original is no longer the
  // executable.
  void ExpectNothingLost() {
    const std::string exe = Read("QUORLEX.EXE");
    const std::string sav = Read("QUORLEX.SAV");
    const std::string pat = Read("QUORLEX.PAT");
    if (Has("QUORLEX.EXE")) {
      EXPECT_TRUE(exe == original_ || exe == patched_)
          << "QUORLEX.EXE is neither the original nor the patched copy";
    }
    EXPECT_TRUE(exe == original_ || sav == original_)
        << "the original is neither the executable nor the backup";
    if (exe != original_) {
      EXPECT_TRUE(exe == patched_ || pat == patched_)
          << "the executable is gone and no complete copy replaces it";
    }
  }

  void ExpectPatched() {
    EXPECT_EQ(Read("QUORLEX.EXE"), patched_);
    EXPECT_EQ(Read("QUORLEX.SAV"), original_);
    EXPECT_FALSE(Has("QUORLEX.PAT"));
  }

  // DOS keeps times to two seconds.
  void ExpectOldTime(const std::string& name) {
    const auto off = fs::last_write_time(File(name)) - old_time_;
    EXPECT_LE(std::chrono::abs(off), std::chrono::seconds(2))
        << name << " does not carry the old date and time";
  }

  const fs::file_time_type old_time_ =
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 900);
};

// A crash at any call, then a clean run: the patch is completed with the
// old date and time, also when the crash came after the copy took the
// target's place.
TEST_F(CrashRerunTest, RerunAfterACrashCompletesWithTheOldTime) {
  Arrange();
  const int calls = CountCalls();
  ASSERT_GT(calls, 10);
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE("crash at call " + std::to_string(k) + " of " +
                 std::to_string(calls));
    Arrange();
    ASSERT_EQ(CrashAt(k).exit_code, kCrashStatus);
    ExpectNothingLost();
    const ProgramRun rerun = RunProgram();
    EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
    ExpectPatched();
    ExpectOldTime("QUORLEX.EXE");
    ExpectOldTime("QUORLEX.SAV");
  }
}

}  // namespace
}  // namespace renvola::e2e

// The fault sweep of whole renvola runs, shared by the sweeps on the
// scratch folder's disk and on loop-mounted filesystems that clone: for
// every k, the k-th DOS file service call of the run fails (once, or from
// then on), or the process ends there as in a crash. Whatever happens,
// nothing may be lost: the original executable is complete under one of
// the three names, QUORLEX.EXE is never a partial or mixed file, the
// success line appears only with the patched copy in place, and a normal
// run afterwards reaches a sound end.
#ifndef RENVOLA_TESTS_SUPPORT_FAULT_SWEEP_H_
#define RENVOLA_TESTS_SUPPORT_FAULT_SWEEP_H_

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e_support.h"

namespace renvola::e2e {

inline constexpr char kSuccess[] = "QUORLEX.EXE has been successfully patched.";
inline constexpr int kCrashStatus = 99;

struct SweepCase {
  const char* name;
  const char* mode;  // RENVOLA_FAULT_MODE
  bool backup_before;
  // The run starts where an earlier one ended between its two renames: no
  // target, the original as the backup, the patched copy as the work file.
  bool interrupted_before = false;
};

// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SweepFixture : public BoardTest {
 protected:
  SweepFixture() { binary_ = FaultInjectingBinary(); }

  // Larger than two stream buffers, so that faults land between the
  // copy's reads and writes too; occurrences in the first and last buffer.
  const std::string original_ =
      Executable(150 * 1024 + 77, {10, 70000, 150 * 1024 + 60}, 5);
  const std::string patched_ = Patched(original_);
  const std::string earlier_backup_ = "an earlier backup";

  void Arrange(const SweepCase& c) {
    fs::remove_all(board_);
    fs::create_directories(board_);
    if (c.interrupted_before) {
      Write("QUORLEX.SAV", original_);
      Write("QUORLEX.PAT", patched_);
      return;
    }
    Write("QUORLEX.EXE", original_);
    if (c.backup_before) Write("QUORLEX.SAV", earlier_backup_);
  }

  // The result line of a run's console output ("" when it has none).
  static std::string ResultLine(const std::string& out) {
    const std::string banner = Console("");
    const std::string head = banner.substr(0, banner.size() - 2);
    if (out.rfind(head, 0) != 0) return "";
    std::string rest = out.substr(head.size());
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\r\n") == 0) {
      rest.resize(rest.size() - 2);
    }
    return rest;
  }

  // A normal run after the faulty one: the patched copy in place and the
  // original (or the earlier backup) kept.
  void ExpectSoundEndAfterRerun() {
    const ProgramRun rerun = RunProgram();
    EXPECT_EQ(rerun.exit_code, 0);
    EXPECT_EQ(Read("QUORLEX.EXE"), patched_) << ResultLine(rerun.out);
    EXPECT_FALSE(Has("QUORLEX.PAT"));
    EXPECT_FALSE(Has("QUORLEX.$$$")) << "the run's own aside survived";
    if (!sweep_case_.backup_before) {
      EXPECT_EQ(Read("QUORLEX.SAV"), original_);
    } else {
      EXPECT_EQ(Read("QUORLEX.SAV"), earlier_backup_);
    }
  }

  // Every call of a counted run, one after the other, as c says.
  void Sweep(const SweepCase& c) {
    sweep_case_ = c;
    const fs::path count_file = root_ / "count";

    Arrange(c);
    const ProgramRun counted =
        RunProgram("", "RENVOLA_FAULT_MODE=count RENVOLA_FAULT_COUNT_FILE=" +
                           Quoted(count_file.string()) + " ");
    ASSERT_EQ(ResultLine(counted.out), kSuccess) << counted.err;
    const int calls = std::atoi(ReadFile(count_file).c_str());
    ASSERT_GT(calls, 10);

    const bool crash = std::string(c.mode) == "crash";
    for (int k = 1; k <= calls + 1; ++k) {
      SCOPED_TRACE("fault at call " + std::to_string(k) + " of " +
                   std::to_string(calls));
      Arrange(c);
      const ProgramRun run = RunProgram(
          "", std::string("RENVOLA_FAULT_MODE=") + c.mode +
                  " RENVOLA_FAULT_AT=" + std::to_string(k) +
                  " RENVOLA_FAULT_STATUS=" + std::to_string(kCrashStatus) +
                  " ");
      const bool crashed = crash && k <= calls;
      EXPECT_EQ(run.exit_code, crashed ? kCrashStatus : 0) << run.err;
      const std::string line = ResultLine(run.out);
      if (!crashed) {
        EXPECT_NE(line, "") << run.out;
      }

      const bool has_exe = Has("QUORLEX.EXE");
      const std::string exe = Read("QUORLEX.EXE");
      const std::string sav = Read("QUORLEX.SAV");
      const std::string pat = Read("QUORLEX.PAT");
      if (has_exe) {
        EXPECT_TRUE(exe == original_ || exe == patched_)
            << "QUORLEX.EXE is neither the original nor the patched copy";
      }
      if (c.backup_before) {
        EXPECT_EQ(sav, earlier_backup_);
        if (!has_exe) {
          // The old target waits at the aside until its patched copy has
          // taken its name, so the next run can vouch for the work file.
          EXPECT_EQ(pat, patched_) << "the only patched copy is gone";
          EXPECT_EQ(Read("QUORLEX.$$$"), original_)
              << "the old target is at no aside";
        }
      } else {
        EXPECT_TRUE(exe == original_ || sav == original_ || pat == original_)
            << "the original is complete under none of the three names";
        if (exe == patched_) {
          EXPECT_EQ(sav, original_);
        }
      }
      if (line == kSuccess) {
        EXPECT_EQ(exe, patched_)
            << "success claimed without the patch in place";
      }

      ExpectSoundEndAfterRerun();
    }
  }

  SweepCase sweep_case_;
};

}  // namespace renvola::e2e

#endif  // RENVOLA_TESTS_SUPPORT_FAULT_SWEEP_H_

// End-to-end runs of renvola in scratch board directories.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e_support.h"

namespace renvola::e2e {
namespace {

using Strings = std::vector<std::string>;

const char kLocate[] =
    "Unable to locate QUORLEX.EXE, this patch must be applied from the "
    "Quorlex! home directory";
const char kSuccess[] = "QUORLEX.EXE has been successfully patched.";
const char kPrevious[] = "QUORLEX.EXE has been previously patched.";
const char kInUse[] =
    "QUORLEX.EXE is in-use, please take Quorlex! down and try again.";
const char kNoBackup[] =
    "QUORLEX.SAV is not a backup file, patch has NOT been applied.";

class PatchE2eTest : public BoardTest {};

TEST_F(PatchE2eTest, ArgumentsChangeNothing) {
  for (const char* args : {"", "QUORLEX.EXE /f --force -x", "'a b' c"}) {
    SCOPED_TRACE(args);
    const ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Console(kLocate));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Names(), Strings{});
  }
}

TEST_F(PatchE2eTest, ConsoleThatCannotBeWrittenEndsWithRunTimeError101) {
  const std::string target = Executable(5000, {300});
  Write("QUORLEX.EXE", target);
  const ProgramRun run = RunProgram("", "", "/dev/full");
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.err, "Runtime error 101 at 0000:0000.\r\n");
  // The banner's first line already fails: the job never starts.
  EXPECT_EQ(Read("QUORLEX.EXE"), target);
  EXPECT_EQ(Names(), Strings{"QUORLEX.EXE"});
}

TEST_F(PatchE2eTest, PatchesOnceThenReportsPreviouslyPatched) {
  const std::string target = Executable(600 * 1024, {4096, 400000});
  Write("QUORLEX.EXE", target);
  // An even second: DOS times count in steps of two.
  const auto old_time =
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  const auto even_time =
      old_time - (old_time.time_since_epoch() % std::chrono::seconds(2));
  fs::last_write_time(File("QUORLEX.EXE"), even_time);

  ProgramRun run = RunProgram();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Console(kSuccess));
  EXPECT_EQ(Read("QUORLEX.EXE"), Patched(target));
  EXPECT_EQ(Read("QUORLEX.SAV"), target);
  EXPECT_EQ(fs::last_write_time(File("QUORLEX.EXE")), even_time);
  EXPECT_EQ(fs::last_write_time(File("QUORLEX.SAV")), even_time);
  EXPECT_EQ(Names(), (Strings{"QUORLEX.EXE", "QUORLEX.SAV"}));

  run = RunProgram("again");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Console(kPrevious));
  EXPECT_EQ(Read("QUORLEX.EXE"), Patched(target));
  EXPECT_EQ(Read("QUORLEX.SAV"), target);
  EXPECT_EQ(Names(), (Strings{"QUORLEX.EXE", "QUORLEX.SAV"}));
}

// Refusals: one line, exit code 0, every file as it was, no log entry.
TEST_F(PatchE2eTest, RefusalsLeaveEveryFileUntouched) {
  const std::string target = Executable(20000, {100, 9000});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string line;
  };
  std::unique_ptr<Holder> holder;
  const std::vector<Case> cases = {
      {"directory named QUORLEX.EXE",
       [&] { fs::create_directory(File("QUORLEX.EXE")); }, kLocate},
      {"read-only target",
       [&] {
         Write("QUORLEX.EXE", target);
         fs::permissions(File("QUORLEX.EXE"), fs::perms::owner_read |
                                                  fs::perms::group_read |
                                                  fs::perms::others_read);
       },
       kInUse},
      {"FIFO as the target",
       [&] { ASSERT_EQ(mkfifo(File("QUORLEX.EXE").c_str(), 0644), 0); },
       kInUse},
      {"target a symbolic link to a device",
       [&] { fs::create_symlink("/dev/zero", File("QUORLEX.EXE")); }, kInUse},
      {"target held open by a shell",
       [&] {
         Write("QUORLEX.EXE", target);
         holder = std::make_unique<Holder>(board_);
         ASSERT_TRUE(holder->holding());
       },
       kInUse},
      {"leftover work file and a backup, no target",
       [&] {
         Write("QUORLEX.PAT", Patched(target).substr(0, 5000));
         Write("QUORLEX.SAV", target);
       },
       "QUORLEX.EXE is missing, QUORLEX.PAT and QUORLEX.SAV are left from an "
       "interrupted patch, patch has NOT been applied."},
      // A backup that is no copy of anything: erasing the target in its
      // favour would lose the executable.
      {"empty backup",
       [&] {
         Write("QUORLEX.EXE", target);
         Write("QUORLEX.SAV", "");
       },
       kNoBackup},
      {"FIFO as the backup",
       [&] {
         Write("QUORLEX.EXE", target);
         ASSERT_EQ(mkfifo(File("QUORLEX.SAV").c_str(), 0644), 0);
       },
       kNoBackup},
      {"backup a symbolic link to /dev/null",
       [&] {
         Write("QUORLEX.EXE", target);
         fs::create_symlink("/dev/null", File("QUORLEX.SAV"));
       },
       kNoBackup},
      {"backup a symbolic link to the target",
       [&] {
         Write("QUORLEX.EXE", target);
         fs::create_symlink("QUORLEX.EXE", File("QUORLEX.SAV"));
       },
       kNoBackup},
      {"backup a hard link to the target",
       [&] {
         Write("QUORLEX.EXE", target);
         fs::create_hard_link(File("QUORLEX.EXE"), File("QUORLEX.SAV"));
       },
       kNoBackup},
      {"directory as the backup",
       [&] {
         Write("QUORLEX.EXE", target);
         fs::create_directory(File("QUORLEX.SAV"));
       },
       kNoBackup},
      // Two spellings of one DOS name: which one is meant cannot be told.
      {"target in two spellings",
       [&] {
         Write("QUORLEX.EXE", target);
         Write("quorlex.exe", target);
       },
       "QUORLEX.EXE exists in two spellings, patch has NOT been applied."},
      {"work file in two spellings",
       [&] {
         Write("QUORLEX.EXE", target);
         Write("QUORLEX.PAT", "leftover");
         Write("Quorlex.Pat", "leftover");
       },
       "QUORLEX.PAT exists in two spellings, patch has NOT been applied."},
      {"backup in two spellings",
       [&] {
         Write("QUORLEX.EXE", target);
         Write("QUORLEX.SAV", target);
         Write("quorlex.sav", target);
       },
       "QUORLEX.SAV exists in two spellings, patch has NOT been applied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(board_);
    fs::create_directories(board_);
    c.arrange();
    const Strings names = Names();
    const std::string work = Read("QUORLEX.PAT");

    const ProgramRun run = RunProgram();
    if (holder) holder->Release();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Console(c.line));
    EXPECT_EQ(Names(), names);
    if (fs::is_regular_file(File("QUORLEX.EXE"))) {
      EXPECT_EQ(Read("QUORLEX.EXE"), target);
    }
    EXPECT_FALSE(Has("ERROR.LOG"));
    EXPECT_EQ(Read("QUORLEX.PAT"), work);
    holder.reset();
  }
}

TEST_F(PatchE2eTest, FailedBackupRenameIsLoggedAndNothingIsApplied) {
  const std::string target = Executable(30000, {777});
  Write("QUORLEX.EXE", target);
  binary_ = FaultInjectingBinary();

  const ProgramRun run = RunProgram(
      "", "RENVOLA_FAULT_ONLY=Rename RENVOLA_FAULT_AT=1 RENVOLA_FAULT_CODE=5 ");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Console("Unable to back up QUORLEX.EXE as QUORLEX.SAV, "
                             "patch has NOT been applied."));
  EXPECT_EQ(Read("QUORLEX.EXE"), target);
  EXPECT_EQ(Names(), (Strings{"ERROR.LOG", "QUORLEX.EXE"}));
  EXPECT_EQ(LoggedDescriptions(),
            Strings{"(RenameFile) - QUORLEX.EXE to QUORLEX.SAV!"});
}

// A full disk while the work file grows: a small tmpfs holds the board.
TEST_F(PatchE2eTest, FullDiskLeavesTheTargetAndRemovesTheWorkFile) {
  const std::string mount = "mount -t tmpfs -o size=1m renvola-e2e " +
                            Quoted(board_.string()) + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  struct Unmount {
    std::string dir;
    ~Unmount() {
      const std::string umount = "umount " + Quoted(dir) + " 2>/dev/null";
      (void)std::system(umount.c_str());
    }
  } unmount{board_.string()};

  const std::string target = Executable(700 * 1024, {1000, 650000});
  Write("QUORLEX.EXE", target);
  ASSERT_EQ(Read("QUORLEX.EXE"), target);

  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Console("Unable to write work file, patch has NOT been "
                             "applied."));
  EXPECT_EQ(Read("QUORLEX.EXE"), target);
  EXPECT_FALSE(Has("QUORLEX.PAT"));
  EXPECT_FALSE(Has("QUORLEX.SAV"));
  EXPECT_EQ(LoggedDescriptions(), Strings{"(StreamWrite) - QUORLEX.PAT"});
}

}  // namespace
}  // namespace renvola::e2e

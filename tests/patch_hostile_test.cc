// The patch run on a hostile host: links and FIFOs planted under the three
// names, a board started while the copy runs, signals from the user, other
// users' files and names in the case DOS media leave them. Every case runs
// the real program on real files; signals are real signals to a real child,
// sent while it stands still at a chosen DOS call (the fault-injecting
// build's pause) or at random times.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "renvola/version.h"
#include "tests/support/e2e_support.h"

namespace renvola::e2e {
namespace {

using Strings = std::vector<std::string>;

const char kSuccess[] = "QUORLEX.EXE has been successfully patched.";
const char kInUse[] =
    "QUORLEX.EXE is in-use, please take Quorlex! down and try again.";
const char kLocate[] =
    "Unable to locate QUORLEX.EXE, this patch must be applied from the "
    "Quorlex! home directory";

// A real child process of the program, started without a shell so that
// the test can wait for it to stop and signal it directly.
class Child {
 public:
  // Runs argv (argv[0] a path) in dir with the extra variables, standard
  // output into out, standard error into err.
  Child(const fs::path& dir, const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& env,
        const fs::path& out, const fs::path& err) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      (void)End();
    }
  }
  pid_t pid() const { return pid_; }

  // Waits until the child stops itself (true) or ends (false).
  bool WaitStopped() {
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    status_ = Code(status);
    return false;
  }
  // Waits for the end: the exit code, or 128 + the signal that ended it.
  int End() {
    if (status_ >= 0) return status_;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = Code(status);
    return status_;
  }

 private:
  static int Code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid_ = -1;
  int status_ = -1;
};

class HostileTest : public BoardTest {
 protected:
  // Four stream buffers and more, occurrences near both ends.
  const std::string original_ = Executable(300 * 1024, {40, 290 * 1024}, 3);
  const std::string patched_ = Patched(original_);

  void Reset() {
    fs::remove_all(board_);
    fs::create_directories(board_);
  }

  // The fault-injecting build, stopping itself at the k-th call of the
  // named service.
  std::unique_ptr<Child> StartPaused(const std::string& service, int k) {
    return std::make_unique<Child>(
        board_, Strings{FaultInjectingBinary().string()},
        std::vector<std::pair<std::string, std::string>>{
            {"RENVOLA_FAULT_MODE", "pause"},
            {"RENVOLA_FAULT_ONLY", service},
            {"RENVOLA_FAULT_AT", std::to_string(k)}},
        root_ / "out", root_ / "err");
  }
  std::string Out() const { return ReadFile(root_ / "out"); }
  // Whether name holds content; a mismatch is told without the bytes.
  ::testing::AssertionResult Holds(const std::string& name,
                                   const std::string& content) const {
    if (Read(name) == content) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name << " holds " << Read(name).size() << " other bytes";
  }
};

// Whatever is planted under the work file's name, the run writes only a
// file it created itself: the link goes, what it names stays as it was.
TEST_F(HostileTest, PlantedWorkFileIsRemovedNeverWrittenThrough) {
  const fs::path outside = root_ / "outside.dat";
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool earlier_backup;
  } cases[] = {
      {"hard link to the target",
       [&] { fs::create_hard_link(File("QUORLEX.EXE"), File("QUORLEX.PAT")); },
       false},
      {"symbolic link to the target",
       [&] { fs::create_symlink("QUORLEX.EXE", File("QUORLEX.PAT")); }, false},
      {"symbolic link out of the folder",
       [&] { fs::create_symlink(outside, File("QUORLEX.PAT")); }, false},
      {"symbolic link to the backup",
       [&] { fs::create_symlink("QUORLEX.SAV", File("QUORLEX.PAT")); }, true},
      {"dangling symbolic link",
       [&] { fs::create_symlink(root_ / "nowhere", File("QUORLEX.PAT")); },
       false},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(File("QUORLEX.PAT").c_str(), 0644), 0); },
       false},
      {"writable leftover of an earlier run",
       [&] { Write("QUORLEX.PAT", "partial copy"); }, false},
  };
  const std::string earlier = "an earlier backup";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteFile(outside, "someone else's file");
    Write("QUORLEX.EXE", original_);
    if (c.earlier_backup) Write("QUORLEX.SAV", earlier);
    c.plant();

    const ProgramRun run = RunProgram();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Console(kSuccess));
    EXPECT_TRUE(Holds("QUORLEX.EXE", patched_));
    EXPECT_TRUE(Holds("QUORLEX.SAV", c.earlier_backup ? earlier : original_));
    EXPECT_EQ(ReadFile(outside), "someone else's file");
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    EXPECT_EQ(Names(), (Strings{"QUORLEX.EXE", "QUORLEX.SAV"}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File("QUORLEX.EXE"))));
  }
}

// The board started while the copy ran: the check right before the swap
// sees it, and nothing changes.
TEST_F(HostileTest, TargetOpenedDuringTheCopyIsNotSwapped) {
  Write("QUORLEX.EXE", original_);
  auto child = StartPaused("Read", 2);
  ASSERT_TRUE(child->WaitStopped()) << "the run did not stop in its copy";
  Holder board(board_);
  ASSERT_TRUE(board.holding());
  kill(child->pid(), SIGCONT);
  EXPECT_EQ(child->End(), 0);
  board.Release();
  EXPECT_EQ(Out(), Console(kInUse));
  EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
  EXPECT_EQ(Names(), Strings{"QUORLEX.EXE"});
}

struct SignalCase {
  const char* name;
  int signo;
  // Where the run stands when the signal comes: the k-th call of service.
  const char* service;
  int k;
  bool swap_begun;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public HostileTest,
                   public ::testing::WithParamInterface<SignalCase> {};

// Before the swap a signal leaves the original and removes the work file;
// once the swap has begun it is finished and reported first. Ctrl-C and
// Ctrl-Break end with 255, SIGTERM and SIGHUP by the signal itself.
TEST_P(SignalTest, EndsWithoutLosingTheExecutable) {
  const SignalCase& c = GetParam();
  Write("QUORLEX.EXE", original_);
  auto child = StartPaused(c.service, c.k);
  ASSERT_TRUE(child->WaitStopped()) << "the run did not stop";
  // Delivered when the child goes on.
  kill(child->pid(), c.signo);
  kill(child->pid(), SIGCONT);
  const int want =
      c.signo == SIGINT || c.signo == SIGQUIT ? 255 : 128 + c.signo;
  EXPECT_EQ(child->End(), want);
  const std::string banner = Console("");
  const std::string head = banner.substr(0, banner.size() - 2);
  if (c.swap_begun) {
    EXPECT_EQ(Out(), head + kSuccess + "\r\n^C\r\n");
    EXPECT_TRUE(Holds("QUORLEX.EXE", patched_));
    EXPECT_TRUE(Holds("QUORLEX.SAV", original_));
    EXPECT_EQ(Names(), (Strings{"QUORLEX.EXE", "QUORLEX.SAV"}));
  } else {
    EXPECT_EQ(Out(), head + "^C\r\n");
    EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
    EXPECT_EQ(Names(), Strings{"QUORLEX.EXE"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(
        SignalCase{"CtrlCDuringCopy", SIGINT, "Read", 2, false},
        SignalCase{"CtrlBreakDuringCopy", SIGQUIT, "Read", 3, false},
        SignalCase{"TermDuringCopy", SIGTERM, "Read", 2, false},
        SignalCase{"HangUpDuringCopy", SIGHUP, "Read", 2, false},
        // The 2nd rename is the install: the target is the backup by then.
        SignalCase{"CtrlCDuringSwap", SIGINT, "Rename", 2, true},
        SignalCase{"CtrlBreakDuringSwap", SIGQUIT, "Rename", 2, true},
        SignalCase{"TermDuringSwap", SIGTERM, "Rename", 2, true},
        SignalCase{"HangUpDuringSwap", SIGHUP, "Rename", 2, true}),
    [](const auto& info) { return info.param.name; });

// What a run ended between its two renames leaves is finished by the next
// run only when the work file is a plain file that proves itself: a link
// planted there could point anywhere, or change after it was installed.
TEST_F(HostileTest, RecoveryInstallsOnlyAPlainProvenWorkFile) {
  const fs::path planted = root_ / "planted.exe";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool installs;
  } cases[] = {
      {"plain patched copy", [&] { Write("QUORLEX.PAT", patched_); }, true},
      {"symbolic link to a patched copy",
       [&] { fs::create_symlink(planted, File("QUORLEX.PAT")); }, false},
      {"hard link to a patched copy elsewhere",
       [&] { fs::create_hard_link(planted, File("QUORLEX.PAT")); }, false},
      {"backup a FIFO",
       [&] {
         Write("QUORLEX.PAT", patched_);
         fs::remove(File("QUORLEX.SAV"));
         ASSERT_EQ(mkfifo(File("QUORLEX.SAV").c_str(), 0644), 0);
       },
       false},
      {"backup a symbolic link to the original",
       [&] {
         Write("QUORLEX.PAT", patched_);
         fs::remove(File("QUORLEX.SAV"));
         WriteFile(root_ / "original.exe", original_);
         fs::create_symlink(root_ / "original.exe", File("QUORLEX.SAV"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteFile(planted, patched_);
    Write("QUORLEX.SAV", original_);
    c.arrange();
    const Strings names = Names();

    const ProgramRun run = RunProgram();
    EXPECT_EQ(run.exit_code, 0);
    if (c.installs) {
      EXPECT_EQ(run.out, Console(kSuccess));
      EXPECT_TRUE(Holds("QUORLEX.EXE", patched_));
      EXPECT_EQ(Names(), (Strings{"QUORLEX.EXE", "QUORLEX.SAV"}));
    } else {
      EXPECT_EQ(run.out, Console(kLocate));
      EXPECT_EQ(Names(), names);
    }
    EXPECT_TRUE(ReadFile(planted) == patched_) << "the planted file changed";
  }
}

// Real kills at random moments of real runs (a fixed seed, a few rounds),
// each followed by a clean run: the patch is always completed and the
// original always kept.
TEST_F(HostileTest, KilledAtRandomThenRerunCompletes) {
  // Large enough that a run lasts a while; the occurrences far apart.
  const std::string original =
      Executable(8 << 20, {100, 4 << 20, (8 << 20) - 30});
  const std::string patched = Patched(original);
  const auto start = std::chrono::steady_clock::now();
  Write("QUORLEX.EXE", original);
  ASSERT_EQ(RunProgram().out, Console(kSuccess));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 gen(20261223);
  std::uniform_int_distribution<long> moment(0, span.count());
  for (int round = 0; round < 8; ++round) {
    const long at = moment(gen);
    SCOPED_TRACE("killed after " + std::to_string(at) + " us");
    Reset();
    Write("QUORLEX.EXE", original);
    Child child(board_, Strings{RenvolaBinary().string()}, {}, root_ / "out",
                root_ / "err");
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    kill(child.pid(), SIGKILL);
    (void)child.End();

    const ProgramRun rerun = RunProgram();
    EXPECT_EQ(rerun.exit_code, 0);
    EXPECT_TRUE(Holds("QUORLEX.EXE", patched));
    EXPECT_TRUE(Holds("QUORLEX.SAV", original));
    EXPECT_FALSE(Has("QUORLEX.PAT"));
  }
}

// Two runs started together in one folder: whichever wins, the end is one
// of the two sound states and no work file is left, so a leftover work
// file is never a running run's.
TEST_F(HostileTest, ConcurrentRunsEndSound) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Reset();
    Write("QUORLEX.EXE", original_);
    Child first(board_, Strings{RenvolaBinary().string()}, {}, root_ / "out1",
                root_ / "err1");
    Child second(board_, Strings{RenvolaBinary().string()}, {}, root_ / "out2",
                 root_ / "err2");
    EXPECT_EQ(first.End(), 0);
    EXPECT_EQ(second.End(), 0);
    const bool patched =
        Read("QUORLEX.EXE") == patched_ && Read("QUORLEX.SAV") == original_;
    const bool untouched =
        Read("QUORLEX.EXE") == original_ && !Has("QUORLEX.SAV");
    EXPECT_TRUE(patched || untouched)
        << ReadFile(root_ / "out1") << ReadFile(root_ / "out2");
    EXPECT_FALSE(Has("QUORLEX.PAT"));
  }
}

// The patched executable keeps the old one's permissions, and its owner
// and group where the run may give them.
TEST_F(HostileTest, PatchedExecutableKeepsModeAndOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving files to another user needs root";
  }
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool as_nobody;  // an ordinary user who owns the board folder
    uid_t want_owner;
  } cases[] = {
      {"root patching the board user's file", 65534, 65534, 0750, false, 65534},
      {"board user patching root's file", 0, 0, 0666, true, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(chown(board_.c_str(), 65534, 65534), 0);
    Write("QUORLEX.EXE", original_);
    ASSERT_EQ(chown(File("QUORLEX.EXE").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(File("QUORLEX.EXE").c_str(), c.mode), 0);
    Strings argv = {RenvolaBinary().string()};
    if (c.as_nobody) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody",
                                 "--regid=nogroup", "--clear-groups"});
    }
    // A narrow umask would otherwise show in the new file.
    const mode_t mask = umask(077);
    Child child(board_, argv, {}, root_ / "out", root_ / "err");
    umask(mask);
    EXPECT_EQ(child.End(), 0) << ReadFile(root_ / "err");
    EXPECT_EQ(Out(), Console(kSuccess));
    struct stat st;
    ASSERT_EQ(stat(File("QUORLEX.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.want_owner);
    if (!c.as_nobody) {
      EXPECT_EQ(st.st_gid, c.group);
    }
  }
}

// DOS names have no case: each name is found and kept in the spelling the
// folder holds, new names are upper case, the console speaks upper case.
TEST_F(HostileTest, NamesKeepTheirSpelling) {
  struct Case {
    const char* name;
    Strings before;
    Strings after;
  } cases[] = {
      {"lower-case target", {"quorlex.exe"}, {"QUORLEX.SAV", "quorlex.exe"}},
      {"mixed-case target and backup",
       {"Quorlex.Exe", "quorlex.sav"},
       {"Quorlex.Exe", "quorlex.sav"}},
      {"lower-case leftover work file",
       {"quorlex.exe", "quorlex.pat"},
       {"QUORLEX.SAV", "quorlex.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write(c.before[0], original_);
    const std::string earlier = "an earlier backup";
    for (std::size_t i = 1; i < c.before.size(); ++i) {
      Write(c.before[i], earlier);
    }
    const ProgramRun run = RunProgram();
    EXPECT_EQ(run.out, Console(kSuccess));
    EXPECT_EQ(Names(), c.after);
    const std::string exe =
        c.after[0] == "QUORLEX.SAV" ? c.after[1] : c.after[0];
    const std::string sav =
        c.after[0] == "QUORLEX.SAV" ? c.after[0] : c.after[1];
    EXPECT_TRUE(Holds(exe, patched_));
    EXPECT_TRUE(Holds(
        sav, c.before.size() == 2 && c.before[1] == sav ? earlier : original_));
  }
}

// The four information requests answer on standard output and touch no
// file, not even with a patchable executable at hand.
TEST_F(HostileTest, HelpAndVersionTouchNoFile) {
  const std::string version =
      std::string("renvola ") + RENVOLA_VERSION + "\r\n";
  struct Case {
    const char* args;
    bool version;
  } cases[] = {
      {"--help", false},   {"-h", false},         {"'/?'", false},
      {"--version", true}, {"x --version", true}, {"--version --help", true},
  };
  Write("QUORLEX.EXE", original_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run = RunProgram(c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    if (c.version) {
      EXPECT_EQ(run.out, version);
    } else {
      EXPECT_EQ(run.out.rfind("Usage: renvola", 0), 0u) << run.out;
    }
    EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
    EXPECT_EQ(Names(), Strings{"QUORLEX.EXE"});
  }
}

}  // namespace
}  // namespace renvola::e2e

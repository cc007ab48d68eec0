// The patch run on a hostile host: links and FIFOs planted under the three
// names, a board started while the copy runs, signals from the user, other
// users' files and names in the case DOS media leave them. Every case runs
// the real program on real files; signals are real signals to a real child,
// sent while it stands still at a chosen DOS call (the fault-injecting
// build's pause) or at random times.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e_support.h"
#include <renvola/version.h>

namespace renvola::e2e {
namespace {

using Strings = std::vector<std::string>;

const char kSuccess[] = "QUORLEX.EXE has been successfully patched.";
const char kInUse[] =
    "QUORLEX.EXE is in-use, please take Quorlex! down and try again.";
const char kLocate[] =
    "Unable to locate QUORLEX.EXE, this patch must be applied from the "
    "Quorlex! home directory";
const char kChanged[] =
    "QUORLEX.EXE changed during the patch, patch has NOT been applied.";
const char kUnchecked[] =
    "Unable to check AUTONODE.DAT for running sessions, patch has NOT been "
    "applied.";

// The node file of a folder where every node is free.
const std::string kFreeNodes(250, '1');

// Tests run as root, and some cases need another user: without root they
// are skipped, except under CI, where that is a failure.
bool MayActAsOtherUsers() {
  if (geteuid() == 0) return true;
  const char* ci = std::getenv("CI");
  EXPECT_FALSE(ci != nullptr && std::string(ci) == "true")
      << "these cases need root under CI";
  return false;
}

// The argv that runs program as the ordinary user nobody, so that file
// permissions hold as they do for a board's sysop.
std::vector<std::string> AsNobody(const std::string& program) {
  return {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
          "--clear-groups", program};
}

// A byte-range lock of this test process on a file, through an open of its
// own (the way another program on the machine holds one), until
// destroyed. classic: a process-wide record lock, as most programs take
// them; otherwise one of the open file description.
class RangeLock {
 public:
  RangeLock(const fs::path& file, off_t offset, off_t length, short type,
            bool classic = false) {
    fd_ = open(file.c_str(), O_CLOEXEC | (type == F_RDLCK ? O_RDONLY : O_RDWR));
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    held_ = fd_ >= 0 && fcntl(fd_, classic ? F_SETLK : F_OFD_SETLK, &fl) == 0;
  }
  ~RangeLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The exact modification time of path, and a change of it.
struct timespec ModifiedAt(const fs::path& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}
void SetModified(const fs::path& path, const struct timespec& t) {
  const struct timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A real child process of the program, started without a shell so that
// the test can wait for it to stop and signal it directly.
//
// The child gets a process group of its own, whose one link outside is
// this process. Stopped in the test runner's group, it would make that
// group's orphaning (the shell that started the runner ending first, as a
// background run's does) send SIGHUP and SIGCONT to every member, and the
// paused run would end as if hung up.
class Child {
 public:
  // Runs argv (argv[0] a path) in dir with the extra variables, standard
  // output into out, standard error into err.
  Child(const fs::path& dir, const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& env,
        const fs::path& out, const fs::path& err) {
    pid_ = fork();
    // Set on both sides, so the group is there whichever runs first.
    if (pid_ > 0) (void)setpgid(pid_, pid_);
    if (pid_ != 0) return;
    (void)setpgid(0, 0);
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
  // Over three buffers of the copy, so that a run can be stopped at its
  // second or third read.
  const std::string original_ = Executable(800 * 1024, {40, 290 * 1024}, 3);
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
      EXPECT_EQ(run.out,
                Console("QUORLEX.EXE is missing, QUORLEX.PAT and QUORLEX.SAV "
                        "are left from an interrupted patch, patch has NOT "
                        "been applied."));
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

// ERROR.LOG as a symbolic link out of the folder: followed only when its
// owner is the user running or root. A link the board user planted is not
// written through by root; its entry is skipped, as for a log that cannot
// be written. (A read-only leftover work file makes the run log an entry.)
TEST_F(HostileTest, PlantedLogLinkIsNotWrittenThrough) {
  if (!MayActAsOtherUsers()) GTEST_SKIP() << "needs root for other users";
  const fs::path outside = root_ / "outside.txt";
  const std::string kept = "someone else's file";
  const char kNoWorkFile[] =
      "Unable to create work file, patch has NOT been applied.";
  struct Case {
    const char* name;
    uid_t link_owner;
    bool written;
  } cases[] = {
      {"the board user's link, run as root", 65534, false},
      {"root's own link, run as root", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(chown(board_.c_str(), 65534, 65534), 0);
    WriteFile(outside, kept);
    Write("QUORLEX.EXE", original_);
    Write("QUORLEX.PAT", "partial copy");
    ASSERT_EQ(chmod(File("QUORLEX.PAT").c_str(), 0444), 0);
    fs::create_symlink(outside, File("ERROR.LOG"));
    ASSERT_EQ(lchown(File("ERROR.LOG").c_str(), c.link_owner, c.link_owner), 0);
    const ProgramRun run = RunProgram();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Console(kNoWorkFile));
    EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
    EXPECT_TRUE(fs::is_symlink(File("ERROR.LOG")));
    const std::string now = ReadFile(outside);
    if (c.written) {
      EXPECT_NE(now.find("(EraseFName) - QUORLEX.PAT"), std::string::npos)
          << now;
    } else {
      EXPECT_EQ(now, kept);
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
// A symbolic link of this user's at the target's name, to a regular file
// elsewhere: the run copies the file it leads to and swaps names as for a
// plain target, so the link becomes the backup and still leads to the
// original, and the patched copy takes the target's name. (The checks look
// at the file by its name then, not through the copy's own open.)
TEST_F(HostileTest, ALinkAtTheTargetsNameIsPatchedThrough) {
  const fs::path real = root_ / "real.exe";
  Reset();
  WriteFile(real, original_);
  fs::create_symlink(real, File("QUORLEX.EXE"));
  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.out, Console(kSuccess));
  EXPECT_EQ(Names(), (Strings{"QUORLEX.EXE", "QUORLEX.SAV"}));
  EXPECT_TRUE(Holds("QUORLEX.EXE", patched_));
  EXPECT_TRUE(fs::is_symlink(File("QUORLEX.SAV")));
  EXPECT_EQ(fs::read_symlink(File("QUORLEX.SAV")), real);
  EXPECT_TRUE(ReadFile(real) == original_);
}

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

// A target changed while the copy ran, or between the check before the
// swap and its move, is never swapped: the patched copy of the old content
// goes, and the new content stays under the target's name. A new file at
// the name during the copy is seen before anything is renamed: the run
// holds the file it copied, and compares the name's file with it. A second
// spelling of one of the three names that appeared during the copy is seen
// by the look right before the swap, and nothing is changed.
TEST_F(HostileTest, TargetChangedDuringThePatchIsNotSwapped) {
  const std::string newer = Executable(200 * 1024, {99}, 9);
  const std::string earlier = "an earlier backup";
  const std::string planted = "planted in another spelling";
  enum Change { kMovedOver, kAppended, kSpelling };
  struct Case {
    const char* name;
    const char* service;  // where the run stands when the change comes
    int k;
    bool earlier_backup;
    Change change;
    const char* spelling;  // kSpelling: the name that appears
  } cases[] = {
      {"moved over during the copy", "Read", 2, false, kMovedOver, ""},
      {"appended to during the copy", "Read", 2, false, kAppended, ""},
      {"moved over during the copy, a backup there", "Read", 2, true,
       kMovedOver, ""},
      {"appended to during the copy, a backup there", "Read", 2, true,
       kAppended, ""},
      {"moved over right before the move to the backup", "Rename", 1, false,
       kMovedOver, ""},
      {"moved over right before the move aside, a backup there", "Rename", 1,
       true, kMovedOver, ""},
      {"the work file's other spelling made during the copy", "Read", 2, false,
       kSpelling, "quorlex.pat"},
      {"the backup's other spelling made during the copy", "Read", 2, true,
       kSpelling, "quorlex.sav"},
      {"the target's other spelling made during the copy", "Read", 2, false,
       kSpelling, "Quorlex.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write("QUORLEX.EXE", original_);
    if (c.earlier_backup) Write("QUORLEX.SAV", earlier);
    auto child = StartPaused(c.service, c.k);
    ASSERT_TRUE(child->WaitStopped()) << "the run did not stop";
    struct stat moved = {};
    switch (c.change) {
      case kAppended:
        std::ofstream(File("QUORLEX.EXE"), std::ios::binary | std::ios::app)
            << 'X';
        break;
      case kMovedOver:
        WriteFile(root_ / "NEW.EXE", newer);
        fs::rename(root_ / "NEW.EXE", File("QUORLEX.EXE"));
        ASSERT_EQ(lstat(File("QUORLEX.EXE").c_str(), &moved), 0);
        break;
      case kSpelling:
        Write(c.spelling, planted);
        break;
    }
    kill(child->pid(), SIGCONT);
    EXPECT_EQ(child->End(), 0);
    Strings names = {"QUORLEX.EXE"};
    if (c.earlier_backup) names.push_back("QUORLEX.SAV");
    if (c.change == kSpelling) {
      std::string upper = c.spelling;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
      EXPECT_EQ(Out(), Console(upper + " exists in two spellings, patch has "
                                       "NOT been applied."));
      EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
      EXPECT_TRUE(Holds(c.spelling, planted));
      names.push_back(c.spelling);
    } else {
      EXPECT_EQ(Out(), Console(kChanged));
      EXPECT_TRUE(Holds("QUORLEX.EXE",
                        c.change == kAppended ? original_ + "X" : newer));
    }
    if (c.change == kMovedOver && std::string(c.service) == "Read") {
      // Never moved: neither to the backup's name nor back.
      struct stat now = {};
      ASSERT_EQ(lstat(File("QUORLEX.EXE").c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, moved.st_ino);
      EXPECT_TRUE(now.st_ctim.tv_sec == moved.st_ctim.tv_sec &&
                  now.st_ctim.tv_nsec == moved.st_ctim.tv_nsec)
          << "the new file was renamed";
    }
    if (c.earlier_backup) {
      EXPECT_TRUE(Holds("QUORLEX.SAV", earlier));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Names(), names);
  }
}

// The look for board sessions: a lock over any liveness byte is a session
// at once, whoever holds it and of whichever kind; a claim's lock on byte 0
// alone is not; a node file that cannot be looked at stops the run. The
// look waits for nothing and writes nothing to ERROR.LOG.
TEST_F(HostileTest, SessionsAreSeenOrTheRunStops) {
  if (!MayActAsOtherUsers()) GTEST_SKIP() << "needs root for other users";
  const fs::path elsewhere = root_ / "nodes.dat";
  std::unique_ptr<RangeLock> lock;
  const auto node_file = [&] { return File("AUTONODE.DAT"); };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool as_nobody;
    const char* line;
  } cases[] = {
      {"an exclusive lock on node 3's liveness byte",
       [&] {
         Write("AUTONODE.DAT", kFreeNodes);
         lock = std::make_unique<RangeLock>(node_file(), 4098, 1, F_WRLCK);
       },
       false, kInUse},
      {"a shared lock on node 1's liveness byte",
       [&] {
         Write("AUTONODE.DAT", kFreeNodes);
         lock = std::make_unique<RangeLock>(node_file(), 4096, 1, F_RDLCK);
       },
       false, kInUse},
      {"a foreign lock over the whole file",
       [&] {
         Write("AUTONODE.DAT", kFreeNodes);
         lock = std::make_unique<RangeLock>(node_file(), 0, 0, F_WRLCK, true);
       },
       false, kInUse},
      {"another user's 0600 node file with a session, run as nobody",
       [&] {
         Write("AUTONODE.DAT", kFreeNodes);
         ASSERT_EQ(chmod(node_file().c_str(), 0600), 0);
         lock = std::make_unique<RangeLock>(node_file(), 4096, 1, F_WRLCK);
       },
       true, kUnchecked},
      {"a directory", [&] { fs::create_directory(node_file()); }, false,
       kUnchecked},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(node_file().c_str(), 0644), 0); },
       false, kUnchecked},
      {"a link the board user planted, to a node file with a session",
       [&] {
         WriteFile(elsewhere, kFreeNodes);
         lock = std::make_unique<RangeLock>(elsewhere, 4096, 1, F_WRLCK);
         fs::create_symlink(elsewhere, node_file());
         ASSERT_EQ(lchown(node_file().c_str(), 65534, 65534), 0);
       },
       false, kUnchecked},
      {"root's own link to a node file with a session",
       [&] {
         WriteFile(elsewhere, kFreeNodes);
         lock = std::make_unique<RangeLock>(elsewhere, 4096, 1, F_WRLCK);
         fs::create_symlink(elsewhere, node_file());
       },
       false, kInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    lock.reset();
    fs::remove(elsewhere);
    ASSERT_EQ(chown(board_.c_str(), 65534, 65534), 0);
    Write("QUORLEX.EXE", original_);
    ASSERT_EQ(chown(File("QUORLEX.EXE").c_str(), 65534, 65534), 0);
    c.arrange();
    if (lock != nullptr) {
      ASSERT_TRUE(lock->held());
    }
    const Strings before = Names();
    const std::string program = RenvolaBinary().string();
    Child child(board_, c.as_nobody ? AsNobody(program) : Strings{program}, {},
                root_ / "out", root_ / "err");
    EXPECT_EQ(child.End(), 0) << ReadFile(root_ / "err");
    EXPECT_EQ(Out(), Console(c.line));
    EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
    EXPECT_EQ(Names(), before);
    EXPECT_FALSE(Has("ERROR.LOG")) << Read("ERROR.LOG");
    EXPECT_EQ(ReadFile(root_ / "err"), "");
  }
  lock.reset();
}

// A board session started with nodeclaim while the copy runs is seen by
// the look right before the swap.
TEST_F(HostileTest, SessionStartedDuringTheCopyIsSeen) {
  Write("QUORLEX.EXE", original_);
  auto run = StartPaused("Read", 2);
  ASSERT_TRUE(run->WaitStopped()) << "the run did not stop in its copy";
  Child session(board_, Strings{NodeclaimBinary().string(), "sleep", "30"}, {},
                root_ / "session.out", root_ / "session.err");
  for (int i = 0; i < 500 && Read("AUTONODE.DAT").substr(0, 1) != "3"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Read("AUTONODE.DAT").substr(0, 1), "3") << "no node was claimed";
  kill(run->pid(), SIGCONT);
  EXPECT_EQ(run->End(), 0);
  EXPECT_EQ(Out(), Console(kInUse));
  EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
  kill(session.pid(), SIGTERM);
  (void)session.End();
  EXPECT_EQ(Names(), (Strings{"AUTONODE.DAT", "QUORLEX.EXE"}));
}

// From the look before the swap to the install rename, a claim waits: the
// run holds byte 0 of the node file, which every claim locks.
TEST_F(HostileTest, ClaimDuringTheSwapWaitsForIt) {
  Write("QUORLEX.EXE", original_);
  Write("AUTONODE.DAT", kFreeNodes);
  // Stopped at the move to the backup, the hold taken.
  auto run = StartPaused("Rename", 1);
  ASSERT_TRUE(run->WaitStopped()) << "the run did not stop at its swap";
  Child session(board_, Strings{NodeclaimBinary().string(), "sleep", "30"}, {},
                root_ / "session.out", root_ / "session.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Read("AUTONODE.DAT"), kFreeNodes)
      << "a node was claimed while the swap ran";
  kill(run->pid(), SIGCONT);
  EXPECT_EQ(run->End(), 0);
  EXPECT_EQ(Out(), Console(kSuccess));
  // Let go, the claim goes through.
  for (int i = 0; i < 1000 && Read("AUTONODE.DAT").substr(0, 1) != "3"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Read("AUTONODE.DAT").substr(0, 1), "3")
      << "the claim never went on";
  kill(session.pid(), SIGTERM);
  (void)session.End();
  EXPECT_TRUE(Holds("QUORLEX.EXE", patched_));
}

// A claim in progress (byte 0 locked, no liveness byte) is no session: the
// run goes on to its copy, and patches once the claim has ended. One that
// keeps byte 0 longer than the lock timeout: the in-use line, nothing
// changed. A signal during that wait ends the run at once, with the
// original kept.
TEST_F(HostileTest, ClaimInProgressIsWaitedForBoundedly) {
  {
    SCOPED_TRACE("the claim ends during the copy");
    Write("QUORLEX.EXE", original_);
    Write("AUTONODE.DAT", kFreeNodes);
    auto claim =
        std::make_unique<RangeLock>(File("AUTONODE.DAT"), 0, 1, F_WRLCK);
    ASSERT_TRUE(claim->held());
    auto run = StartPaused("Read", 2);
    ASSERT_TRUE(run->WaitStopped()) << "the run did not reach its copy";
    claim.reset();
    kill(run->pid(), SIGCONT);
    EXPECT_EQ(run->End(), 0);
    EXPECT_EQ(Out(), Console(kSuccess));
    EXPECT_TRUE(Holds("QUORLEX.EXE", patched_));
  }
  struct Case {
    const char* name;
    int signo;  // 0: none
  } cases[] = {{"the claim outlasts the wait", 0},
               {"Ctrl-C during the wait", SIGINT},
               {"SIGTERM during the wait", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write("QUORLEX.EXE", original_);
    Write("AUTONODE.DAT", kFreeNodes);
    RangeLock claim(File("AUTONODE.DAT"), 0, 1, F_WRLCK);
    ASSERT_TRUE(claim.held());
    if (c.signo == 0) {
      const ProgramRun run = RunProgram();
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out, Console(kInUse));
    } else {
      auto run = StartPaused("LockRegionShared", 1);
      ASSERT_TRUE(run->WaitStopped()) << "the run did not stop at its wait";
      kill(run->pid(), c.signo);
      kill(run->pid(), SIGCONT);
      EXPECT_EQ(run->End(), c.signo == SIGINT ? 255 : 128 + c.signo);
      const std::string banner = Console("");
      EXPECT_EQ(Out(), banner.substr(0, banner.size() - 2) + "^C\r\n");
    }
    EXPECT_TRUE(Holds("QUORLEX.EXE", original_));
    EXPECT_EQ(Names(), (Strings{"AUTONODE.DAT", "QUORLEX.EXE"}));
  }
}

// The patched executable gets the old one's modification time exactly, to
// the nanosecond, also an odd second, a time before 1980 or after 2107, and
// one in the hour that the end of summer time repeats; so does the
// executable a later run installs after an interrupted installation.
TEST_F(HostileTest, ModificationTimeIsKeptExactly) {
  struct Case {
    const char* name;
    struct timespec time;
    bool interrupted;  // the state a run ended between its renames leaves
  } cases[] = {
      {"an odd second with its fraction", {1234567891, 123456789}, false},
      {"before 1980", {160000001, 500000000}, false},
      {"after 2107", {4500000001, 7}, false},
      {"the repeated hour of 2026-10-25 in Berlin", {1792888200, 0}, false},
      {"an interrupted installation finished", {1234567891, 987654321}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string old = c.interrupted ? "QUORLEX.SAV" : "QUORLEX.EXE";
    Write(old, original_);
    SetModified(File(old), c.time);
    // The work file carries the old time from before its flush.
    if (c.interrupted) {
      Write("QUORLEX.PAT", patched_);
      SetModified(File("QUORLEX.PAT"), c.time);
    }
    const ProgramRun run = RunProgram("", "TZ=Europe/Berlin ");
    EXPECT_EQ(run.out, Console(kSuccess));
    const struct timespec now = ModifiedAt(File("QUORLEX.EXE"));
    EXPECT_EQ(now.tv_sec, c.time.tv_sec);
    EXPECT_EQ(now.tv_nsec, c.time.tv_nsec);
    const struct timespec kept = ModifiedAt(File("QUORLEX.SAV"));
    EXPECT_EQ(kept.tv_sec, c.time.tv_sec);
    EXPECT_EQ(kept.tv_nsec, c.time.tv_nsec);
  }
}

}  // namespace
}  // namespace renvola::e2e

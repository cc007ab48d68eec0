// DOS sharing, the deny-all check against programs outside the layer, and
// region locks, each proved with a second, real process.
#include "platform/dos/sharing.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "platform/host/machine.h"
#include "tests/support/fault_host.h"
#include "tests/support/host_files.h"
#include "tests/support/process_holder.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace renvola::dos {
namespace {

using renvola::testing::ScratchDir;

using renvola::dos::testing::GetFile;
using renvola::dos::testing::Holder;
using renvola::dos::testing::PutFile;
using renvola::dos::testing::Services;

Holder HoldOpen(const std::string& name, uint8_t mode) {
  return Holder([name, mode] {
    Handle h;
    return Services().Open(name, mode, &h);
  });
}

uint16_t OpenAndClose(const std::string& name, uint8_t mode) {
  Handle h;
  const uint16_t e = Services().Open(name, mode, &h);
  if (e == kOk) {
    EXPECT_EQ(Services().Close(h), kOk);
  }
  return e;
}

// As OpenAndClose, for children, where a failed expectation would not be
// reported.
uint16_t OpenAndCloseQuietly(const std::string& name, uint8_t mode) {
  Handle h;
  const uint16_t e = Services().Open(name, mode, &h);
  if (e == kOk && Services().Close(h) != kOk) return 0xFFFF;
  return e;
}

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    PutFile("SHARED.DAT", "shared");
  }
  ScratchDir scratch_;
};

// The DOS sharing table: rows are the first open, columns the second, both
// in the order compatibility, deny all, deny write, deny read, deny none,
// each with read, write and read/write access. Y: the second open
// succeeds; N: it is refused; 1, 2: it succeeds only when the file has
// the read-only attribute (DOS treats such a compatibility read as deny
// write).
constexpr const char* kDosSharingTable[15] = {
    // C   DA  DW  DR  DN
    "YYY NNN 1NN NNN 1NN",  // compat R
    "YYY NNN NNN NNN NNN",  // compat W
    "YYY NNN NNN NNN NNN",  // compat RW
    "NNN NNN NNN NNN NNN",  // deny all R
    "NNN NNN NNN NNN NNN",  // deny all W
    "NNN NNN NNN NNN NNN",  // deny all RW
    "2NN NNN YNN NNN YNN",  // deny write R
    "NNN NNN NNN YNN YNN",  // deny write W
    "NNN NNN NNN NNN YNN",  // deny write RW
    "NNN NNN NYN NNN NYN",  // deny read R
    "NNN NNN NNN NYN NYN",  // deny read W
    "NNN NNN NNN NNN NYN",  // deny read RW
    "2NN NNN YYY NNN YYY",  // deny none R
    "NNN NNN NNN YYY YYY",  // deny none W
    "NNN NNN NNN NNN YYY",  // deny none RW
};

// The cell for a first and a second open, by index (mode / 16 * 3 + access).
char Cell(int first, int second) {
  return kDosSharingTable[first][second + second / 3];
}

uint8_t ModeOf(int index) {
  return static_cast<uint8_t>(((index / 3) << 4) | (index % 3));
}

TEST_F(SharingTest, DosTableBetweenTwoProcesses) {
  for (int first = 0; first < 15; ++first) {
    Holder holder = HoldOpen("SHARED.DAT", ModeOf(first));
    ASSERT_EQ(holder.result(), kOk) << "first open " << first;
    for (int second = 0; second < 15; ++second) {
      const char want = Cell(first, second);
      const uint16_t expected = want == 'Y' ? kOk : kAccessDenied;
      EXPECT_EQ(OpenAndClose("SHARED.DAT", ModeOf(second)), expected)
          << "first mode " << std::hex << int{ModeOf(first)} << ", second mode "
          << int{ModeOf(second)};
    }
  }
}

TEST_F(SharingTest, ReadOnlyFileCompatReadsCountAsDenyWrite) {
  PutFile("RO.DAT", "ro", 0444);
  const int kReads[] = {0, 3, 6, 9, 12};  // read access in every mode
  for (int first : kReads) {
    Holder holder = HoldOpen("RO.DAT", ModeOf(first));
    ASSERT_EQ(holder.result(), kOk);
    for (int second : kReads) {
      char want = Cell(first, second);
      if (want == '1' || want == '2') want = 'Y';
      EXPECT_EQ(OpenAndClose("RO.DAT", ModeOf(second)),
                want == 'Y' ? kOk : kAccessDenied)
          << std::hex << int{ModeOf(first)} << " then " << int{ModeOf(second)};
    }
  }
}

TEST_F(SharingTest, SameProcessHandlesFollowTheTableToo) {
  Handle a;
  ASSERT_EQ(Services().Open("SHARED.DAT", kAccessRead | kShareDenyWrite, &a),
            kOk);
  EXPECT_EQ(OpenAndClose("SHARED.DAT", kAccessReadWrite | kShareDenyNone),
            kAccessDenied);
  EXPECT_EQ(OpenAndClose("SHARED.DAT", kAccessRead | kShareDenyNone), kOk);
  EXPECT_EQ(OpenAndClose("SHARED.DAT", kAccessReadWrite | kShareDenyAll),
            kAccessDenied);
  ASSERT_EQ(Services().Close(a), kOk);
  EXPECT_EQ(OpenAndClose("SHARED.DAT", kAccessReadWrite | kShareDenyAll), kOk);
}

TEST_F(SharingTest, KilledHolderReleasesItsShare) {
  Holder holder = HoldOpen("SHARED.DAT", kAccessReadWrite | kShareDenyAll);
  ASSERT_EQ(holder.result(), kOk);
  EXPECT_EQ(OpenAndClose("SHARED.DAT", kAccessRead | kShareDenyNone),
            kAccessDenied);
  holder.Kill();
  EXPECT_EQ(OpenAndClose("SHARED.DAT", kAccessReadWrite | kShareDenyAll), kOk);
}

TEST_F(SharingTest, InUseTestThenOpenForReading) {
  // The patch program's order: an exclusive open and close, then opens for
  // reading and a create beside it. Nothing of the first may linger.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(OpenAndClose("SHARED.DAT", 0x12), kOk);
  }
  Handle h;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x00, &h), kOk);
  Holder other = HoldOpen("SHARED.DAT", 0x40);
  EXPECT_EQ(other.result(), kAccessDenied)
      << "compat open held: a sharing-mode open is refused";
  ASSERT_EQ(Services().Close(h), kOk);
  Holder again = HoldOpen("SHARED.DAT", 0x12);
  EXPECT_EQ(again.result(), kOk);
}

TEST_F(SharingTest, CreateEraseRenameRefusedWhileHeld) {
  Holder holder = HoldOpen("SHARED.DAT", kAccessRead | kShareDenyWrite);
  ASSERT_EQ(holder.result(), kOk);
  Handle h;
  EXPECT_EQ(Services().Create("SHARED.DAT", 0, &h), kAccessDenied);
  EXPECT_EQ(GetFile("SHARED.DAT"), "shared") << "not emptied";
  EXPECT_EQ(Services().Erase("SHARED.DAT"), kAccessDenied);
  EXPECT_EQ(Services().Rename("SHARED.DAT", "MOVED.DAT"), kAccessDenied);
  EXPECT_EQ(GetFile("SHARED.DAT"), "shared");
  EXPECT_EQ(GetFile("MOVED.DAT"), "<missing>");
  holder.Release();
  EXPECT_EQ(Services().Rename("SHARED.DAT", "MOVED.DAT"), kOk);
  EXPECT_EQ(Services().Erase("MOVED.DAT"), kOk);
}

// An erase or rename holds a deny-all share on the file from its check
// until its name is gone or changed. An open that meets that hold comes
// wholly after the erase or rename, as on DOS: it finds the file under its
// new name, or finds it gone, never a refusal. The erasing or renaming
// process is stopped for a while just before the host call named, with its
// hold taken (on a network filesystem without an atomic no-replace rename,
// the stop after the rename is the link, the unlink and a round trip).
TEST_F(SharingTest, OpenRacingAnEraseOrRenameComesAfterIt) {
  using renvola::testing::HostCall;
  const auto rename = [] {
    return Services().Rename("SHARED.DAT", "MOVED.DAT");
  };
  const auto erase = [] { return Services().Erase("SHARED.DAT"); };
  struct Case {
    const char* what;
    std::function<uint16_t()> change;
    HostCall stopped_before;
    const char* open_name;
    uint16_t open_result;
  } cases[] = {
      {"rename done, hold kept", rename, HostCall::kClose, "MOVED.DAT", kOk},
      {"rename to come", rename, HostCall::kRename, "SHARED.DAT",
       kFileNotFound},
      {"erase to come", erase, HostCall::kRemove, "SHARED.DAT", kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutFile("SHARED.DAT", "shared");
    int stopped[2];
    ASSERT_EQ(pipe(stopped), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(stopped[0]);
      renvola::testing::FaultHost host;
      renvola::testing::HostFault stop;
      stop.call = c.stopped_before;
      stop.before = [&] {
        (void)!write(stopped[1], "x", 1);
        usleep(300 * 1000);
      };
      host.Add(stop);
      _exit(c.change() == kOk ? 0 : 1);
    }
    close(stopped[1]);
    char x;
    ASSERT_EQ(read(stopped[0], &x, 1), 1) << "the child stopped in its call";
    close(stopped[0]);
    EXPECT_EQ(OpenAndClose(c.open_name, kAccessRead | kShareDenyNone),
              c.open_result);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the erase or rename itself failed";
    unlink("MOVED.DAT");
  }
}

TEST_F(SharingTest, CreateBesideACompatOpenIsAllowed) {
  Holder holder = HoldOpen("SHARED.DAT", kAccessRead);
  ASSERT_EQ(holder.result(), kOk);
  Handle h;
  ASSERT_EQ(Services().Create("SHARED.DAT", 0, &h), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
  EXPECT_EQ(GetFile("SHARED.DAT"), "");
}

// A program that knows nothing of this layer: `sleep 30 < FILE`.
pid_t SpawnHolder(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// True once pid has path open on its standard input.
bool WaitUntilOpen(pid_t pid, const std::string& path) {
  struct stat want;
  if (stat(path.c_str(), &want) != 0) return false;
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
  for (int i = 0; i < 2000; ++i) {
    struct stat st;
    if (stat(link.c_str(), &st) == 0 && st.st_ino == want.st_ino &&
        st.st_dev == want.st_dev) {
      return true;
    }
    usleep(1000);
  }
  return false;
}

void EndProcess(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

TEST_F(SharingTest, DenyAllRefusedWhileAPlainProgramHoldsTheFile) {
  const pid_t pid = SpawnHolder("SHARED.DAT");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilOpen(pid, "SHARED.DAT"));
  EXPECT_EQ(OpenAndClose("shared.dat", 0x12), kAccessDenied);
  EXPECT_EQ(OpenAndClose("shared.dat", 0x10), kAccessDenied);
  // Modes that deny less are not this check's business.
  EXPECT_EQ(OpenAndClose("shared.dat", 0x42), kOk);
  EndProcess(pid);
  EXPECT_EQ(OpenAndClose("shared.dat", 0x12), kOk);
}

TEST_F(SharingTest, ExclusiveHandleKeepsNoLeaseThatWouldStallOthers) {
  // A lease kept past the open would make a plain program's open() wait
  // for the lease-break time (45 s by default); the alarm catches that.
  Handle h;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x12, &h), kOk);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(3);
    const int fd = open("SHARED.DAT", O_RDONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the plain open was stalled or refused";
  EXPECT_EQ(Services().Close(h), kOk);
}

void OnSigio(int) {}

// The lease-break signal: ignored from the first lease on where it had
// its default action (which would end the process), never passed on to a
// child that way, and a handler of the program's own is put back.
TEST_F(SharingTest, LeaseBreakSignalEndsNeitherTheProcessNorReachesChildren) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto disposition = [] {
      struct sigaction now = {};
      sigaction(SIGIO, nullptr, &now);
      return now.sa_handler;
    };
    signal(SIGIO, SIG_DFL);
    Handle h;
    if (Services().Open("SHARED.DAT", 0x12, &h) != kOk) _exit(10);
    if (Services().Close(h) != kOk || disposition() != SIG_IGN) _exit(11);
    if (Services().HoldExclusive("SHARED.DAT", &h) != kOk) _exit(12);
    if (Services().Close(h) != kOk || disposition() != SIG_IGN) _exit(13);
    // A child that signals itself with SIGIO ends by it.
    host::Machine& m = *host::CurrentMachine();
    host::SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "kill -IO $$; exit 0"};
    request.environment = {"PATH=/bin:/usr/bin"};
    host::ProcessId child = 0;
    if (m.Spawn(request, &child) != host::HostError::kOk) _exit(14);
    host::ChildEnd end;
    for (int i = 0; i < 5000 && !end.ended; ++i) {
      if (m.PollChild(child, &end) != host::HostError::kOk) _exit(15);
      if (!end.ended) usleep(1000);
    }
    if (!end.by_signal || end.signal_number != SIGIO) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed (see the child)";

  struct sigaction own = {}, before = {}, after = {};
  own.sa_handler = OnSigio;
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(sigaction(SIGIO, &own, &before), 0);
  Handle h;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x12, &h), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
  sigaction(SIGIO, &before, &after);
  EXPECT_EQ(after.sa_handler, OnSigio) << "the program's handler is back";
}

TEST_F(SharingTest, ScanFallbackSeesPlainProgramsAndOwnHandles) {
  const int fd = open("SHARED.DAT", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CheckSoleOpenByScan(fd), kOk);
  const pid_t pid = SpawnHolder("SHARED.DAT");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilOpen(pid, "SHARED.DAT"));
  EXPECT_EQ(CheckSoleOpenByScan(fd), kAccessDenied);
  EndProcess(pid);
  EXPECT_EQ(CheckSoleOpenByScan(fd), kOk);
  const int second = open("SHARED.DAT", O_RDONLY);
  EXPECT_EQ(CheckSoleOpenByScan(fd), kAccessDenied) << "our own other open";
  close(second);
  close(fd);
}

TEST_F(SharingTest, ConcurrentExclusiveOpensNeverOverlap) {
  // Several processes race for opens that exclude each other; whoever gets
  // one claims a sentinel with O_EXCL. Two holders at once would find it
  // taken. Read/write deny write excludes other writers through the
  // markers alone; deny all also through the lease test.
  constexpr int kProcesses = 6;
  constexpr int kRounds = 150;
  constexpr uint8_t kModes[2] = {0x22, 0x12};
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int wins = 0;
      for (int i = 0; i < kRounds; ++i) {
        Handle h;
        if (Services().Open("SHARED.DAT", kModes[i % 2], &h) != kOk) continue;
        const int s = open("INSIDE", O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (s < 0) _exit(1);
        close(s);
        ++wins;
        unlink("INSIDE");
        if (Services().Close(h) != kOk) _exit(2);
      }
      _exit(wins > 0 ? 0 : 3);
    }
    pids.push_back(pid);
  }
  int no_win = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), 1) << "two exclusive opens at once";
    ASSERT_NE(WEXITSTATUS(status), 2);
    no_win += WEXITSTATUS(status) == 3;
  }
  EXPECT_LT(no_win, kProcesses);
}

// --- Without privileges: what a system operator's account meets. ---

constexpr uid_t kNobody = 65534;

// Runs body in a child that has dropped root for an ordinary account; the
// child's exit status is body's result (0 = every check held).
int AsOrdinaryUser(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      _exit(250);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 251;
}

class UnprivilegedTest : public SharingTest {
 protected:
  void SetUp() override {
    SharingTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch accounts";
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0777), 0);
  }
};

TEST_F(UnprivilegedTest, ReadOnlyFileOpenedOnlyForReadingStillShares) {
  PutFile("RO.DAT", "ro", 0444);
  ASSERT_EQ(chown("RO.DAT", kNobody, kNobody), 0);
  const int result = AsOrdinaryUser([] {
    if (OpenAndCloseQuietly("RO.DAT", 0x02) != kAccessDenied) return 1;
    if (OpenAndCloseQuietly("RO.DAT", 0x12) != kAccessDenied) return 2;
    Holder reader = HoldOpen("RO.DAT", kAccessRead | kShareDenyWrite);
    if (reader.result() != kOk) return 3;
    // The descriptors are read-only here: markers without the gate.
    if (OpenAndCloseQuietly("RO.DAT", kAccessRead | kShareDenyNone) != kOk) {
      return 4;
    }
    if (OpenAndCloseQuietly("RO.DAT", kAccessRead | kShareDenyRead) !=
        kAccessDenied) {
      return 5;
    }
    if (OpenAndCloseQuietly("RO.DAT", kAccessRead | kShareDenyAll) !=
        kAccessDenied) {
      return 6;
    }
    reader.Release();
    if (OpenAndCloseQuietly("RO.DAT", kAccessRead | kShareDenyAll) != kOk) {
      return 7;
    }
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(UnprivilegedTest, DenyAllWithoutLeaseFallsBackToTheScan) {
  // Another owner's file: the account may open it but take no lease.
  PutFile("OTHERS.DAT", "x", 0666);
  const int result = AsOrdinaryUser([] {
    const int fd = open("OTHERS.DAT", O_RDONLY);
    if (fd < 0) return 1;
    const bool lease_refused = fcntl(fd, F_SETLEASE, F_WRLCK) != 0;
    close(fd);
    if (!lease_refused) return 2;
    const pid_t sleeper = SpawnHolder("OTHERS.DAT");
    if (sleeper <= 0 || !WaitUntilOpen(sleeper, "OTHERS.DAT")) return 3;
    const uint16_t held = OpenAndCloseQuietly("OTHERS.DAT", 0x12);
    EndProcess(sleeper);
    if (held != kAccessDenied) return 4;
    if (OpenAndCloseQuietly("OTHERS.DAT", 0x12) != kOk) return 5;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

// --- Region locks. ---

TEST_F(SharingTest, RegionLocksBetweenProcesses) {
  Holder holder([] {
    Handle h;
    if (DosCode e = Services().Open("SHARED.DAT", 0x40, &h)) return e;
    return Services().LockRegion(h, 0, 1);
  });
  ASSERT_EQ(holder.result(), kOk);
  Handle h;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x40, &h), kOk);
  EXPECT_EQ(Services().LockRegion(h, 0, 1), kLockViolation);
  EXPECT_EQ(Services().LockRegion(h, 0, 100), kLockViolation);
  EXPECT_EQ(Services().LockRegion(h, 1, 10), kOk) << "the next byte is free";
  EXPECT_EQ(Services().UnlockRegion(h, 1, 10), kOk);
  holder.Kill();
  EXPECT_EQ(Services().LockRegion(h, 0, 1), kOk)
      << "the killed holder's lock ended";
  EXPECT_EQ(Services().Close(h), kOk);
}

TEST_F(SharingTest, RegionLocksOfOneProcessFollowDosRules) {
  Handle a, b;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x42, &a), kOk);
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x40, &b), kOk);
  ASSERT_EQ(Services().LockRegion(a, 10, 10), kOk);
  EXPECT_EQ(Services().LockRegion(a, 15, 10), kLockViolation) << "own overlap";
  EXPECT_EQ(Services().LockRegion(b, 19, 1), kLockViolation)
      << "another handle";
  EXPECT_EQ(Services().UnlockRegion(a, 10, 5), kLockViolation)
      << "no such lock";
  EXPECT_EQ(Services().UnlockRegion(b, 10, 10), kLockViolation)
      << "not b's lock";
  EXPECT_EQ(Services().LockRegion(b, 20, 5), kOk);
  EXPECT_EQ(Services().UnlockRegion(a, 10, 10), kOk);
  EXPECT_EQ(Services().LockRegion(b, 10, 10), kOk);
  EXPECT_EQ(Services().Close(b), kOk);
  EXPECT_EQ(Services().LockRegion(a, 10, 15), kOk)
      << "closing b ended its locks";
  EXPECT_EQ(Services().Close(a), kOk);
  // A read-only handle on a writable file still locks exclusively.
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x40, &a), kOk);
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x40, &b), kOk);
  EXPECT_EQ(Services().LockRegion(a, 0, 1), kOk);
  EXPECT_EQ(Services().LockRegion(b, 0, 1), kLockViolation);
  EXPECT_EQ(Services().Close(a), kOk);
  EXPECT_EQ(Services().Close(b), kOk);
}

// The wait of LockRegionWithin: it ends when the holder lets go, not when
// its time is up; at the time limit when the holder stays; and at once when
// a handled signal comes.
TEST_F(SharingTest, RegionLockWaitWakesOnReleaseTimesOutAndEndsOnASignal) {
  using Clock = std::chrono::steady_clock;
  auto held_elsewhere = [] {
    return std::make_unique<Holder>([] {
      Handle h;
      if (DosCode e = Services().Open("SHARED.DAT", 0x40, &h)) return e;
      return Services().LockRegion(h, 0, 1);
    });
  };
  Handle h;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x40, &h), kOk);
  auto seconds_since = [](Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };

  // Released after 0.1 s of a 10 s limit: a try at the limit would take 10 s.
  auto holder = held_elsewhere();
  ASSERT_EQ(holder->result(), kOk);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder->Kill();
  });
  Clock::time_point t0 = Clock::now();
  EXPECT_EQ(Services().LockRegionWithin(h, 0, 1, 10000), kOk);
  EXPECT_LT(seconds_since(t0), 5.0) << "the wait did not wake on the release";
  release.join();
  EXPECT_EQ(Services().UnlockRegion(h, 0, 1), kOk);

  // Held throughout: 33 once the time is up.
  holder = held_elsewhere();
  ASSERT_EQ(holder->result(), kOk);
  t0 = Clock::now();
  EXPECT_EQ(Services().LockRegionWithin(h, 0, 1, 150), kLockViolation);
  EXPECT_GE(seconds_since(t0), 0.14);
  EXPECT_EQ(Services().LockRegion(h, 1, 1), kOk) << "nothing else was locked";
  EXPECT_EQ(Services().UnlockRegion(h, 1, 1), kOk);

  // A handled signal ends a 10 s wait.
  static std::atomic<int> signalled{0};
  host::SavedSignal saved;
  host::CurrentMachine()->SetSignal(
      host::Signal::kTerminate, host::SignalAction::kHandle,
      [](host::Signal) { signalled = 1; }, /*restart=*/false, &saved);
  const pthread_t waiter = pthread_self();
  std::thread signal([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(waiter, SIGTERM);
  });
  t0 = Clock::now();
  EXPECT_EQ(Services().LockRegionWithin(h, 0, 1, 10000), kLockViolation);
  EXPECT_LT(seconds_since(t0), 5.0) << "the signal did not end the wait";
  signal.join();
  host::CurrentMachine()->RestoreSignal(saved);
  EXPECT_EQ(signalled, 1);
  holder.reset();
  EXPECT_EQ(Services().Close(h), kOk);
}

// Runs a Python peer that takes a classic POSIX record lock with
// fcntl.lockf and reports on its standard output.
class PythonPeer {
 public:
  PythonPeer(const std::string& path, bool blocking_check) {
    const char* script =
        blocking_check ? "import fcntl,sys\n"
                         "f=open(sys.argv[1],'r+b')\n"
                         "try:\n"
                         "  fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB,1,0)\n"
                         "  print('locked',flush=True)\n"
                         "except OSError:\n"
                         "  print('busy',flush=True)\n"
                         "sys.stdin.read()\n"
                       : "";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string p = path;
    char arg0[] = "python3", arg1[] = "-c";
    std::string code = script;
    char* argv[] = {arg0, arg1, code.data(), p.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    out_ = out[0];
    char c;
    while (pid_ > 0 && read(out_, &c, 1) == 1 && c != '\n') answer_ += c;
  }
  ~PythonPeer() {
    close(stdin_);
    close(out_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return pid_ > 0 && !answer_.empty(); }
  const std::string& answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int out_ = -1;
  std::string answer_;
};

TEST_F(SharingTest, RegionLocksAgainstPythonLockf) {
  Handle h;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x42, &h), kOk);
  {
    PythonPeer peer("SHARED.DAT", true);
    if (!peer.started()) GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(peer.answer(), "locked");
    EXPECT_EQ(Services().LockRegion(h, 0, 1), kLockViolation);
    EXPECT_EQ(Services().LockRegion(h, 1, 1), kOk);
    EXPECT_EQ(Services().UnlockRegion(h, 1, 1), kOk);
  }
  ASSERT_EQ(Services().LockRegion(h, 0, 1), kOk) << "the peer has ended";
  {
    PythonPeer peer("SHARED.DAT", true);
    EXPECT_EQ(peer.answer(), "busy") << "our lock holds against lockf";
  }
  EXPECT_EQ(Services().Close(h), kOk);
}

TEST_F(SharingTest, ClassicLockChildWithoutTheLayer) {
  Handle h;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x40, &h), kOk);
  ASSERT_EQ(Services().LockRegion(h, 4, 2), kOk);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = open("SHARED.DAT", O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 5;
    fl.l_len = 1;
    _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the child's classic lock was refused";
  EXPECT_EQ(Services().Close(h), kOk);
}

// A classic POSIX lock (as lockf and other tools take) over [start, start +
// len) of name, len 0 meaning the whole file however long, held by a child
// outside the layer.
Holder ForeignLock(const char* name, short type, off_t start, off_t len) {
  return Holder([=]() -> uint16_t {
    const int fd = open(name, O_RDWR);
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1;
  });
}

TEST_F(SharingTest, WholeFileLockHoldsUpOpensUntilReleased) {
  for (short type : {F_WRLCK, F_RDLCK}) {
    SCOPED_TRACE(type == F_WRLCK ? "exclusive" : "shared");
    Holder peer = ForeignLock("SHARED.DAT", type, 0, 0);
    ASSERT_EQ(peer.result(), 0);
    for (uint8_t mode : {0x40, 0x42, 0x00, 0x20}) {
      EXPECT_EQ(OpenAndClose("SHARED.DAT", mode), kLockViolation)
          << "mode " << int{mode} << ": held, not refused";
    }
    peer.Release();
    EXPECT_EQ(OpenAndClose("SHARED.DAT", 0x42), kOk);
  }
}

TEST_F(SharingTest, TestRegionTellsAByteLockFromAWiderOne) {
  using RegionLock = DosServices::RegionLock;
  Handle h, other;
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x42, &h), kOk);
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x42, &other), kOk);
  // Our own opens hold shared locks on the sharing markers, so a peer can
  // lock the whole file only for reading while they are open.
  struct Case {
    const char* what;
    short type;
    off_t start, len;
    RegionLock at_byte_7;
  } cases[] = {
      {"nothing", F_WRLCK, 0, -1, RegionLock::kNoLock},
      {"that byte", F_WRLCK, 7, 1, RegionLock::kLockWithin},
      {"another byte", F_WRLCK, 8, 1, RegionLock::kNoLock},
      {"the whole file", F_RDLCK, 0, 0, RegionLock::kLockBeyond},
      {"a range around it", F_WRLCK, 6, 3, RegionLock::kLockBeyond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holder peer = c.len < 0 ? Holder([] { return uint16_t{0}; })
                            : ForeignLock("SHARED.DAT", c.type, c.start, c.len);
    ASSERT_EQ(peer.result(), 0);
    RegionLock found = RegionLock::kLockBeyond;
    ASSERT_EQ(Services().TestRegion(h, 7, 1, &found), kOk);
    EXPECT_EQ(found, c.at_byte_7);
  }
  // Another handle of this process counts; the handle's own lock does not.
  ASSERT_EQ(Services().LockRegion(other, 7, 1), kOk);
  RegionLock found = RegionLock::kNoLock;
  ASSERT_EQ(Services().TestRegion(h, 7, 1, &found), kOk);
  EXPECT_EQ(found, RegionLock::kLockWithin);
  ASSERT_EQ(Services().TestRegion(other, 7, 1, &found), kOk);
  EXPECT_EQ(found, RegionLock::kNoLock);
  EXPECT_EQ(Services().Close(other), kOk);
  ASSERT_EQ(Services().TestRegion(h, 7, 1, &found), kOk);
  EXPECT_EQ(found, RegionLock::kNoLock) << "the lock went with its handle";
  EXPECT_EQ(Services().Close(h), kOk);
}

}  // namespace
}  // namespace renvola::dos

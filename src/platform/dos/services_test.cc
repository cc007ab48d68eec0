// Tests of the host DOS services on real files in scratch directories. The
// sharing and locking tests run their second party in a real process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "platform/dos/error_map.h"
#include "platform/dos/names.h"
#include "platform/host/file_system_wrapper.h"
#include "platform/host/machine.h"
#include "tests/support/fault_host.h"
#include "tests/support/host_files.h"
#include "tests/support/process_holder.h"
#include "tests/support/scratch_dir.h"

// Calls the DOS services through Services() and checks two things: the code each call returns, and
// what it left behind on the host. Files and directories are laid out with PutFile or plain host
// calls, the services act on them by DOS name, and GetFile, Exists or stat then look at the result
// without going through the services. Many tests are tables of cases run in order on the same
// files, so an earlier row can matter to a later one. Host failures are injected with FaultHost,
// and conditions that would change the whole process are confined to a forked child. Open handles
// are state shared across tests, which is why a handle is closed before its test ends: the handle
// limit test counts on 5 being free.
extern char** environ;

namespace renvola::dos {
namespace {

using renvola::testing::ScratchDir;

using renvola::dos::testing::GetFile;
using renvola::dos::testing::Holder;
using renvola::dos::testing::PutFile;
using renvola::dos::testing::Services;

// Uses lstat, so a symbolic link counts as existing even when its target does not. The spelling is
// taken exactly as the host sees it, without the case matching of the services, so a test can tell
// NEW.DAT from new.dat.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// googletest builds a new fixture for each test, so files do not carry over from one to the next.
// The tests use relative names throughout and so rely on scratch_ having made its directory the
// current one. A failed assertion in SetUp keeps the test body from running in the wrong place.
class HostDosTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  ScratchDir scratch_;
};

TEST_F(HostDosTest, ErrorCodes) {
  PutFile("DATA.DAT", "data");
  PutFile("RO.DAT", "ro", 0444);
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  struct Case {
    const char* what;
    std::function<uint16_t()> call;
    uint16_t want;
  } cases[] = {
      {"missing file",
       [] {
         Handle h;
         return Services().Open("NONE.DAT", 0, &h);
       },
       kFileNotFound},
      {"missing dir",
       [] {
         Handle h;
         return Services().Open("NODIR\\DATA.DAT", 0, &h);
       },
       kPathNotFound},
      {"file used as dir",
       [] {
         Handle h;
         return Services().Open("DATA.DAT\\X", 0, &h);
       },
       kPathNotFound},
      {"directory opened",
       [] {
         Handle h;
         return Services().Open("SUB", 0, &h);
       },
       kAccessDenied},
      {"read-only opened for write",
       [] {
         Handle h;
         return Services().Open("RO.DAT", 1, &h);
       },
       kAccessDenied},
      {"read-only opened read/write",
       [] {
         Handle h;
         return Services().Open("RO.DAT", 0x42, &h);
       },
       kAccessDenied},
      {"create over read-only",
       [] {
         Handle h;
         return Services().Create("RO.DAT", 0, &h);
       },
       kAccessDenied},
      {"create over directory",
       [] {
         Handle h;
         return Services().Create("SUB", 0, &h);
       },
       kAccessDenied},
      {"create new over existing",
       [] {
         Handle h;
         return Services().CreateNew("data.dat", 0, &h);
       },
       kFileExists},
      {"create in missing dir",
       [] {
         Handle h;
         return Services().Create("NODIR\\X.DAT", 0, &h);
       },
       kPathNotFound},
      {"bad access code",
       [] {
         Handle h;
         return Services().Open("DATA.DAT", 3, &h);
       },
       kInvalidAccessCode},
      {"bad sharing code",
       [] {
         Handle h;
         return Services().Open("DATA.DAT", 0x50, &h);
       },
       kInvalidAccessCode},
      {"erase read-only", [] { return Services().Erase("RO.DAT"); },
       kAccessDenied},
      {"erase directory", [] { return Services().Erase("SUB"); },
       kAccessDenied},
      {"erase missing", [] { return Services().Erase("NONE.DAT"); },
       kFileNotFound},
      {"erase in missing dir", [] { return Services().Erase("NODIR\\X"); },
       kPathNotFound},
      {"rename missing", [] { return Services().Rename("NONE.DAT", "X.DAT"); },
       kFileNotFound},
      {"rename into missing dir",
       [] { return Services().Rename("DATA.DAT", "NODIR\\X.DAT"); },
       kPathNotFound},
      {"attributes of missing",
       [] {
         uint8_t a;
         return Services().GetAttributes("NONE.DAT", &a);
       },
       kFileNotFound},
      {"drive prefix",
       [] {
         Handle h;
         return Services().Open("C:DATA.DAT", 0, &h);
       },
       kInvalidDrive},
      {"empty name",
       [] {
         Handle h;
         return Services().Open("", 0, &h);
       },
       kFileNotFound},
      {"close of a standard handle", [] { return Services().Close(1); },
       kInvalidHandle},
      {"close of a never-opened handle", [] { return Services().Close(200); },
       kInvalidHandle},
      {"read of handle 65535",
       [] {
         char b[4];
         uint32_t done;
         return Services().Read(0xFFFF, b, 4, &done);
       },
       kInvalidHandle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  // Nothing was harmed on the way.
  EXPECT_EQ(GetFile("DATA.DAT"), "data");
  EXPECT_EQ(GetFile("RO.DAT"), "ro");
}

// Root may write a file of mode 0444, so asking the host for permission would give different
// answers for different users. The attribute has to come from the mode bits. The second half opens
// for reading only and shows that Write and Truncate are refused by the handle's access, with the
// content intact.
TEST_F(HostDosTest, ReadOnlyIsTheModeBitNotWhatRootMayDo) {
  PutFile("RO.DAT", "keep", 0444);
  uint8_t attr = 0;
  ASSERT_EQ(Services().GetAttributes("RO.DAT", &attr), kOk);
  EXPECT_EQ(attr & kAttrReadOnly, kAttrReadOnly);
  Handle h;
  ASSERT_EQ(Services().Open("RO.DAT", kAccessRead, &h), kOk);
  char b[8];
  uint32_t done = 0;
  EXPECT_EQ(Services().Read(h, b, sizeof b, &done), kOk);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(Services().Write(h, "x", 1, &done), kAccessDenied);
  EXPECT_EQ(Services().Truncate(h), kAccessDenied);
  EXPECT_EQ(Services().Close(h), kOk);
  EXPECT_EQ(GetFile("RO.DAT"), "keep");
}

TEST_F(HostDosTest, CloseInvalidatesTheHandle) {
  PutFile("A.DAT", "a");
  Handle h;
  ASSERT_EQ(Services().Open("A.DAT", 0, &h), kOk);
  // DOS gives handles 0 to 4 to the standard devices, so a file opened by a program gets 5 or
  // more.
  EXPECT_GE(h, 5);
  EXPECT_EQ(Services().Close(h), kOk);
  // The second close finds the entry already released. It must not close anything else that might
  // have taken over the underlying descriptor.
  EXPECT_EQ(Services().Close(h), kInvalidHandle);
  uint32_t pos;
  EXPECT_EQ(Services().Seek(h, 0, SeekOrigin::kStart, &pos), kInvalidHandle);
}

TEST_F(HostDosTest, WriteSeekReadTruncate) {
  Handle h;
  ASSERT_EQ(Services().Create("NEW.DAT", 0, &h), kOk);
  uint32_t done = 0, pos = 0;
  ASSERT_EQ(Services().Write(h, "0123456789", 10, &done), kOk);
  EXPECT_EQ(done, 10u);
  ASSERT_EQ(Services().Seek(h, -4, SeekOrigin::kEnd, &pos), kOk);
  EXPECT_EQ(pos, 6u);
  char b[16] = {};
  ASSERT_EQ(Services().Read(h, b, sizeof b, &done), kOk);
  EXPECT_EQ(std::string(b, done), "6789");
  ASSERT_EQ(Services().Read(h, b, sizeof b, &done), kOk);
  EXPECT_EQ(done, 0u) << "end of file is not an error";
  ASSERT_EQ(Services().Seek(h, -7, SeekOrigin::kCurrent, &pos), kOk);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(Services().Seek(h, -4, SeekOrigin::kCurrent, &pos),
            kInvalidFunction)
      << "before the start";
  ASSERT_EQ(Services().Seek(h, 0, SeekOrigin::kCurrent, &pos), kOk);
  EXPECT_EQ(pos, 3u) << "a refused seek leaves the position";
  ASSERT_EQ(Services().Truncate(h), kOk);
  ASSERT_EQ(Services().Write(h, "", 0, &done), kOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(Services().Commit(h), kOk);
  ASSERT_EQ(Services().Close(h), kOk);
  EXPECT_EQ(GetFile("NEW.DAT"), "012");
  EXPECT_EQ(Services().CommitDirectory("NEW.DAT"), kOk);

  // Create over an existing file empties it.
  ASSERT_EQ(Services().Create("new.dat", 0, &h), kOk);
  ASSERT_EQ(Services().Close(h), kOk);
  EXPECT_EQ(GetFile("NEW.DAT"), "");
  EXPECT_FALSE(Exists("new.dat")) << "the existing entry was used";
}

TEST_F(HostDosTest, AccessOfWriteOnlyHandle) {
  PutFile("W.DAT", "abc");
  Handle h;
  ASSERT_EQ(Services().Open("W.DAT", kAccessWrite, &h), kOk);
  char b[4];
  // Starts at 9 so that the check for 0 below proves the refused read stored a count and did not
  // leave the variable alone.
  uint32_t done = 9;
  EXPECT_EQ(Services().Read(h, b, 3, &done), kAccessDenied);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Services().Write(h, "X", 1, &done), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
  // Only the first byte changed. That shows two things: opening for writing does not empty the
  // file, and the refused read did not move the position from 0.
  EXPECT_EQ(GetFile("W.DAT"), "Xbc");
}

TEST_F(HostDosTest, FullDiskIsAShortCount) {
  // A file size limit makes write() fail with EFBIG once the limit is
  // reached, the same path as ENOSPC on a full disk.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The limit is set in a child because it applies to the whole process, and an ordinary process
  // cannot raise a hard limit again. A googletest failure recorded here would not reach the
  // parent, so each step that can fail has its own exit code, and the parent's check on the exit
  // status shows which one it was.
  if (pid == 0) {
    // The default action of SIGXFSZ ends the process. With the signal ignored, write() returns the
    // error and the service gets to handle it.
    signal(SIGXFSZ, SIG_IGN);
    Handle h;
    if (Services().Create("BIG.DAT", 0, &h) != kOk) _exit(10);
    struct rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(11);
    std::string bytes(250, 'x');
    uint32_t done = 0;
    const uint16_t e = Services().Write(h, bytes.data(), 250, &done);
    if (e != kOk) _exit(12);
    // Of the 250 bytes 100 fit under the limit. The call must still return kOk, with the shortfall
    // visible only in the count, as a DOS program expects of a full disk.
    if (done != 100) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Faults of the machine below the DOS services, on real files: each host
// failure comes back as the code DOS gives, the bytes moved before it
// count, and the handle stays usable or is gone as on DOS.
TEST_F(HostDosTest, HostFaultsBecomeDosCodes) {
  using renvola::testing::FaultHost;
  using renvola::testing::HostCall;
  using E = host::HostError;
  PutFile("DATA.DAT", "0123456789");
  struct Case {
    const char* what;
    HostCall call;
    E error;
    size_t partial;
    std::function<uint16_t(Handle, uint32_t*)> op;
    uint16_t want;
    uint32_t want_done;
  } cases[] = {
      {"read fault after 4 bytes delivers them", HostCall::kRead, E::kIoFault,
       4,
       [](Handle h, uint32_t* done) {
         char b[10];
         return Services().Read(h, b, 10, done);
       },
       kOk, 4},
      {"read fault at once", HostCall::kRead, E::kIoFault, 0,
       [](Handle h, uint32_t* done) {
         char b[10];
         return Services().Read(h, b, 10, done);
       },
       kReadFault, 0},
      {"server gone on a read", HostCall::kRead, E::kDisconnected, 0,
       [](Handle h, uint32_t* done) {
         char b[10];
         return Services().Read(h, b, 10, done);
       },
       kDriveNotReady, 0},
      {"full disk is a short count", HostCall::kWrite, E::kNoSpace, 3,
       [](Handle h, uint32_t* done) {
         return Services().Write(h, "abcdef", 6, done);
       },
       kOk, 3},
      {"write fault", HostCall::kWrite, E::kIoFault, 2,
       [](Handle h, uint32_t* done) {
         return Services().Write(h, "abcdef", 6, done);
       },
       kWriteFault, 2},
      {"read-only volume", HostCall::kWrite, E::kReadOnlyVolume, 0,
       [](Handle h, uint32_t* done) {
         return Services().Write(h, "abcdef", 6, done);
       },
       kWriteProtected, 0},
      {"seek fault", HostCall::kSeek, E::kIoFault, 0,
       [](Handle h, uint32_t* done) {
         return Services().Seek(h, 2, SeekOrigin::kCurrent, done);
       },
       kGeneralFailure, 0},
      {"commit on a filesystem that cannot sync", HostCall::kSync, E::kInvalid,
       0, [](Handle h, uint32_t*) { return Services().Commit(h); }, kOk, 0},
      {"commit fault", HostCall::kSync, E::kIoFault, 0,
       [](Handle h, uint32_t*) { return Services().Commit(h); }, kWriteFault,
       0},
      {"no locks on this filesystem", HostCall::kLockRange, E::kNoLocks, 0,
       [](Handle h, uint32_t*) { return Services().LockRegion(h, 0, 4); },
       kLockViolation, 0},
      {"lock held elsewhere", HostCall::kLockRange, E::kWouldBlock, 0,
       [](Handle h, uint32_t*) { return Services().LockRegion(h, 0, 4); },
       kLockViolation, 0},
      {"truncate on a full disk", HostCall::kTruncate, E::kNoSpace, 0,
       [](Handle h, uint32_t*) { return Services().Truncate(h); }, kDiskFull,
       0},
      {"file time fault", HostCall::kSetFileTime, E::kIoFault, 0,
       [](Handle h, uint32_t*) {
         return Services().SetFileTime(h,
                                       (44u << 25) | (1u << 21) | (1u << 16));
       },
       kWriteFault, 0},
      {"close fault still releases the handle", HostCall::kClose, E::kIoFault,
       0, [](Handle h, uint32_t*) { return Services().Close(h); }, kWriteFault,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle h;
    ASSERT_EQ(Services().Open("DATA.DAT", 0x42, &h), kOk);
    uint32_t done = 0;
    uint16_t got;
    {
      FaultHost faults;
      faults.Add({c.call, 1, false, c.error, c.partial, nullptr});
      got = c.op(h, &done);
      EXPECT_EQ(faults.calls(c.call), 1u);
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(done, c.want_done);
    if (c.call == HostCall::kClose) {
      EXPECT_EQ(Services().Close(h), kInvalidHandle);
    } else {
      EXPECT_EQ(Services().Close(h), kOk);
    }
  }
  // The writes that got through are in the file.
  EXPECT_EQ(GetFile("DATA.DAT"), "abc3456789");
}

// Opens and names fail where the host does, with the code for the step.
TEST_F(HostDosTest, HostFaultsOfOpensAndNames) {
  using renvola::testing::FaultHost;
  using renvola::testing::HostCall;
  using E = host::HostError;
  PutFile("DATA.DAT", "data");
  struct Case {
    const char* what;
    HostCall call;
    E error;
    std::function<uint16_t()> op;
    uint16_t want;
  } cases[] = {
      {"too many open files", HostCall::kOpen, E::kTooManyOpen,
       [] {
         Handle h;
         return Services().Open("DATA.DAT", 0, &h);
       },
       kTooManyOpenFiles},
      {"create on a full disk", HostCall::kOpen, E::kNoSpace,
       [] {
         Handle h;
         return Services().CreateNew("NEW.DAT", 0, &h);
       },
       kDiskFull},
      {"erase on a read-only volume", HostCall::kRemove, E::kReadOnlyVolume,
       [] { return Services().Erase("DATA.DAT"); }, kWriteProtected},
      {"rename across volumes", HostCall::kRename, E::kCrossDevice,
       [] { return Services().Rename("DATA.DAT", "OTHER.DAT"); },
       kNotSameDevice},
      {"find first in an unreadable directory", HostCall::kListDirectory,
       E::kAccessDenied,
       [] {
         FindData found;
         return Services().FindFirst("*.DAT", 0, &found);
       },
       kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultHost faults;
    faults.Add({c.call, 1, false, c.error, 0, nullptr});
    EXPECT_EQ(c.op(), c.want);
  }
  EXPECT_EQ(GetFile("DATA.DAT"), "data");
  EXPECT_FALSE(Exists("NEW.DAT"));
  EXPECT_FALSE(Exists("OTHER.DAT"));
}

// A network filesystem whose server has gone fails every call with
// kDisconnected. An open says so (21, the runtime's 152) at whichever step
// it meets it: not "no such file" where a name in another letter case is
// looked for, not "no such path" where its folder is looked at, and not
// "held by a whole-file lock" where its sharing is published.
TEST_F(HostDosTest, ServerGoneIsDriveNotReadyAtEveryStepOfAnOpen) {
  using renvola::testing::FaultHost;
  using renvola::testing::HostCall;
  PutFile("DATA.DAT", "data");
  ASSERT_EQ(mkdir("board", 0755), 0);
  PutFile("board/X.DAT", "x");
  struct Case {
    const char* what;
    HostCall call;
    uint64_t at;
    bool from;
    const char* name;
  } cases[] = {
      {"listing the folder for a name in another case",
       HostCall::kListDirectory, 1, false, "data.dat"},
      {"looking at the folder", HostCall::kInspectPath, 1, false,
       "board/X.DAT"},
      {"publishing the open's sharing", HostCall::kLockRange, 1, true,
       "DATA.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultHost faults;
    faults.Add(
        {c.call, c.at, c.from, host::HostError::kDisconnected, 0, nullptr});
    Handle h;
    EXPECT_EQ(Services().Open(c.name, 0x42, &h), kDriveNotReady);
  }
}

// The folder part of a name is the host's path as given; the name in the
// folder is found whatever its case.
TEST_F(HostDosTest, FolderAsGivenNameInItInAnyCase) {
  ASSERT_EQ(mkdir("board", 0755), 0);
  ASSERT_EQ(mkdir("board/Data", 0755), 0);
  PutFile("board/Data/quorlex.exe", "exe");
  Handle h;
  // Backslashes, a doubled slash and a dot component are all accepted in the folder part. They
  // change how the folder is written but not which folder the host finds, while the last component
  // is matched without regard to case.
  for (const char* name :
       {"board/Data/QUORLEX.EXE", "board\\Data\\Quorlex.Exe",
        "board/Data/quorlex.EXE", "board//Data/./QUORLEX.exe"}) {
    ASSERT_EQ(Services().Open(name, 0, &h), kOk) << name;
    EXPECT_EQ(Services().Close(h), kOk);
  }
  // Another spelling of the folder is another folder.
  for (const char* name :
       {"BOARD\\DATA\\QUORLEX.EXE", "board/data/quorlex.exe"}) {
    // The letters match but the folder's case does not, and the answer is kPathNotFound and not
    // kFileNotFound. This needs a host filesystem that tells case apart.
    EXPECT_EQ(Services().Open(name, 0, &h), kPathNotFound) << name;
  }
  uint8_t attr;
  EXPECT_EQ(Services().GetAttributes("board\\Data", &attr), kOk);
  EXPECT_EQ(attr & kAttrDirectory, kAttrDirectory);

  // A new file gets its last component as given, in the existing folder.
  ASSERT_EQ(Services().Create("board/Data/QUORLEX.PAT", 0, &h), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
  // Exists compares exactly, so this shows that the new name was stored in upper case as given and
  // not changed to match its lower-case neighbour.
  EXPECT_TRUE(Exists("board/Data/QUORLEX.PAT"));

  // Of two entries that differ only in case, the exact one wins, else the
  // first in byte order.
  PutFile("board/Data/Quorlex.exe", "second");
  // Both quorlex.exe and Quorlex.exe now exist. The request is spelled exactly like the second, so
  // that one must be opened, as its content shows.
  ASSERT_EQ(Services().Open("board\\Data\\Quorlex.exe", 0, &h), kOk);
  char b[8];
  uint32_t done;
  ASSERT_EQ(Services().Read(h, b, sizeof b, &done), kOk);
  EXPECT_EQ(std::string(b, done), "second");
  EXPECT_EQ(Services().Close(h), kOk);
  // This spelling matches neither entry exactly, so byte order decides: Q is 51h and q is 71h,
  // which puts Quorlex.exe first. The fixed order keeps the result from depending on how the host
  // lists the folder.
  ASSERT_EQ(Services().Open("board\\Data\\QUORLEX.EXE", 0, &h), kOk);
  ASSERT_EQ(Services().Read(h, b, sizeof b, &done), kOk);
  EXPECT_EQ(std::string(b, done), "second") << "'Q' sorts before 'q'";
  EXPECT_EQ(Services().Close(h), kOk);

  // Any bytes and any length the host takes: a folder of 200 bytes, with
  // bytes above 7Fh, reached through a name far beyond 79 characters.
  const std::string folder =
      "B\xc3\xa4renh\xc3\xb6hle-" + std::string(185, 'x');
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(Services().Create(folder + "/new.dat", 0, &h), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
  EXPECT_TRUE(Exists(folder + "/new.dat"));
  // The file was created as new.dat, so this open has to list the long folder and match the name
  // there in another case.
  ASSERT_EQ(Services().Open(folder + "/NEW.DAT", 0, &h), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
}

TEST_F(HostDosTest, BadNamesNeitherCrashNorTouchOtherFiles) {
  PutFile("KEEP.DAT", "keep");
  PutFile("A.DAT", "a");
  // The explicit length of 14 is 5 for A.DAT, 1 for the NUL and 8 for KEEP.DAT. Without it the
  // string constructor would stop at the NUL and the test would pass a plain A.DAT.
  const std::string with_nul("A.DAT\0KEEP.DAT", 14);
  Handle h;
  ASSERT_EQ(Services().Open(with_nul, 0, &h), kOk) << "cut at the NUL";
  char b[8];
  uint32_t done;
  ASSERT_EQ(Services().Read(h, b, sizeof b, &done), kOk);
  EXPECT_EQ(std::string(b, done), "a");
  EXPECT_EQ(Services().Close(h), kOk);

  const std::string high = "\x8E\x99\x9A.DAT";  // code page 437 letters
  ASSERT_EQ(Services().Create(high, 0, &h), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
  EXPECT_TRUE(Exists(high)) << "bytes above 7Fh pass through unchanged";
  // The name is stored neither converted to another encoding nor folded to other letters: only the
  // bytes passed in exist as an entry.
  EXPECT_FALSE(Exists("\x84\x94\x81.DAT"));

  const std::string long_name(300, 'N');
  EXPECT_EQ(Services().Open(long_name, 0, &h), kPathNotFound);
  // Five thousand characters are beyond what the host takes for a path. Only failure is required
  // here, not one particular code.
  EXPECT_NE(Services().Create(std::string(5000, 'N'), 0, &h), kOk);
  // The ten bytes passed are cut at the NUL after KEEP.DAT, so the trailing x is ignored and that
  // file is erased.
  EXPECT_EQ(Services().Erase(std::string("KEEP.DAT\0", 9) + "x"), kOk);
  EXPECT_FALSE(Exists("KEEP.DAT"));
  EXPECT_EQ(GetFile("A.DAT"), "a");
}

// DOS refuses to rename onto an existing file, whereas the host's rename() replaces it silently.
// The destination is tried in another case and in its exact spelling, because both name the same
// DOS file.
TEST_F(HostDosTest, RenameNeverReplaces) {
  PutFile("FROM.DAT", "from");
  PutFile("to.dat", "to");
  EXPECT_EQ(Services().Rename("FROM.DAT", "TO.DAT"), kAccessDenied);
  EXPECT_EQ(Services().Rename("FROM.DAT", "to.dat"), kAccessDenied);
  EXPECT_EQ(GetFile("FROM.DAT"), "from");
  EXPECT_EQ(GetFile("to.dat"), "to");

  ASSERT_EQ(mkdir("SUB", 0755), 0);
  // The source is found under its lower-case spelling, and the destination lies in another folder
  // of the same volume, so a rename can also move a file.
  ASSERT_EQ(Services().Rename("from.dat", "SUB\\MOVED.DAT"), kOk);
  EXPECT_EQ(GetFile("SUB/MOVED.DAT"), "from");
  EXPECT_FALSE(Exists("FROM.DAT"));
  // A rename keeps date and time.
  struct stat st;
  ASSERT_EQ(stat("SUB/MOVED.DAT", &st), 0);
  ASSERT_EQ(Services().Rename("SUB", "DIR2"), kOk) << "directories rename too";
  EXPECT_TRUE(Exists("DIR2/MOVED.DAT"));
}

// Another process removes the old name between the link and the unlink of
// a rename by a link (another creation's clean-up on a filesystem without
// an atomic rename that never replaces): the file keeps its new name, which
// others may be using already, and the rename has succeeded.
TEST_F(HostDosTest, ALinkRenameWhoseOldNameWentKeepsTheNewName) {
  PutFile("A", "a");
  renvola::testing::FaultHost faults;
  renvola::testing::HostFault other;
  other.call = renvola::testing::HostCall::kRemove;
  other.before = [] { ASSERT_EQ(unlink("A"), 0); };
  faults.Add(other);
  EXPECT_EQ(
      RenameWithoutReplacing("A", "C", false, RenameMethod::kLinkAndUnlink),
      kOk);
  EXPECT_FALSE(Exists("A"));
  EXPECT_EQ(GetFile("C"), "a") << "the new name was taken back";
}

// Passes the method explicitly, so every way of renaming listed here is run and not just the one a
// given host would pick. All of them must give the same codes and leave the same files.
TEST_F(HostDosTest, EveryRenameMethodKeepsAnExistingDestination) {
  for (RenameMethod method :
       {RenameMethod::kNoReplaceFlag, RenameMethod::kLinkAndUnlink,
        RenameMethod::kCheckThenRename}) {
    SCOPED_TRACE(static_cast<int>(method));
    PutFile("A", "a");
    PutFile("B", "b");
    EXPECT_EQ(RenameWithoutReplacing("A", "B", false, method), kAccessDenied);
    EXPECT_EQ(GetFile("A"), "a");
    EXPECT_EQ(GetFile("B"), "b");
    // C does not exist, so the same call that was refused for B now succeeds and the content moves
    // with the name.
    EXPECT_EQ(RenameWithoutReplacing("A", "C", false, method), kOk);
    EXPECT_FALSE(Exists("A"));
    EXPECT_EQ(GetFile("C"), "a");

    // An empty directory is an existing destination too (rename() alone
    // would replace it).
    ASSERT_EQ(mkdir("D1", 0755), 0);
    ASSERT_EQ(mkdir("D2", 0755), 0);
    PutFile("D1/IN", "in");
    // D1 holds a file and D2 is empty, which is the case the host's rename() would carry out. The
    // flag true marks the source as a directory.
    EXPECT_EQ(RenameWithoutReplacing("D1", "D2", true, method), kAccessDenied);
    EXPECT_EQ(GetFile("D1/IN"), "in");
    EXPECT_EQ(RenameWithoutReplacing("D1", "D3", true, method), kOk);
    EXPECT_EQ(GetFile("D3/IN"), "in");
    EXPECT_EQ(RenameWithoutReplacing("NONE", "E", false, method),
              kFileNotFound);
    // A has become C and D1 has become D3, so these four names are all that is left. They are
    // removed because the next method starts from the same names, and a leftover C or D3 would
    // make its renames fail.
    for (const char* left : {"B", "C", "D2", "D3"}) {
      ASSERT_TRUE(renvola::testing::RemoveTree(left));
    }
  }
}

TEST_F(HostDosTest, EraseRemovesOnlyTheFile) {
  PutFile("GONE.DAT", "x");
  PutFile("Other.dat", "y");
  // Erase finds the file in any case, and once it is gone the exact spelling reports
  // kFileNotFound. The other file stands for everything the call must leave alone.
  EXPECT_EQ(Services().Erase("gone.DAT"), kOk);
  EXPECT_FALSE(Exists("GONE.DAT"));
  EXPECT_EQ(Services().Erase("GONE.DAT"), kFileNotFound);
  EXPECT_EQ(GetFile("Other.dat"), "y");
}

TEST_F(HostDosTest, Attributes) {
  PutFile("PLAIN.DAT", "");
  PutFile("RO.DAT", "", 0444);
  PutFile(".hidden", "");
  ASSERT_EQ(mkdir("DIR", 0755), 0);
  // The attributes are derived from the host entry: a regular file has the archive bit, mode 0444
  // adds read-only, a leading dot adds hidden, and a directory has its own bit alone, with or
  // without a trailing backslash.
  struct Case {
    const char* name;
    uint8_t want;
  } cases[] = {
      {"PLAIN.DAT", kAttrArchive},
      {"RO.DAT", kAttrArchive | kAttrReadOnly},
      {".hidden", kAttrArchive | kAttrHidden},
      {"DIR", kAttrDirectory},
      {"DIR\\", kAttrDirectory},
      {".", kAttrDirectory},
  };
  for (const Case& c : cases) {
    // Starts with all bits set, so a bit that the service failed to clear would show in the
    // comparison.
    uint8_t attr = 0xFF;
    ASSERT_EQ(Services().GetAttributes(c.name, &attr), kOk) << c.name;
    EXPECT_EQ(attr, c.want) << c.name;
  }
  // Created with the read-only attribute: the new handle still writes.
  Handle h;
  // The read-only attribute takes effect for later opens only. The handle that Create returns must
  // still be able to write, or a program could not fill a read-only file it has just made.
  ASSERT_EQ(Services().Create("NEW.RO", kAttrReadOnly, &h), kOk);
  uint32_t done = 0;
  EXPECT_EQ(Services().Write(h, "w", 1, &done), kOk);
  EXPECT_EQ(Services().Close(h), kOk);
  uint8_t attr = 0;
  ASSERT_EQ(Services().GetAttributes("NEW.RO", &attr), kOk);
  EXPECT_EQ(attr, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(GetFile("NEW.RO"), "w");
  // A volume label is not a file, so asking Create for one is refused.
  EXPECT_EQ(Services().Create("NEW.VOL", kAttrVolume, &h), kAccessDenied);
}

// Does no checking of its own, because the clamping test also needs dates that do not exist. Month
// 13, hour 24, minute 60 and second 60 (stored as 30) all still fit their bit fields, so they
// reach SetFileTime as bad values and do not spill into a neighbouring field.
uint32_t Packed(int year, int month, int day, int hour, int minute,
                int second) {
  DateTime d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  return PackDateTime(d);
}

// Sets the access and modification times directly on the host, so a test can use dates the DOS
// calls cannot express. The fields are local time.
void SetHostTime(const std::string& path, int year, int month, int day,
                 int hour, int minute, int second) {
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so June 1975 becomes 75 and 5.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving time applies. With 0, summer
  // dates could come out an hour off the local time meant here.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(HostDosTest, FileTimeRoundTripAndClamping) {
  PutFile("T.DAT", "t");
  Handle h;
  ASSERT_EQ(Services().Open("T.DAT", 2, &h), kOk);
  for (uint32_t packed :
       {Packed(1980, 1, 1, 0, 0, 0), Packed(1994, 6, 15, 13, 45, 30),
        Packed(2024, 2, 29, 23, 59, 58), Packed(2107, 12, 31, 23, 59, 58)}) {
    ASSERT_EQ(Services().SetFileTime(h, packed), kOk);
    uint32_t got = 0;
    ASSERT_EQ(Services().GetFileTime(h, &got), kOk);
    EXPECT_EQ(got, packed) << std::hex << packed;
  }
  // Fields that name no time are refused and change nothing.
  const uint32_t before = Packed(1994, 6, 15, 13, 45, 30);
  ASSERT_EQ(Services().SetFileTime(h, before), kOk);
  for (uint32_t bad :
       {Packed(1994, 0, 1, 0, 0, 0), Packed(1994, 13, 1, 0, 0, 0),
        Packed(1994, 2, 30, 0, 0, 0), Packed(1994, 6, 0, 0, 0, 0),
        Packed(1994, 6, 1, 24, 0, 0), Packed(1994, 6, 1, 0, 60, 0),
        Packed(1994, 6, 1, 0, 0, 60), 0xFFFFFFFFu}) {
    EXPECT_EQ(Services().SetFileTime(h, bad), kInvalidFunction)
        << std::hex << bad;
  }
  uint32_t got = 0;
  ASSERT_EQ(Services().GetFileTime(h, &got), kOk);
  EXPECT_EQ(got, before);
  ASSERT_EQ(Services().Close(h), kOk);

  // Host times outside the DOS range are clamped, never wrapped; odd
  // seconds round down to the 2-second grain.
  struct Case {
    int y, mo, d, h, mi, s;
    uint32_t want;
  } cases[] = {
      {1975, 6, 1, 12, 0, 0, Packed(1980, 1, 1, 0, 0, 0)},
      {1979, 12, 31, 23, 59, 59, Packed(1980, 1, 1, 0, 0, 0)},
      {2108, 1, 1, 0, 0, 0, Packed(2107, 12, 31, 23, 59, 58)},
      {2200, 7, 4, 12, 0, 0, Packed(2107, 12, 31, 23, 59, 58)},
      {2001, 9, 9, 1, 46, 41, Packed(2001, 9, 9, 1, 46, 40)},
  };
  for (const Case& c : cases) {
    SetHostTime("T.DAT", c.y, c.mo, c.d, c.h, c.mi, c.s);
    ASSERT_EQ(Services().Open("T.DAT", 0, &h), kOk);
    ASSERT_EQ(Services().GetFileTime(h, &got), kOk);
    EXPECT_EQ(got, c.want) << c.y;
    ASSERT_EQ(Services().Close(h), kOk);
    FindData f;
    ASSERT_EQ(Services().FindFirst("T.DAT", 0x3F, &f), kOk);
    EXPECT_EQ(f.time, c.want) << c.y;
  }
}

// The host's extensions the patch run's checks rest on: exact times set
// and seen through a handle, the change time a rename moves on, whose a
// link is, and shared locks that other handles see.
TEST_F(HostDosTest, ExactTimesOwnersAndSharedLocks) {
  PutFile("T.DAT", "four");
  Handle h;
  ASSERT_EQ(Services().Open("T.DAT", 2, &h), kOk);
  for (const ExactTime t :
       {ExactTime{1234567891, 123456789}, ExactTime{160000001, 1},
        ExactTime{4500000001, 0}}) {
    ASSERT_EQ(Services().SetExactFileTime(h, t), kOk);
    EntryInfo open, named;
    ASSERT_EQ(Services().InspectOpen(h, &open), kOk);
    ASSERT_EQ(Services().Inspect("T.DAT", &named), kOk);
    EXPECT_TRUE(open.modified == t) << t.seconds;
    EXPECT_TRUE(named.modified == t) << t.seconds;
    EXPECT_TRUE(open.volume == named.volume && open.file == named.file);
    EXPECT_EQ(open.kind, EntryKind::kRegular);
    EXPECT_EQ(open.size, 4u);
  }
  EXPECT_EQ(Services().SetExactFileTime(h, ExactTime{0, 1000000000}),
            kInvalidFunction);
  EntryInfo before, after;
  ASSERT_EQ(Services().InspectOpen(h, &before), kOk);
  ASSERT_EQ(Services().Close(h), kOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Services().Rename("T.DAT", "U.DAT"), kOk);
  ASSERT_EQ(Services().Inspect("U.DAT", &after), kOk);
  EXPECT_TRUE(after.modified == before.modified);
  EXPECT_TRUE(after.changed != before.changed) << "a rename changes the file";

  ASSERT_EQ(symlink("U.DAT", "MINE.LNK"), 0);
  EntryInfo mine;
  ASSERT_EQ(Services().Inspect("MINE.LNK", &mine), kOk);
  EXPECT_TRUE(mine.owned_by_user_or_root);
  if (geteuid() == 0) {
    ASSERT_EQ(symlink("U.DAT", "THEIRS.LNK"), 0);
    ASSERT_EQ(lchown("THEIRS.LNK", 65534, 65534), 0);
    EntryInfo theirs;
    ASSERT_EQ(Services().Inspect("THEIRS.LNK", &theirs), kOk);
    EXPECT_FALSE(theirs.owned_by_user_or_root);
  }

  Handle second, third;
  ASSERT_EQ(Services().Open("U.DAT", 0x42, &h), kOk);
  ASSERT_EQ(Services().Open("U.DAT", 0x42, &second), kOk);
  ASSERT_EQ(Services().Open("U.DAT", 0x42, &third), kOk);
  EXPECT_EQ(Services().LockRegionShared(h, 0, 1), kOk);
  EXPECT_EQ(Services().LockRegionShared(second, 0, 1), kOk);
  EXPECT_EQ(Services().LockRegion(third, 0, 1), kLockViolation);
  DosServices::RegionLock found = DosServices::RegionLock::kNoLock;
  ASSERT_EQ(Services().TestRegion(third, 0, 1, &found), kOk);
  EXPECT_EQ(found, DosServices::RegionLock::kLockWithin);
  EXPECT_EQ(Services().UnlockRegion(h, 0, 1), kOk);
  EXPECT_EQ(Services().UnlockRegion(second, 0, 1), kOk);
  EXPECT_EQ(Services().LockRegion(third, 0, 1), kOk);
  EXPECT_EQ(Services().LockRegionShared(h, 0, 1), kLockViolation);
  for (Handle x : {h, second, third}) EXPECT_EQ(Services().Close(x), kOk);
}

TEST_F(HostDosTest, FindFirstMasksAndWildcards) {
  PutFile("QUORLEX.EXE", "12345");
  PutFile("quorlex.sav", "");
  PutFile("README", "");
  PutFile("RO.TXT", "", 0444);
  PutFile(".hidden", "");
  ASSERT_EQ(mkdir("DIRX", 0755), 0);
  ASSERT_EQ(mkdir("DIRX/SUB", 0755), 0);
  PutFile("DIRX/In.Dat", "");
  struct Case {
    const char* pattern;
    uint8_t mask;
    uint16_t want;
    const char* name;
  } cases[] = {
      {"QUORLEX.EXE", 0, kOk, "QUORLEX.EXE"},
      {"quorlex.exe", 0x3F, kOk, "QUORLEX.EXE"},
      {"*.SAV", 0, kOk, "quorlex.sav"},
      {"QUORLEX.*", 0, kOk, "QUORLEX.EXE"},
      {"QUORL?X.S?V", 0, kOk, "quorlex.sav"},
      {"README.*", 0, kOk, "README"},
      {"READ????.???", 0, kOk, "README"},
      {"R*", 0, kOk, "README"},
      {"*.TXT", 0, kOk, "RO.TXT"},
      {"*.BAK", 0x3F, kNoMoreFiles, ""},
      {"NOPE.DAT", 0x3F, kFileNotFound, ""},
      {"DIRX", 0, kFileNotFound, ""},
      {"DIRX", kAttrDirectory, kOk, "DIRX"},
      {"D*", 0, kNoMoreFiles, ""},
      {"D*", kAttrDirectory, kOk, "DIRX"},
      {".h*", 0, kNoMoreFiles, ""},
      {".h*", kAttrHidden, kOk, ".hidden"},
      {"DIRX\\*.*", 0, kOk, "In.Dat"},
      {"DIRX/*.*", kAttrDirectory, kOk, "In.Dat"},
      {"dirx\\*.*", 0x3F, kPathNotFound, ""},
      {"DIRX\\S*", kAttrDirectory, kOk, "SUB"},
      {"NODIR\\*.*", 0x3F, kPathNotFound, ""},
      {"C:*.*", 0x3F, kInvalidDrive, ""},
  };
  for (const Case& c : cases) {
    FindData f;
    EXPECT_EQ(Services().FindFirst(c.pattern, c.mask, &f), c.want) << c.pattern;
    if (c.want == kOk) {
      EXPECT_EQ(f.name, c.name) << c.pattern;
    }
  }
  FindData f;
  ASSERT_EQ(Services().FindFirst("QUORLEX.EXE", 0x3F, &f), kOk);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.attr, kAttrArchive);
  ASSERT_EQ(Services().FindFirst("RO.TXT", 0, &f), kOk);
  EXPECT_EQ(f.attr, kAttrArchive | kAttrReadOnly);
}

// FindAll gives every match FindFirst would choose from, in byte order,
// and no match as an empty list.
TEST_F(HostDosTest, FindAllListsEveryMatchInByteOrder) {
  PutFile("b.dat", "12");
  PutFile("A.DAT", "");
  PutFile("C.TXT", "");
  PutFile(".h.dat", "");
  ASSERT_EQ(mkdir("D.DAT", 0755), 0);
  struct Case {
    const char* pattern;
    uint8_t mask;
    uint16_t want;
    std::vector<std::string> names;
  } cases[] = {
      {"*.DAT", 0, kOk, {"A.DAT", "b.dat"}},
      {"*.DAT",
       kAttrDirectory | kAttrHidden,
       kOk,
       {".h.dat", "A.DAT", "D.DAT", "b.dat"}},
      {"B.DAT", 0, kOk, {"b.dat"}},
      {"*.BAK", 0x3F, kOk, {}},
      {"NOPE.DAT", 0x3F, kOk, {}},
      {"NODIR\\*.*", 0x3F, kPathNotFound, {}},
  };
  for (const Case& c : cases) {
    std::vector<FindData> found(1);
    EXPECT_EQ(Services().FindAll(c.pattern, c.mask, &found), c.want)
        << c.pattern;
    std::vector<std::string> names;
    for (const FindData& f : found) names.push_back(f.name);
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  std::vector<FindData> found;
  ASSERT_EQ(Services().FindAll("B.*", 0, &found), kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 2u);
}

TEST(DosPatternTest, Matches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"*.*", "ANY", true},
      {"*.*", "A.B", true},
      {"*", "A.B", true},
      {"A?C", "abc", true},
      {"A?C", "AC", false},
      {"AB??", "AB", true},
      {"AB??.TXT", "AB.TXT", true},
      {"AB??.TXT", "ABCDE.TXT", false},
      {"*.EXE", "QUORLEX.EXE", true},
      {"*.EXE", "QUORLEX.EX", false},
      {"Q*X.E*", "QUORLEX.EXE", true},
      {"NAME.*", "NAME", true},
      {"NAME.*", "NAMES", false},
      {"\x84*", "\x84x", true},
      {"\x84*", "\x8Ex", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.want)
        << c.pattern << " " << c.name;
  }
  // Many stars against a long name stay fast (no backtracking blow-up).
  EXPECT_FALSE(
      MatchDosPattern(std::string(40, '*') + "B" + std::string(38, '*'),
                      std::string(255, 'A')));
}

TEST_F(HostDosTest, HandleLimitGives4AndHandlesComeBack) {
  PutFile("A.DAT", "a");
  std::vector<Handle> handles;
  uint16_t e = kOk;
  // The bound of 1000 ends the loop even if no limit is ever reported; the check on the code after
  // it then fails.
  while (handles.size() < 1000) {
    Handle h;
    // 40h is read access with deny none, which lets the same file be opened over and over. Only
    // the number of handles can stop the loop.
    e = Services().Open("A.DAT", 0x40, &h);
    if (e != kOk) break;
    handles.push_back(h);
  }
  EXPECT_EQ(e, kTooManyOpenFiles);
  // A DOS program has 20 handles by default, and the 5 standard ones leave 15 for files.
  EXPECT_GE(handles.size(), 15u);
  for (Handle h : handles) EXPECT_EQ(Services().Close(h), kOk);
  Handle h;
  ASSERT_EQ(Services().Open("A.DAT", 0x40, &h), kOk);
  // With everything closed again the table must be back in its starting state. A handle leaked
  // here or by an earlier test would give another number.
  EXPECT_EQ(h, 5) << "the lowest free handle";
  EXPECT_EQ(Services().Close(h), kOk);
}

TEST(HostSystemTest, VersionCaseMapEnvironment) {
  const uint16_t v = Services().Version();
  // DOS returns the major version in the low byte and the minor in the high byte, so 6.22 is
  // 1606h.
  EXPECT_EQ(v & 0xFF, 6);
  EXPECT_EQ(v >> 8, 22);

  // Each pair is the byte passed in and the byte MapCase must return. Pairs with two equal values
  // are bytes that have to come back unchanged.
  const uint8_t kMap[][2] = {
      {0x81, 0x9A}, {0x82, 0x45}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45},
      {0x83, 0x41}, {0x85, 0x41}, {0xA0, 0x41}, {0x84, 0x8E}, {0x86, 0x8F},
      {0x87, 0x80}, {0x8B, 0x49}, {0x8C, 0x49}, {0x8D, 0x49}, {0xA1, 0x49},
      {0x91, 0x92}, {0x93, 0x4F}, {0x95, 0x4F}, {0xA2, 0x4F}, {0x94, 0x99},
      {0x96, 0x55}, {0x97, 0x55}, {0xA3, 0x55}, {0x98, 0x59}, {0xA4, 0xA5},
      {0x80, 0x80}, {0x8E, 0x8E}, {0x9A, 0x9A}, {0xA5, 0xA5}, {0xA6, 0xA6},
      {0xE1, 0xE1}, {0xFF, 0xFF},
  };
  for (const auto& m : kMap) {
    uint8_t upper = 0;
    ASSERT_TRUE(Services().MapCase(m[0], &upper));
    EXPECT_EQ(upper, m[1]) << std::hex << int{m[0]};
  }

  // The value contains an equals sign itself, so the entry must be copied whole and not split at
  // the last one.
  ASSERT_EQ(setenv("RENVOLA_TEST_VAR", "a=b", 1), 0);
  std::string block;
  ASSERT_TRUE(Services().EnvironmentBlock(&block));
  ASSERT_GE(block.size(), 2u);
  // Each entry ends in a NUL and the block ends in one more, so the last two bytes are both NUL.
  EXPECT_EQ(block.substr(block.size() - 2), std::string("\0\0", 2));
  // The NULs on both sides make this match a complete entry and not part of a longer one. The
  // length of 22 is given because a plain literal would end at its first byte.
  EXPECT_NE(block.find(std::string("\0RENVOLA_TEST_VAR=a=b\0", 22)),
            std::string::npos);
  size_t entries = 0;
  for (char** e = environ; *e != nullptr; ++e) ++entries;
  size_t nuls = 0;
  for (char c : block) nuls += c == '\0';
  // One NUL for each variable plus the closing one. A higher count would mean a stray NUL, a lower
  // one a dropped variable.
  EXPECT_EQ(nuls, entries + 1);
  unsetenv("RENVOLA_TEST_VAR");
}

// The clock is read before and after the call. If a minute, day or year turns over in between, the
// result may match either reading, so each field is accepted if it equals one of them.
TEST(HostSystemTest, NowIsTheLocalClock) {
  const time_t before = time(nullptr);
  const DateTime now = Services().Now();
  const time_t after = time(nullptr);
  struct tm a, b;
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  EXPECT_TRUE(now.year == a.tm_year + 1900 || now.year == b.tm_year + 1900);
  EXPECT_TRUE(now.day_of_week == a.tm_wday || now.day_of_week == b.tm_wday);
  EXPECT_TRUE(now.minute == a.tm_min || now.minute == b.tm_min);
  EXPECT_LT(now.hundredths, 100);
  EXPECT_LE(now.second, 59);
}

// Inspect looks at the entry itself: a link is a link, a FIFO is not
// opened (the call would hang), and the spellings of one DOS name are
// counted.
TEST_F(HostDosTest, InspectDescribesTheEntryWithoutOpeningIt) {
  PutFile("DATA.DAT", "four");
  ASSERT_EQ(link("DATA.DAT", "HARD.DAT"), 0);
  ASSERT_EQ(symlink("DATA.DAT", "SOFT.DAT"), 0);
  ASSERT_EQ(symlink("/dev/null", "NULL.DAT"), 0);
  ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  PutFile("twice.dat", "a");
  PutFile("TWICE.DAT", "b");
  PutFile("lower.dat", "", 0444);
  // links is the host's link count: 2 for the hard-linked pair, and 2 for SUB because its own dot
  // entry counts too. spellings is the number of entries that differ only in case, and stored is
  // the name as it stands in the folder. Twice.Dat matches neither entry exactly and resolves to
  // TWICE.DAT, the first in byte order.
  struct Case {
    const char* name;
    uint16_t code;
    EntryKind kind;
    uint32_t links;
    uint32_t spellings;
    const char* stored;
  } cases[] = {
      {"DATA.DAT", kOk, EntryKind::kRegular, 2, 1, "DATA.DAT"},
      {"hard.dat", kOk, EntryKind::kRegular, 2, 1, "HARD.DAT"},
      {"SOFT.DAT", kOk, EntryKind::kSymbolicLink, 1, 1, "SOFT.DAT"},
      {"NULL.DAT", kOk, EntryKind::kSymbolicLink, 1, 1, "NULL.DAT"},
      {"PIPE.DAT", kOk, EntryKind::kFifo, 1, 1, "PIPE.DAT"},
      {"SUB", kOk, EntryKind::kDirectory, 2, 1, "SUB"},
      {"TWICE.DAT", kOk, EntryKind::kRegular, 1, 2, "TWICE.DAT"},
      {"Twice.Dat", kOk, EntryKind::kRegular, 1, 2, "TWICE.DAT"},
      {"LOWER.DAT", kOk, EntryKind::kRegular, 1, 1, "lower.dat"},
      {"NONE.DAT", kFileNotFound, EntryKind::kMissing, 0, 0, ""},
      {"NODIR\\X.DAT", kPathNotFound, EntryKind::kMissing, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryInfo info;
    EXPECT_EQ(Services().Inspect(c.name, &info), c.code);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.links, c.links);
    EXPECT_EQ(info.name, c.stored);
    uint32_t spellings = 99;
    // A missing name in an existing folder is no error when counting: the answer is kOk with 0
    // spellings. A missing folder stays an error, but the count must still be set to 0 in place of
    // the 99.
    EXPECT_EQ(Services().CountSpellings(c.name, &spellings),
              c.code == kFileNotFound ? kOk : static_cast<DosCode>(c.code));
    EXPECT_EQ(spellings, c.spellings);
  }
  // The same answers for all the names at once: from one listing where
  // they share a folder, name by name where one of them is elsewhere.
  for (bool with_other_folder : {false, true}) {
    SCOPED_TRACE(with_other_folder ? "name by name" : "one listing");
    std::vector<std::string_view> names;
    for (const Case& c : cases) {
      // The row with the missing folder is the last in the table. Leaving it out keeps names[i] in
      // step with cases[i], which the loop below depends on; a new row of that kind must also go
      // at the end.
      if (with_other_folder || c.code != kPathNotFound) names.push_back(c.name);
    }
    std::vector<EntryInfo> infos(names.size());
    std::vector<uint32_t> spellings(names.size(), 99);
    // With the missing folder among the names the whole call returns kPathNotFound, yet the
    // entries for all the other names must still be filled in.
    EXPECT_EQ(Services().InspectWithSpellings(
                  names.data(), static_cast<uint32_t>(names.size()),
                  infos.data(), spellings.data()),
              with_other_folder ? kPathNotFound : kOk);
    for (size_t i = 0; i < names.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(infos[i].kind, c.kind);
      EXPECT_EQ(infos[i].links, c.links);
      EXPECT_EQ(infos[i].name, c.stored);
      EXPECT_EQ(spellings[i], c.spellings);
    }
  }
  EntryInfo data, hard, lower;
  ASSERT_EQ(Services().Inspect("DATA.DAT", &data), kOk);
  ASSERT_EQ(Services().Inspect("HARD.DAT", &hard), kOk);
  ASSERT_EQ(Services().Inspect("LOWER.DAT", &lower), kOk);
  EXPECT_EQ(data.size, 4u);
  EXPECT_FALSE(data.read_only);
  EXPECT_TRUE(lower.read_only);
  // The hard links are one file under two names, so volume and file number agree. The check after
  // it makes sure that a different file does not give the same pair.
  EXPECT_TRUE(data.volume == hard.volume && data.file == hard.file);
  EXPECT_FALSE(data.volume == lower.volume && data.file == lower.file);
}

// While keeping is on, a name missing under its own spelling is looked up
// in the listing InspectWithSpellings made, which this process's own
// creates, renames and erases keep up to date; another process's entries
// are seen from the next listing on, and turning keeping off forgets the
// listing.
TEST_F(HostDosTest, KeptListingFollowsOwnChangesAndListsAnewForOthers) {
  using renvola::testing::FaultHost;
  using renvola::testing::HostCall;
  // The patch run's look at its folder.
  const auto list = [] {
    const std::string_view names[] = {"QUORLEX.EXE", "QUORLEX.PAT",
                                      "QUORLEX.SAV"};
    EntryInfo infos[3];
    uint32_t spellings[3];
    ASSERT_EQ(Services().InspectWithSpellings(names, 3, infos, spellings), kOk);
  };
  const auto created =
      [](DosCode (DosServices::*create)(std::string_view, uint8_t, Handle*),
         const char* name) {
        Handle h = 0;
        const DosCode e = (Services().*create)(name, 0, &h);
        if (e == kOk) {
          EXPECT_EQ(Services().Close(h), kOk);
        }
        return e;
      };
  struct Case {
    const char* what;
    std::vector<const char*> before;  // files there at the listing
    std::function<void()> after;      // what follows the listing
  } cases[] = {
      {"a rename frees its old spelling and makes the new one",
       {"quorlex.exe", "QUORLEX.PAT"},
       [] {
         ASSERT_EQ(Services().Rename("QUORLEX.EXE", "QUORLEX.SAV"), kOk);
         EntryInfo info;
         EXPECT_EQ(Services().Inspect("quorlex.sav", &info), kOk);
         EXPECT_EQ(info.name, "QUORLEX.SAV");
         EXPECT_EQ(Services().Rename("QUORLEX.PAT", "QUORLEX.EXE"), kOk)
             << "the old spelling still seen";
         EXPECT_FALSE(Exists("quorlex.exe"));
         EXPECT_EQ(GetFile("QUORLEX.EXE"), "QUORLEX.PAT");
         EXPECT_EQ(GetFile("QUORLEX.SAV"), "quorlex.exe");
       }},
      {"an erase, then an exclusive create of the name",
       {"quorlex.pat"},
       [&] {
         ASSERT_EQ(Services().Erase("QUORLEX.PAT"), kOk);
         EXPECT_EQ(created(&DosServices::CreateNew, "QUORLEX.PAT"), kOk);
         EntryInfo info;
         EXPECT_EQ(Services().Inspect("quorlex.pat", &info), kOk);
         EXPECT_EQ(info.name, "QUORLEX.PAT");
       }},
      {"a removed entry, then a create of the name",
       {"quorlex.pat"},
       [&] {
         ASSERT_EQ(Services().RemoveEntry("QUORLEX.PAT"), kOk);
         EXPECT_EQ(created(&DosServices::Create, "QUORLEX.PAT"), kOk);
         EXPECT_FALSE(Exists("quorlex.pat"));
         EXPECT_EQ(GetFile("QUORLEX.PAT"), "");
       }},
      {"another process's entry in another spelling waits for the listing",
       {"QUORLEX.EXE"},
       [&] {
         PutFile("quorlex.sav", "theirs");
         EntryInfo info;
         EXPECT_EQ(Services().Inspect("QUORLEX.SAV", &info), kFileNotFound);
         EXPECT_EQ(Services().Inspect("quorlex.sav", &info), kOk)
             << "its own spelling is looked at on the host";
         list();
         EXPECT_EQ(Services().Inspect("QUORLEX.SAV", &info), kOk);
         EXPECT_EQ(info.name, "quorlex.sav");
       }},
      {"another process's entry made right before an exclusive create",
       {"QUORLEX.EXE"},
       [&] {
         FaultHost host;
         renvola::testing::HostFault other;
         other.call = HostCall::kOpen;
         other.before = [] { PutFile("QUORLEX.PAT", "theirs"); };
         host.Add(other);
         EXPECT_EQ(created(&DosServices::CreateNew, "QUORLEX.PAT"),
                   kFileExists);
         EXPECT_EQ(GetFile("QUORLEX.PAT"), "theirs");
       }},
      {"another folder is listed anew",
       {"QUORLEX.EXE"},
       [] {
         ASSERT_EQ(mkdir("SUB", 0755), 0);
         PutFile("SUB/quorlex.exe", "sub");
         EntryInfo info;
         EXPECT_EQ(Services().Inspect("SUB\\QUORLEX.EXE", &info), kOk);
       }},
      {"keeping turned off forgets the listing",
       {"QUORLEX.EXE"},
       [] {
         PutFile("quorlex.sav", "theirs");
         Services().KeepListing(false);
         FaultHost counting;
         EntryInfo info;
         EXPECT_EQ(Services().Inspect("QUORLEX.SAV", &info), kOk);
         EXPECT_EQ(counting.calls(HostCall::kListDirectory), 1u);
         // On again, nothing is kept before the next listing.
         Services().KeepListing(true);
         EXPECT_EQ(Services().Inspect("QUORLEX.PAT", &info), kFileNotFound);
         EXPECT_EQ(counting.calls(HostCall::kListDirectory), 2u);
       }},
  };
  struct KeepingOff {
    ~KeepingOff() { Services().KeepListing(false); }
  } keeping_off;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(renvola::testing::RemoveTree("SUB"));
    for (const char* name : {"QUORLEX.EXE", "QUORLEX.PAT", "QUORLEX.SAV",
                             "quorlex.exe", "quorlex.pat", "quorlex.sav"}) {
      unlink(name);
    }
    for (const char* name : c.before) PutFile(name, name);
    Services().KeepListing(true);
    list();
    {
      // A look-up after the listing makes none of its own.
      FaultHost counting;
      EntryInfo info;
      EXPECT_EQ(Services().Inspect("NONE.DAT", &info), kFileNotFound);
      EXPECT_EQ(counting.calls(HostCall::kListDirectory), 0u);
    }
    c.after();
    Services().KeepListing(false);
  }
}

// RemoveEntry takes the name away and nothing else: what a link names
// keeps its content, a FIFO is never opened.
TEST_F(HostDosTest, RemoveEntryTakesOnlyTheName) {
  PutFile("DATA.DAT", "data");
  // arrange makes the entry just before it is removed, and gone says whether the name must be
  // absent afterwards. The read-only row succeeds here although Erase refuses such a file, while a
  // directory is refused by both.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint16_t code;
    bool gone;
  } cases[] = {
      {"SOFT.DAT", [] { ASSERT_EQ(symlink("DATA.DAT", "SOFT.DAT"), 0); }, kOk,
       true},
      {"DANGLING.DAT", [] { ASSERT_EQ(symlink("NONE", "DANGLING.DAT"), 0); },
       kOk, true},
      {"HARD.DAT", [] { ASSERT_EQ(link("DATA.DAT", "HARD.DAT"), 0); }, kOk,
       true},
      {"PIPE.DAT", [] { ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0); }, kOk, true},
      {"RO.DAT", [] { PutFile("RO.DAT", "ro", 0444); }, kOk, true},
      {"SUB", [] { ASSERT_EQ(mkdir("SUB", 0755), 0); }, kAccessDenied, false},
      {"NONE.DAT", [] {}, kFileNotFound, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(Services().RemoveEntry(c.name), c.code);
    // Exists does not follow links, so for the dangling link this really tests the link's own name
    // and not its absent target.
    EXPECT_EQ(!Exists(c.name), c.gone);
    EXPECT_EQ(GetFile("DATA.DAT"), "data");
  }
}

// A file created under a narrow umask gets another file's permissions; as
// root also its owner and group.
TEST_F(HostDosTest, CopyAccessGivesPermissionsAndOwner) {
  PutFile("FROM.DAT", "x", 04751);
  const bool root = geteuid() == 0;
  // A change of owner clears the set-user-ID bit: the mode goes on after.
  if (root) {
    ASSERT_EQ(chown("FROM.DAT", 65534, 65534), 0);
  }
  // Set again explicitly, also when not root, so that the source has exactly this mode whatever
  // the umask did when the file was created.
  ASSERT_EQ(chmod("FROM.DAT", 04751), 0);
  // Removes all group and other permissions from what is created next. TO.DAT therefore starts out
  // narrower than 0751, and the final mode can only come from CopyAccess.
  const mode_t old_mask = umask(077);
  Handle from = 0, to = 0;
  ASSERT_EQ(Services().Open("FROM.DAT", kAccessRead, &from), kOk);
  ASSERT_EQ(Services().CreateNew("TO.DAT", 0, &to), kOk);
  umask(old_mask);
  EXPECT_EQ(Services().CopyAccess(from, to), kOk);
  EXPECT_EQ(Services().CopyAccess(from, 200), kInvalidHandle);
  EXPECT_EQ(Services().Close(from), kOk);
  EXPECT_EQ(Services().Close(to), kOk);
  struct stat st;
  ASSERT_EQ(stat("TO.DAT", &st), 0);
  // The mask keeps the set-user-ID bit as well as the nine permission bits, so losing it in a
  // change of owner would be noticed.
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// CreateNew never goes through a link at the name, dangling or not.
TEST_F(HostDosTest, CreateNewNeverFollowsALink) {
  PutFile("DATA.DAT", "data");
  ASSERT_EQ(symlink("DATA.DAT", "SOFT.DAT"), 0);
  ASSERT_EQ(symlink("ELSEWHERE.DAT", "DANGLING.DAT"), 0);
  for (const char* name : {"SOFT.DAT", "DANGLING.DAT"}) {
    SCOPED_TRACE(name);
    Handle h = 0;
    // The link itself occupies the name, so a dangling one counts as existing too. Following it
    // would have created ELSEWHERE.DAT, which is checked at the end.
    EXPECT_EQ(Services().CreateNew(name, 0, &h), kFileExists);
  }
  EXPECT_EQ(GetFile("DATA.DAT"), "data");
  EXPECT_FALSE(Exists("ELSEWHERE.DAT"));
}

// While HoldExclusive holds a file, its holder may rename and erase it,
// this layer's opens are refused, and an open by a program outside the
// layer waits until the hold ends (where the host grants the lease). The
// same for the hold TestExclusive takes through a handle already open.
TEST_F(HostDosTest, HoldExclusiveKeepsOthersOutUntilClosed) {
  struct Way {
    const char* what;
    std::function<DosCode(const char*, Handle*)> hold;
  } ways[] = {
      {"HoldExclusive",
       [](const char* name, Handle* h) {
         return Services().HoldExclusive(name, h);
       }},
      {"TestExclusive through a compatibility read handle",
       [](const char* name, Handle* h) {
         if (DosCode e = Services().Open(name, kAccessRead, h)) return e;
         const DosCode e = Services().TestExclusive(*h, /*hold=*/true, nullptr);
         if (e != kOk) (void)Services().Close(*h);
         return e;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    unlink("OPENED");
    PutFile("HELD.DAT", "held");
    Handle hold = 0;
    ASSERT_EQ(way.hold("HELD.DAT", &hold), kOk);
    Handle other = 0;
    EXPECT_EQ(Services().Open("HELD.DAT", kAccessRead | kShareDenyNone, &other),
              kAccessDenied);
    // This layer in another process.
    const pid_t layer = fork();
    if (layer == 0) {
      Handle h = 0;
      _exit(Services().Open("HELD.DAT", kAccessRead | kShareDenyNone, &h));
    }
    int status = 0;
    ASSERT_EQ(waitpid(layer, &status, 0), layer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kAccessDenied)
        << "another process's open: " << WEXITSTATUS(status);

    // An outside program: a shell that opens the file and notes the time.
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", "exec 3<HELD.DAT && date +%s%N >OPENED",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    struct timespec wait = {0, 300 * 1000 * 1000};
    nanosleep(&wait, nullptr);
    const bool waited = !Exists("OPENED");
    EXPECT_EQ(Services().Rename("HELD.DAT", "MOVED.DAT"), kOk);
    EXPECT_EQ(Services().Close(hold), kOk);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (geteuid() == 0) {
      EXPECT_TRUE(waited) << "the outside open went ahead during the hold";
    }
    // The close ended the hold.
    ASSERT_EQ(
        Services().Open("MOVED.DAT", kAccessRead | kShareDenyNone, &other),
        kOk);
    EXPECT_EQ(Services().Close(other), kOk);

    ASSERT_EQ(way.hold("MOVED.DAT", &hold), kOk);
    EXPECT_EQ(Services().Erase("MOVED.DAT"), kOk);
    EXPECT_EQ(Services().Close(hold), kOk);
    EXPECT_FALSE(Exists("MOVED.DAT"));
  }
}

// Links owned by other users need root to make; under CI that is no
// reason to skip.
bool NeedsRoot() {
  if (geteuid() == 0) return true;
  const char* ci = std::getenv("CI");
  EXPECT_FALSE(ci != nullptr && std::string(ci) == "true")
      << "needs root under CI";
  return false;
}

// Runs body in a child process with the user and group ids of nobody;
// returns whether every check there held.
bool AsNobody(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The group ids go first: once the user ids are given up, the process no longer has the right
    // to change its groups.
    if (setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(2);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A symbolic link at a name opened for writing is followed only when its
// owner is the user running or root; reading follows any link.
TEST_F(HostDosTest, WritesFollowOnlyLinksOfTheUserOrRoot) {
  if (!NeedsRoot()) GTEST_SKIP() << "links of other users need root to make";
  ASSERT_EQ(chmod(".", 0777), 0);
  PutFile("OUTSIDE.DAT", "keep", 0666);
  ASSERT_EQ(chown("OUTSIDE.DAT", 65534, 65534), 0);
  struct Link {
    const char* name;
    const char* to;
    uid_t owner;
  } links[] = {{"NOBODY.DAT", "OUTSIDE.DAT", 65534},
               {"ROOT.DAT", "OUTSIDE.DAT", 0},
               {"CHAIN.DAT", "NOBODY.DAT", 0},
               {"OTHER.DAT", "OUTSIDE.DAT", 4242},
               {"DANGLING.DAT", "NOWHERE.DAT", 65534}};
  for (const Link& l : links) {
    ASSERT_EQ(symlink(l.to, l.name), 0);
    ASSERT_EQ(lchown(l.name, l.owner, -1), 0);
  }
  struct Case {
    const char* name;
    DosCode as_root;
    DosCode as_nobody;
  } cases[] = {
      {"NOBODY.DAT", kAccessDenied, kOk},
      {"ROOT.DAT", kOk, kOk},
      {"CHAIN.DAT", kAccessDenied, kOk},
      {"OTHER.DAT", kAccessDenied, kAccessDenied},
  };
  auto writes = [](const char* name) {
    Handle h = 0;
    DosCode e = Services().Open(name, kAccessReadWrite | kShareDenyNone, &h);
    if (e == kOk) (void)Services().Close(h);
    DosCode w = Services().Open(name, kAccessWrite, &h);
    if (w == kOk) (void)Services().Close(h);
    DosCode c = Services().Create(name, 0, &h);
    if (c == kOk) (void)Services().Close(h);
    return e == w && w == c ? e : kGeneralFailure;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writes(c.name), c.as_root);
    EXPECT_TRUE(AsNobody([&] { return writes(c.name) == c.as_nobody; }));
    Handle h = 0;
    ASSERT_EQ(Services().Open(c.name, kAccessRead, &h), kOk);
    EXPECT_EQ(Services().Close(h), kOk);
  }
  // A dangling link is never created through, whoever owns it.
  Handle h = 0;
  EXPECT_EQ(Services().Create("DANGLING.DAT", 0, &h), kAccessDenied);
  EXPECT_TRUE(AsNobody([&] {
    return Services().Create("DANGLING.DAT", 0, &h) == kAccessDenied;
  }));
  EntryInfo info;
  ASSERT_EQ(Services().Inspect("NOBODY.DAT", &info), kOk);
  EXPECT_FALSE(info.owned_by_user_or_root);
  ASSERT_EQ(Services().Inspect("ROOT.DAT", &info), kOk);
  EXPECT_TRUE(info.owned_by_user_or_root);
  EXPECT_FALSE(Exists("NOWHERE.DAT"));
}

// The host as others are to this layer: one that enforces sharing itself
// (Windows), one that cannot look past a handle's own locks, or one that
// sees no other open but through this layer's sharing locks (a network
// filesystem, where a program on another machine has the file open: no
// lease, and the scan of open files sees only this machine's).
class OtherHost : public host::FileSystemWrapper {
 public:
  enum Kind { kThisOne, kNativeSharing, kNoLookPastOwnLocks, kRemoteOpens };
  explicit OtherHost(Kind kind)
      : FileSystemWrapper(host::CurrentFileSystem()), kind_(kind) {
    host::SetCurrentFileSystem(this);
  }
  ~OtherHost() override { host::SetCurrentFileSystem(target()); }
  OtherHost(const OtherHost&) = delete;
  OtherHost& operator=(const OtherHost&) = delete;

  bool NativeSharing() const override {
    return kind_ == kNativeSharing || FileSystemWrapper::NativeSharing();
  }
  bool ProbesPastOwnLocks() const override {
    return kind_ != kNoLookPastOwnLocks &&
           FileSystemWrapper::ProbesPastOwnLocks();
  }
  host::HostError TryExclusiveUse(host::FileHandle file, bool keep,
                                  bool* kept) override {
    if (kind_ != kRemoteOpens) {
      return FileSystemWrapper::TryExclusiveUse(file, keep, kept);
    }
    *kept = false;
    return host::HostError::kNotSupported;
  }
  host::HostError ScanForOtherOpens(host::FileHandle file,
                                    bool* open_elsewhere) override {
    if (kind_ != kRemoteOpens) {
      return FileSystemWrapper::ScanForOtherOpens(file, open_elsewhere);
    }
    *open_elsewhere = false;
    return host::HostError::kOk;
  }

 private:
  Kind kind_;
};

// TestExclusive makes HoldExclusive's look through a handle already open
// (here one for reading in compatibility mode): 5 for any other open of
// the file, of this process or another, seen by the host or only by this
// layer's sharing; 5 for a read-only file; 1 where the host cannot make
// the look through the handle. The look alone keeps nothing.
TEST_F(HostDosTest, TestExclusiveLooksThroughTheOpenHandle) {
  struct Others {
    Handle own = 0;
    std::unique_ptr<Holder> process;
    ~Others() {
      if (own != 0) {
        EXPECT_EQ(Services().Close(own), kOk);
      }
    }
  };
  const auto own_handle = [](Others& o) {
    ASSERT_EQ(Services().Open("T.DAT", kAccessRead, &o.own), kOk);
  };
  const auto plain_program = [](Others& o) {
    o.process = std::make_unique<Holder>(
        [] { return open("T.DAT", O_RDONLY) >= 0 ? kOk : kFileNotFound; });
    ASSERT_EQ(o.process->result(), kOk);
  };
  const auto layer_process = [](Others& o) {
    o.process = std::make_unique<Holder>([] {
      Handle h = 0;
      return Services().Open("T.DAT", kAccessRead, &h);
    });
    ASSERT_EQ(o.process->result(), kOk);
  };
  const auto nothing = [](Others&) {};
  struct Case {
    const char* what;
    mode_t mode;  // of the file when opened
    std::function<void(Others&)> arrange;
    OtherHost::Kind host;
    DosCode want;
  } cases[] = {
      {"no other open", 0644, nothing, OtherHost::kThisOne, kOk},
      {"another handle of this process", 0644, own_handle, OtherHost::kThisOne,
       kAccessDenied},
      {"a plain program's open in another process", 0644, plain_program,
       OtherHost::kThisOne, kAccessDenied},
      {"this layer's open in another process", 0644, layer_process,
       OtherHost::kThisOne, kAccessDenied},
      {"no other open, the host seeing none but by sharing", 0644, nothing,
       OtherHost::kRemoteOpens, kOk},
      {"another machine's open, seen only by its sharing", 0644, layer_process,
       OtherHost::kRemoteOpens, kAccessDenied},
      {"a read-only file", 0444, nothing, OtherHost::kThisOne, kAccessDenied},
      {"made read-only after the open", 0644,
       [](Others&) { ASSERT_EQ(chmod("T.DAT", 0444), 0); }, OtherHost::kThisOne,
       kAccessDenied},
      {"a host that enforces sharing itself", 0644, nothing,
       OtherHost::kNativeSharing, kInvalidFunction},
      {"a host that cannot look past a handle's own locks", 0644, nothing,
       OtherHost::kNoLookPastOwnLocks, kInvalidFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink("T.DAT");
    PutFile("T.DAT", "data", c.mode);
    Handle h = 0;
    ASSERT_EQ(Services().Open("T.DAT", kAccessRead, &h), kOk);
    {
      Others others;
      c.arrange(others);
      OtherHost host(c.host);
      EXPECT_EQ(Services().TestExclusive(h, /*hold=*/false, nullptr), c.want);
    }
    if (c.want == kOk) {
      // Neither a lease nor a deny-all share was kept.
      Handle again = 0;
      EXPECT_EQ(Services().Open("T.DAT", kAccessRead, &again), kOk);
      if (again != 0) {
        EXPECT_EQ(Services().Close(again), kOk);
      }
    }
    EXPECT_EQ(Services().Close(h), kOk);
    EXPECT_EQ(GetFile("T.DAT"), "data");
  }

  // A file the user may open only for reading is no more held than
  // HoldExclusive could hold it.
  if (!NeedsRoot()) {
    GTEST_SKIP() << "a file the user may not write needs root to make";
  }
  ASSERT_EQ(chmod(".", 0777), 0);
  PutFile("ROOTS.DAT", "data", 0644);
  EXPECT_TRUE(AsNobody([] {
    Handle h = 0;
    if (Services().Open("ROOTS.DAT", kAccessRead, &h) != kOk) return false;
    const DosCode look = Services().TestExclusive(h, /*hold=*/false, nullptr);
    const DosCode hold = Services().TestExclusive(h, /*hold=*/true, nullptr);
    Handle held = 0;
    return look == kAccessDenied && hold == kAccessDenied &&
           Services().HoldExclusive("ROOTS.DAT", &held) == kAccessDenied &&
           Services().Close(h) == kOk;
  }));
}

// A handle opened with kInheritedByChildren has a read-only descriptor
// whose locks are shared, and it lives on in a child after the parent's
// close: the child's copy keeps the lock.
TEST_F(HostDosTest, InheritedHandleKeepsItsLockInAChild) {
  PutFile("NODES.DAT", "nodes");
  Handle inherited = 0, other = 0;
  ASSERT_EQ(Services().Open("NODES.DAT",
                            kAccessRead | kShareDenyNone | kInheritedByChildren,
                            &inherited),
            kOk);
  ASSERT_EQ(
      Services().Open("NODES.DAT", kAccessReadWrite | kShareDenyNone, &other),
      kOk);
  uint32_t done = 0;
  EXPECT_EQ(Services().Write(inherited, "x", 1, &done), kAccessDenied);
  ASSERT_EQ(Services().LockRegion(inherited, 4096, 1), kOk);
  auto seen = [&] {
    DosServices::RegionLock found = DosServices::RegionLock::kNoLock;
    EXPECT_EQ(Services().TestRegion(other, 4096, 1, &found), kOk);
    return found;
  };
  EXPECT_EQ(seen(), DosServices::RegionLock::kLockWithin);
  EXPECT_EQ(Services().LockRegion(other, 4096, 1), kLockViolation);
  // Shared: another shared lock is granted (and let go again).
  EXPECT_EQ(Services().LockRegionShared(other, 4096, 1), kOk);
  EXPECT_EQ(Services().UnlockRegion(other, 4096, 1), kOk);
  EntryInfo a, b;
  ASSERT_EQ(Services().InspectOpen(inherited, &a), kOk);
  ASSERT_EQ(Services().InspectOpen(other, &b), kOk);
  EXPECT_TRUE(a.volume == b.volume && a.file == b.file);

  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(Services().Close(inherited), kOk);
  EXPECT_EQ(seen(), DosServices::RegionLock::kLockWithin)
      << "the child's copy keeps the lock";
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(seen(), DosServices::RegionLock::kNoLock);
  EXPECT_EQ(Services().Close(other), kOk);

  // A handle without the bit is not handed on.
  ASSERT_EQ(
      Services().Open("NODES.DAT", kAccessRead | kShareDenyNone, &inherited),
      kOk);
  ASSERT_EQ(Services().LockRegion(inherited, 4096, 1), kOk);
  const pid_t plain = fork();
  if (plain == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(Services().Close(inherited), kOk);
  ASSERT_EQ(Services().Open("NODES.DAT", kAccessRead | kShareDenyNone, &other),
            kOk);
  // The child has exec'd (its descriptors closed) once it sleeps; a lock
  // still seen here would be the child's.
  for (int i = 0; i < 100 && seen() != DosServices::RegionLock::kNoLock; ++i) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(seen(), DosServices::RegionLock::kNoLock);
  kill(plain, SIGKILL);
  ASSERT_EQ(waitpid(plain, &status, 0), plain);
  EXPECT_EQ(Services().Close(other), kOk);
}

// The standard streams that are closed get the null device, so the next
// file opened does not take their numbers.
TEST(HostStreamsTest, ClosedStandardStreamsGetTheNullDevice) {
  // Closing standard streams in the test process would cut off its own output, so it is done in a
  // child.
  const pid_t pid = fork();
  if (pid == 0) {
    close(0);
    close(2);
    const uint8_t closed = host::DefaultMachine()->OpenClosedStandardStreams();
    const uint8_t again = host::DefaultMachine()->OpenClosedStandardStreams();
    const int fd = open("/dev/null", O_RDONLY);
    // The result has one bit for each stream that was closed: bit 0 for descriptor 0 and bit 2 for
    // descriptor 2 give 1 + 4 = 5. The second call finds all three open and returns 0, and the
    // next file opened gets a number above 2.
    const bool ok = closed == 5 && again == 0 && fd > 2 &&
                    fcntl(0, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace renvola::dos

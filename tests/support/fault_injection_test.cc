/*
 * Checks the fault-injecting DOS wrapper by running one fixed script of file calls through it and
 * comparing the counts, the result and the files left behind. Because the script's counted calls
 * come in a known order, a call number k names one particular service. The crash and environment
 * cases run in a forked child, which may exit or change its environment without touching the test
 * process. The parent then judges the child by its exit status and by its files.
 */
#include "tests/support/fault_injection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "tests/support/scratch_dir.h"

namespace renvola::dos {
namespace {

using renvola::testing::ScratchDir;

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

std::string GetFile(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY);
  // A missing file gives a marker, not "", so tests can tell a file that was never made from an
  // empty one.
  if (fd < 0) return "<missing>";
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fd);
  return text;
}

// Five counted calls: Create, Write, Close, GetAttributes, Erase, with
// system calls in between that are not counted. Returns the first failure.
uint16_t Script(DosServices& dos) {
  Handle h;
  if (DosCode e = dos.Create("F.DAT", 0, &h)) return e;
  (void)dos.Version();
  (void)dos.Now();
  uint32_t done;
  if (DosCode e = dos.Write(h, "abc", 3, &done)) return e;
  if (DosCode e = dos.Close(h)) return e;
  uint8_t attr;
  if (DosCode e = dos.GetAttributes("F.DAT", &attr)) return e;
  return dos.Erase("F.DAT");
}

// gtest builds a new fixture object for each test, so counts, mode and restrictions start afresh
// every time.
class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  ScratchDir scratch_;
  FaultInjectionDos faults_{HostDos()};
};

TEST_F(FaultInjectionTest, CountsFileServicesOnly) {
  EXPECT_EQ(Script(faults_), kOk);
  EXPECT_EQ(faults_.calls(), 5u);
  EXPECT_EQ(faults_.failures(), 0u);
  EXPECT_EQ(faults_.calls_of(FileService::kWrite), 1u);
  EXPECT_EQ(faults_.calls_of(FileService::kRead), 0u);
  faults_.CountOnly();
  EXPECT_EQ(faults_.calls(), 0u) << "a new mode starts a new count";
}

TEST_F(FaultInjectionTest, FailsTheKthCallWithoutPerformingIt) {
  // k = 5 is the Erase: the file must still be there afterwards.
  faults_.FailAt(5, kAccessDenied);
  // Erase is the script's last call, so its code can come back only if the four calls before it
  // succeeded.
  EXPECT_EQ(Script(faults_), kAccessDenied);
  EXPECT_EQ(GetFile("F.DAT"), "abc");
  EXPECT_EQ(faults_.failures(), 1u);
  // Once: the next call goes through.
  EXPECT_EQ(faults_.Erase("F.DAT"), kOk);

  // k = 2 is the Write: nothing written, 0 bytes reported.
  faults_.FailAt(2, kWriteFault);
  Handle h;
  ASSERT_EQ(faults_.Create("F.DAT", 0, &h), kOk);
  // Preset to a value the call would not produce, so the 0 checked below must have been stored by
  // the failing Write.
  uint32_t done = 99;
  EXPECT_EQ(faults_.Write(h, "abc", 3, &done), kWriteFault);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(faults_.Close(h), kOk);
  EXPECT_EQ(GetFile("F.DAT"), "");
}

TEST_F(FaultInjectionTest, FailsPersistentlyFromK) {
  // Create and Write are calls 1 and 2 and succeed. Close, Erase and the second Close are calls 3,
  // 4 and 5 and fail, which makes the 3 failures.
  faults_.FailAt(3, kGeneralFailure, FaultInjectionDos::Mode::kFailFrom);
  Handle h;
  ASSERT_EQ(faults_.Create("F.DAT", 0, &h), kOk);
  uint32_t done;
  ASSERT_EQ(faults_.Write(h, "x", 1, &done), kOk);
  EXPECT_EQ(faults_.Close(h), kGeneralFailure);
  EXPECT_EQ(faults_.Erase("F.DAT"), kGeneralFailure);
  EXPECT_EQ(faults_.Close(h), kGeneralFailure);
  EXPECT_EQ(faults_.failures(), 3u);
  // The handle the failed Close left open is still the host's to close.
  EXPECT_EQ(HostDos()->Close(h), kOk);
}

TEST_F(FaultInjectionTest, CrashEndsTheProcessBeforeTheCall) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A buffered write that a crash must not flush.
    FILE* f = std::fopen("BUFFER.TXT", "w");
    std::fputs("unflushed", f);
    faults_.CrashAt(3, 77);
    (void)Script(faults_);  // the Close is call 3
    // Reached only if the crash did not happen; status 0 then fails the check for 77 in the
    // parent.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77);
  EXPECT_EQ(GetFile("F.DAT"), "abc") << "calls 1 and 2 were performed";
  // The empty string shows that fopen created the file but its buffered text never reached it.
  EXPECT_EQ(GetFile("BUFFER.TXT"), "") << "no exit code ran";
}

TEST_F(FaultInjectionTest, RestrictedToNamedServices) {
  // One unknown name rejects the whole list, even though Open is a real service.
  EXPECT_FALSE(faults_.RestrictTo("Open,Nonsense"));
  ASSERT_TRUE(faults_.RestrictTo("Erase, GetAttributes"));
  // With the restriction, GetAttributes is counted call 1 and Erase is 2; Create, Write and Close
  // pass through uncounted.
  faults_.FailAt(2, kAccessDenied);
  EXPECT_EQ(Script(faults_), kAccessDenied) << "the Erase is the 2nd counted";
  EXPECT_EQ(faults_.calls(), 2u);
  EXPECT_TRUE(Exists("F.DAT"));
  ASSERT_TRUE(faults_.RestrictTo(""));
  faults_.CountOnly();
  EXPECT_EQ(Script(faults_), kOk) << "an empty list counts everything";
  EXPECT_EQ(faults_.calls(), 5u);
}

// Runs InstallFaultInjectionFromEnvironment in a child with the given
// settings, then the script; returns the child's exit status, which is the
// script's result, or the crash status.
int RunWithEnvironment(
    const std::vector<std::pair<const char*, const char*>>& settings,
    bool expect_installed = true) {
  // The wrapper stays installed until its process ends, so each setting gets a child of its own.
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : settings) setenv(name, value, 1);
    FaultInjectionDos* installed = InstallFaultInjectionFromEnvironment();
    // Statuses 200 and 201 mark a wrong installation, apart from the script results the tests
    // expect.
    if ((installed != nullptr) != expect_installed) _exit(200);
    if (installed != nullptr && &Dos() != installed) _exit(201);
    _exit(Script(Dos()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FaultInjectionTest, InstalledFromTheEnvironment) {
  // Both are cleared first, as the shell running the tests might have set them.
  unsetenv("RENVOLA_FAULT_MODE");
  unsetenv("RENVOLA_FAULT_AT");
  EXPECT_EQ(InstallFaultInjectionFromEnvironment(), nullptr) << "inert";
  EXPECT_EQ(&Dos(), HostDos());

  EXPECT_EQ(RunWithEnvironment({{"RENVOLA_FAULT_MODE", "count"},
                                {"RENVOLA_FAULT_COUNT_FILE", "COUNT"}}),
            kOk);
  EXPECT_EQ(GetFile("COUNT"), "0000000005\n");

  // No mode is given, so the default applies: call 4, GetAttributes, fails with code 30, which
  // becomes the exit status.
  EXPECT_EQ(RunWithEnvironment(
                {{"RENVOLA_FAULT_AT", "4"}, {"RENVOLA_FAULT_CODE", "30"}}),
            30);
  EXPECT_EQ(RunWithEnvironment({{"RENVOLA_FAULT_MODE", "crash"},
                                {"RENVOLA_FAULT_AT", "2"},
                                {"RENVOLA_FAULT_COUNT_FILE", "COUNT"}}),
            99);
  EXPECT_EQ(GetFile("COUNT"), "0000000002\n") << "written before the crash";
  // Only Erase is counted, so it is call 1 although it runs fifth; the code is the default one.
  EXPECT_EQ(RunWithEnvironment({{"RENVOLA_FAULT_MODE", "fail-from"},
                                {"RENVOLA_FAULT_AT", "1"},
                                {"RENVOLA_FAULT_ONLY", "Erase"}}),
            kAccessDenied);

  // Settings it cannot use leave the services alone.
  for (const char* at : {"0", "x", "-1", ""}) {
    // The expected kOk also shows that the script ran to its end on the services left in place.
    EXPECT_EQ(RunWithEnvironment({{"RENVOLA_FAULT_AT", at}}, false), kOk) << at;
  }
  EXPECT_EQ(RunWithEnvironment({{"RENVOLA_FAULT_MODE", "sometimes"},
                                {"RENVOLA_FAULT_AT", "1"}},
                               false),
            kOk);
  EXPECT_EQ(RunWithEnvironment({{"RENVOLA_FAULT_MODE", "count"},
                                {"RENVOLA_FAULT_ONLY", "Opne"}},
                               false),
            kOk);
}

}  // namespace
}  // namespace renvola::dos

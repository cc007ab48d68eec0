// The Windows host against the real Windows calls (run under wine on
// Linux), where it does what only Windows does: share modes between opens,
// children and their exit codes, local time. What every file system
// promises is file_system_contract_test.cc.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/file_system.h"
#include "platform/host/machine.h"

namespace renvola::host {
namespace {

// Each test gets an empty scratch folder in the temp directory, made by SetUp and removed by
// TearDown, and drives the real file system and machine objects inside it. The helpers build on
// each other: Make creates a file and closes it, OpenWith holds one open with a chosen access and
// share mode, and Contents reads one back. State passes between steps through open handles and
// files on disk, so the order of opens, closes and renames decides what each check sees.
class WindowsHostTest : public ::testing::Test {
 protected:
  // GetTempPathA returns a path that already ends in a backslash, so none is added here. The
  // process id in the name keeps test processes running at the same time out of each other's
  // folders.
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    dir_ = std::string(temp) + "renvola-host-" +
           std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
  }
  // RemoveDirectoryA removes only an empty folder, so the files go first, and the attributes are
  // reset because DeleteFileA refuses a read-only file. Names a test never made just fail, and the
  // result is ignored. A test that leaves anything other than A, B or C must remove it itself.
  void TearDown() override {
    for (const char* name : {"A", "B", "C"}) {
      SetFileAttributesA(Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(Path(name).c_str());
    }
    RemoveDirectoryA(dir_.c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  // The exclusive create makes this fail if the name already exists. A failed ASSERT here returns
  // from Make only, and the calling test carries on.
  void Make(const std::string& name, const std::string& bytes) {
    FileHandle f;
    OpenRequest create;
    create.access = Access::kWrite;
    create.disposition = Disposition::kCreateExclusive;
    ASSERT_EQ(host_->Open(Path(name), create, &f), HostError::kOk);
    size_t done;
    ASSERT_EQ(host_->Write(f, bytes.data(), bytes.size(), &done),
              HostError::kOk);
    ASSERT_EQ(host_->Close(f), HostError::kOk);
  }
  // One read into a 256-byte buffer, so it suits only short files. The string is built from the
  // count read, not up to a terminating zero.
  std::string Contents(const std::string& name) {
    FileHandle f;
    EXPECT_EQ(host_->Open(Path(name), OpenRequest(), &f), HostError::kOk);
    char buffer[256];
    size_t done = 0;
    EXPECT_EQ(host_->Read(f, buffer, sizeof buffer, &done), HostError::kOk);
    EXPECT_EQ(host_->Close(f), HostError::kOk);
    return std::string(buffer, done);
  }
  // The status is dropped: callers tell failure by comparing the result with kNoFile.
  FileHandle OpenWith(Access access, Share share) {
    OpenRequest r;
    r.access = access;
    r.share = share;
    FileHandle f = kNoFile;
    (void)host_->Open(Path("A"), r, &f);
    return f;
  }

  FileSystem* host_ = DefaultFileSystem();
  Machine* machine_ = DefaultMachine();
  std::string dir_;
};

TEST_F(WindowsHostTest, ShareModesRefuseConflictingOpens) {
  Make("A", "data");
  // Windows checks sharing both ways: the second access must be allowed by the first share mode,
  // and the first access by the second. In the last row the first open denies nothing, yet the
  // second is refused because it denies writing while a writer is already there.
  struct Case {
    Access first_access;
    Share first_share;
    Access second_access;
    Share second_share;
    bool refused;
  } cases[] = {
      // A holder that reads and denies writing refuses an exclusive open.
      {Access::kRead, Share::kDenyWrite, Access::kReadWrite, Share::kDenyAll,
       true},
      {Access::kRead, Share::kDenyWrite, Access::kRead, Share::kDenyNone,
       false},
      {Access::kRead, Share::kDenyWrite, Access::kWrite, Share::kDenyNone,
       true},
      {Access::kRead, Share::kDenyNone, Access::kWrite, Share::kDenyNone,
       false},
      {Access::kReadWrite, Share::kDenyAll, Access::kRead, Share::kDenyNone,
       true},
      {Access::kRead, Share::kDenyRead, Access::kRead, Share::kDenyNone, true},
      {Access::kWrite, Share::kDenyNone, Access::kRead, Share::kDenyWrite,
       true},
  };
  for (const Case& c : cases) {
    // This handle must stay open across the second open, and is closed at the end of the round so
    // that no case affects the next.
    const FileHandle first = OpenWith(c.first_access, c.first_share);
    ASSERT_NE(first, kNoFile);
    OpenRequest second;
    second.access = c.second_access;
    second.share = c.second_share;
    FileHandle f = kNoFile;
    const HostError e = host_->Open(Path("A"), second, &f);
    EXPECT_EQ(e, c.refused ? HostError::kAccessDenied : HostError::kOk)
        << static_cast<int>(c.first_access) << static_cast<int>(c.first_share)
        << " then " << static_cast<int>(c.second_access)
        << static_cast<int>(c.second_share);
    if (f != kNoFile) {
      EXPECT_EQ(host_->Close(f), HostError::kOk);
    }
    EXPECT_EQ(host_->Close(first), HostError::kOk);
  }
  // The holder of a file that denies all sharing may rename it.
  const FileHandle held = OpenWith(Access::kReadWrite, Share::kDenyAll);
  // Starts as true so that the check below passes only if the call itself stores false.
  bool kept = true;
  EXPECT_EQ(host_->TryExclusiveUse(held, false, &kept), HostError::kOk);
  EXPECT_FALSE(kept);
  EXPECT_EQ(host_->Rename(Path("A"), Path("B"), RenameMode::kNoReplace),
            HostError::kOk);
  EXPECT_EQ(host_->Close(held), HostError::kOk);
  // Contents opens the file for itself, so the handle that denies all sharing has to be closed
  // first.
  EXPECT_EQ(Contents("B"), "data");
}

TEST_F(WindowsHostTest, ChildExitCodes) {
  struct Case {
    const char* command;
    int exit_code;
  } cases[] = {{"exit 0", 0},
               {"exit 7", 7},
               {"exit 255", 255},
               // STATUS_CONTROL_C_EXIT: ended by Ctrl-C or Ctrl-Break.
               {"exit -1073741510", -1}};
  for (const Case& c : cases) {
    SpawnRequest request;
    request.argv = {"cmd.exe", "/c", c.command};
    request.environment = machine_->Environment();
    ProcessId child = 0;
    ASSERT_EQ(machine_->Spawn(request, &child), HostError::kOk) << c.command;
    ChildEnd end;
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(machine_->PollChild(child, &end), HostError::kOk);
      if (end.ended) break;
      machine_->Sleep(10000000);
    }
    EXPECT_TRUE(end.ended) << c.command;
    EXPECT_EQ(end.by_signal, c.exit_code < 0) << c.command;
    if (c.exit_code < 0) {
      EXPECT_EQ(end.signal_number, machine_->SignalNumber(Signal::kInterrupt));
    } else {
      EXPECT_EQ(end.exit_code, c.exit_code) << c.command;
    }
  }
  SpawnRequest missing;
  missing.argv = {"no-such-program-here"};
  ProcessId child = 0;
  EXPECT_EQ(machine_->Spawn(missing, &child), HostError::kNotFound);
}

TEST_F(WindowsHostTest, PathRootsAndNamesWindowsWouldChange) {
  EXPECT_EQ(host_->PathSeparator(), '\\');
  struct Root {
    const char* path;
    size_t length;
  } roots[] = {
      {"C:\\BBS\\AUTONODE.DAT", 3},
      {"c:/bbs", 3},
      {"C:BBS", 2},
      {"C:", 2},
      {"\\BBS", 1},
      {"/BBS", 1},
      {"BBS\\NODES", 0},
      {"", 0},
      {"\\\\server\\share\\BBS", 15},
      {"//server/share", 14},
      {"\\\\server", 8},
      {"\\\\?\\C:\\BBS", 7},
      {"\\\\?\\UNC\\server\\share\\BBS", 21},
      {"\\\\.\\COM1", 8},
      {"\\\\.\\pipe\\x", 9},
  };
  for (const Root& r : roots) {
    EXPECT_EQ(host_->PathRootLength(r.path), r.length) << r.path;
  }
  struct Name {
    const char* path;
    bool taken;
  } names[] = {
      {"C:\\BBS\\", true},
      {"BBS\\NODES", true},
      {"..\\BBS.D", true},
      {"\\\\server\\share\\", true},
      {"CONSOLE", true},
      {"COM0", true},
      {"CON", false},
      {"nul\\", false},
      {"C:\\x\\Com1.txt", false},
      {"LPT9", false},
      {"aux .dat", false},
      {"BBS.", false},
      {"BBS ", false},
      {"C:\\BBS.\\x", false},
  };
  for (const Name& n : names) {
    EXPECT_EQ(host_->TakesPathAsWritten(n.path), n.taken) << n.path;
  }
}

// Paths longer than MAX_PATH (260) are taken by every file call, given as
// they are, absolute or relative.
TEST_F(WindowsHostTest, LongPaths) {
  std::wstring wide(dir_.begin(), dir_.end());
  std::string deep = dir_;
  std::vector<std::wstring> made;
  for (char letter = 'a'; deep.size() < 330; ++letter) {
    deep += "\\" + std::string(60, letter);
    wide += L"\\" + std::wstring(60, static_cast<wchar_t>(letter));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide).c_str(), nullptr));
    made.push_back(L"\\\\?\\" + wide);
  }
  const std::string file = deep + "\\AUTONODE.DAT";
  FileHandle f;
  OpenRequest create;
  create.access = Access::kReadWrite;
  create.disposition = Disposition::kCreateExclusive;
  ASSERT_EQ(host_->Open(file, create, &f), HostError::kOk);
  size_t done = 0;
  EXPECT_EQ(host_->Write(f, "11", 2, &done), HostError::kOk);
  FilesystemKind kind = FilesystemKind::kShared;
  EXPECT_EQ(host_->GetFilesystemKind(f, &kind), HostError::kOk);
  EXPECT_EQ(kind, FilesystemKind::kLocal);
  EXPECT_EQ(host_->Close(f), HostError::kOk);
  FileInfo info;
  EXPECT_EQ(host_->InspectPath(file, true, &info), HostError::kOk);
  EXPECT_EQ(info.size, 2u);
  std::vector<std::string> names;
  EXPECT_EQ(host_->ListDirectory(deep, &names), HostError::kOk);
  EXPECT_NE(std::find(names.begin(), names.end(), "AUTONODE.DAT"), names.end());
  // Relative to a current folder deep enough that the whole is long.
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(made[made.size() - 2].c_str()));
  const std::string last = deep.substr(deep.rfind('\\') + 1);
  EXPECT_EQ(host_->Rename(last + "\\AUTONODE.DAT", last + "\\ERROR.LOG",
                          RenameMode::kNoReplace),
            HostError::kOk);
  EXPECT_EQ(host_->InspectPath(last + "\\ERROR.LOG", true, &info),
            HostError::kOk);
  SetCurrentDirectoryW(before);
  EXPECT_EQ(host_->Remove(deep + "\\ERROR.LOG"), HostError::kOk);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    EXPECT_TRUE(RemoveDirectoryW(it->c_str()));
  }
}

TEST_F(WindowsHostTest, LocalTimeRoundTrip) {
  // Only the round trip is compared, never the local fields, so the result doesn't depend on the
  // machine's time zone.
  for (int64_t seconds :
       {int64_t{315532800}, int64_t{1000000000}, int64_t{1719835200}}) {
    CivilTime local;
    ASSERT_TRUE(machine_->ToLocal(seconds, &local));
    int64_t back = 0;
    ASSERT_TRUE(machine_->FromLocal(local, &back));
    EXPECT_EQ(back, seconds);
  }
  int64_t s1 = 0, s2 = 0;
  int32_t ns = 0;
  machine_->WallClock(&s1, &ns);
  EXPECT_GT(s1, 1600000000);
  const int64_t m1 = machine_->MonotonicNanoseconds();
  machine_->Sleep(20000000);
  // Only a lower bound is checked, because a busy machine may sleep longer than asked.
  EXPECT_GE(machine_->MonotonicNanoseconds() - m1, 20000000);
  (void)s2;
}

}  // namespace
}  // namespace renvola::host

// The DOS services over the test support's in-memory file system: the DOS
// layer's own rules (names without regard to case, sharing modes, record
// locks, renames that never replace) hold on any file system that keeps the
// host's contract, and tests of that layer need no disk.
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "platform/host/file_system.h"
#include "tests/support/mem_file_system.h"
#include "tests/support/scratch_dir.h"

namespace renvola::dos {
namespace {

// Each test gets its own empty in-memory file system, installed as the process-wide current one
// for the fixture's lifetime, so files from one test are not seen by the next.
class MemoryDosTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so memory_ is complete before its address is installed
  // here.
  MemoryDosTest() : previous_(host::SetCurrentFileSystem(&memory_)) {}
  // The destructor body runs before the members are destroyed, so the current file system stops
  // pointing at memory_ while it still exists.
  ~MemoryDosTest() override { host::SetCurrentFileSystem(previous_); }

  DosServices& Services() { return *HostDos(); }
  // A failed ASSERT returns from this helper only; the calling test carries on. The handle is
  // closed so that it cannot affect the test's later opens, renames or erases.
  void Make(const char* name, const std::string& bytes) {
    Handle h;
    ASSERT_EQ(Services().Create(name, 0, &h), kOk) << name;
    uint32_t done = 0;
    ASSERT_EQ(Services().Write(h, bytes.data(), bytes.size(), &done), kOk);
    ASSERT_EQ(Services().Close(h), kOk);
  }

  testing::ScratchDir scratch_;  // stays empty: nothing reaches the disk
  testing::MemFileSystem memory_;
  host::FileSystem* previous_;
};

TEST_F(MemoryDosTest, FilesNamesAndRenames) {
  Make("DATA.DAT", "0123456789");
  Handle h;
  // Mode 40h is sharing code 4 (deny none) in the high digit and read access (0) in the low one.
  ASSERT_EQ(Services().Open("data.dat", 0x40, &h), kOk) << "case ignored";
  char buffer[16];
  uint32_t done = 0;
  ASSERT_EQ(Services().Read(h, buffer, sizeof buffer, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "0123456789");
  EXPECT_EQ(Services().Close(h), kOk);

  FindData found;
  ASSERT_EQ(Services().FindFirst("*.DAT", 0, &found), kOk);
  EXPECT_EQ(found.name, "DATA.DAT");
  EXPECT_EQ(found.size, 10u);

  Make("OTHER.DAT", "x");
  EXPECT_EQ(Services().Rename("DATA.DAT", "OTHER.DAT"), kAccessDenied)
      << "a rename never replaces";
  // Works only if the refused rename left DATA.DAT in place.
  EXPECT_EQ(Services().Rename("DATA.DAT", "MOVED.DAT"), kOk);
  EXPECT_EQ(Services().Erase("OTHER.DAT"), kOk);
  EXPECT_EQ(Services().Open("OTHER.DAT", 0x40, &h), kFileNotFound);
  EXPECT_EQ(Services().CreateNew("MOVED.DAT", 0, &h), kFileExists);
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()))
      << "the services reached the disk";
}

TEST_F(MemoryDosTest, SharingModesAndRecordLocks) {
  Make("SHARED.DAT", std::string(64, '1'));
  Handle all, other;
  // 12h is sharing code 1 with read/write access (2), so even the deny-none reader below is
  // refused.
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x12, &all), kOk);  // deny all
  EXPECT_EQ(Services().Open("SHARED.DAT", 0x40, &other), kAccessDenied);
  EXPECT_EQ(Services().Erase("SHARED.DAT"), kAccessDenied) << "held open";
  ASSERT_EQ(Services().Close(all), kOk);

  Handle a, b;
  // 42h is deny none with read/write access: neither open denies what the other holds, so both
  // succeed and only record locks separate them.
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x42, &a), kOk);
  ASSERT_EQ(Services().Open("SHARED.DAT", 0x42, &b), kOk);
  ASSERT_EQ(Services().LockRegion(a, 7, 1), kOk);
  EXPECT_EQ(Services().LockRegion(b, 7, 1), kLockViolation);
  DosServices::RegionLock found = DosServices::RegionLock::kNoLock;
  // Seen through b, the byte at offset 7 is locked by a; the same question through a finds
  // nothing.
  ASSERT_EQ(Services().TestRegion(b, 7, 1, &found), kOk);
  EXPECT_EQ(found, DosServices::RegionLock::kLockWithin);
  ASSERT_EQ(Services().TestRegion(a, 7, 1, &found), kOk);
  EXPECT_EQ(found, DosServices::RegionLock::kNoLock) << "its own lock";
  ASSERT_EQ(Services().Close(a), kOk);
  EXPECT_EQ(Services().LockRegion(b, 7, 1), kOk) << "the lock went with a";
  EXPECT_EQ(Services().Close(b), kOk);
}

}  // namespace
}  // namespace renvola::dos

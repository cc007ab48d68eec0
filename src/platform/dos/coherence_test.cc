// Tests of the region locks' coherent path on real files: which
// filesystems take it, and that taking a lock on it really drops the file's
// cached pages while the fast path leaves them.
#include "platform/dos/coherence.h"

#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "platform/host/linux_file_system.h"
#include "tests/support/host_files.h"
#include "tests/support/scratch_dir.h"

namespace renvola::dos {
namespace {

using host::IsLocalFilesystemType;
using renvola::dos::testing::PutFile;
using renvola::dos::testing::Services;

TEST(LocalFilesystemTest, OnlyKnownLocalTypesSkipTheCoherentPath) {
  struct Case {
    const char* name;
    uint64_t type;
    bool local;
  } cases[] = {
      {"ext4", 0xEF53, true},         {"xfs", 0x58465342, true},
      {"btrfs", 0x9123683E, true},    {"tmpfs", 0x01021994, true},
      {"f2fs", 0xF2F52010, true},     {"nfs", 0x6969, false},
      {"fuse", 0x65735546, false},    {"cifs", 0xFF534D42, false},
      {"smb2", 0xFE534D42, false},    {"ceph", 0x00C36400, false},
      {"9p", 0x01021997, false},      {"overlay", 0x794C7630, false},
      {"unknown", 0x12345678, false}, {"ext4 in 64 bits", 0x1000EF53, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocalFilesystemType(c.type), c.local) << c.name;
  }
}

// Pages of path that are in the page cache.
size_t ResidentPages(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return SIZE_MAX;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return SIZE_MAX;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in_core((size + page - 1) / page);
  size_t resident = SIZE_MAX;
  if (mincore(map, size, in_core.data()) == 0) {
    resident = 0;
    for (unsigned char c : in_core) resident += c & 1;
  }
  munmap(map, size);
  return resident;
}

class CoherenceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  void TearDown() override { SetAlwaysCoherent(false); }
  renvola::testing::ScratchDir scratch_;
};

// Lock, read and write one record, unlock, as a record-file operation
// does; the lock path is decided on the first lock and kept.
TEST_F(CoherenceTest, TheFirstLockDecidesAndTheCoherentPathDropsCachedPages) {
  struct statfs fs;
  ASSERT_EQ(statfs(".", &fs), 0);
  const bool local = IsLocalFilesystemType(
      static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type)));
  constexpr size_t kSize = 64 * 1024;
  PutFile("DATA.DAT", std::string(kSize, 'x'));
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forced" : "by filesystem");
    SetAlwaysCoherent(forced);
    // Clean pages only: dirty ones are written back, not dropped.
    const int fd = open("DATA.DAT", O_RDONLY);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
    Handle h;
    ASSERT_EQ(Services().Open("DATA.DAT", 0x42, &h), kOk);
    EXPECT_FALSE(HandleIsCoherent(h));  // not locked yet
    std::vector<char> buffer(kSize);
    uint32_t done, pos;
    ASSERT_EQ(Services().Read(h, buffer.data(), kSize, &done), kOk);
    ASSERT_EQ(done, kSize);
    const size_t cached = ResidentPages("DATA.DAT", kSize);
    ASSERT_GT(cached, 0u);

    ASSERT_EQ(Services().LockRegion(h, 0, 1), kOk);
    const bool coherent = forced || !local;
    EXPECT_EQ(HandleIsCoherent(h), coherent);
    // tmpfs and ramfs pages are the file itself and are never dropped.
    if (fs.f_type != 0x01021994 && fs.f_type != static_cast<long>(0x858458F6)) {
      // A page still being read ahead at the drop stays, so the coherent
      // path is shown by pages gone, not by none left.
      const size_t after = ResidentPages("DATA.DAT", kSize);
      if (coherent) {
        EXPECT_LT(after, cached);
      } else {
        EXPECT_EQ(after, cached);
      }
    }
    ASSERT_EQ(Services().Seek(h, 0, SeekOrigin::kStart, &pos), kOk);
    ASSERT_EQ(Services().Read(h, buffer.data(), 250, &done), kOk);
    ASSERT_EQ(Services().Write(h, "NODE", 4, &done), kOk);
    EXPECT_EQ(Services().UnlockRegion(h, 0, 1), kOk);

    // The setting reaches only handles not yet decided.
    SetAlwaysCoherent(!forced);
    ASSERT_EQ(Services().LockRegion(h, 0, 1), kOk);
    EXPECT_EQ(HandleIsCoherent(h), coherent);
    EXPECT_EQ(Services().UnlockRegion(h, 0, 1), kOk);
    ASSERT_EQ(Services().Close(h), kOk);
    EXPECT_FALSE(HandleIsCoherent(h));
  }
}

// A handle that cannot write drops the cached data at its next read, not
// at its lock: a lock only held (a liveness byte) leaves the pages that
// another handle of the file read under its own lock.
TEST_F(CoherenceTest, AReadOnlyHandleDropsCachedPagesAtItsNextRead) {
  struct statfs fs;
  ASSERT_EQ(statfs(".", &fs), 0);
  if (fs.f_type == 0x01021994 || fs.f_type == static_cast<long>(0x858458F6)) {
    GTEST_SKIP() << "tmpfs and ramfs pages are never dropped";
  }
  constexpr size_t kSize = 8 * 1024 * 1024;
  PutFile("DATA.DAT", std::string(kSize, 'x'));
  SetAlwaysCoherent(true);
  std::vector<char> buffer(kSize);
  const int fd = open("DATA.DAT", O_RDONLY);
  ASSERT_EQ(fsync(fd), 0);
  ASSERT_EQ(read(fd, buffer.data(), kSize), static_cast<ssize_t>(kSize));
  close(fd);
  const size_t cached = ResidentPages("DATA.DAT", kSize);
  ASSERT_GT(cached, 0u);

  Handle h;
  ASSERT_EQ(Services().Open("DATA.DAT", 0x40, &h), kOk);
  ASSERT_EQ(Services().LockRegion(h, 4096, 1), kOk);
  EXPECT_TRUE(HandleIsCoherent(h));
  EXPECT_EQ(ResidentPages("DATA.DAT", kSize), cached);
  // The read finds what the server has: the pages went first (read-ahead
  // brings back only the part around the read).
  uint32_t done = 0;
  ASSERT_EQ(Services().Read(h, buffer.data(), 1, &done), kOk);
  EXPECT_EQ(done, 1u);
  EXPECT_LT(ResidentPages("DATA.DAT", kSize), cached);
  EXPECT_EQ(Services().UnlockRegion(h, 4096, 1), kOk);
  ASSERT_EQ(Services().Close(h), kOk);
}

}  // namespace
}  // namespace renvola::dos

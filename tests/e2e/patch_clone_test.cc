// The patch run where the filesystem clones (xfs with reflink, btrfs), on
// filesystems the test makes on loop devices: the work file is a clone of
// the target with only the replacements written into it, and a clone that
// fails gives way to the copy (the fault sweep on the clone path is
// tests/crash/patch_clone_sweep_test.cc). Root only (skipped with the reason
// otherwise; a failure under CI=true).
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/e2e_support.h"
#include "tests/support/loop_mount.h"
#include "tests/support/on_loop_mount.h"

namespace renvola::e2e {
namespace {

// True when some extent of the file at path is shared with another file:
// the mark a clone leaves.
bool SharesBlocks(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr uint32_t kExtents = 64;
  alignas(fiemap) unsigned char
      buffer[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(buffer);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  const bool mapped = ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  close(fd);
  if (!mapped) return false;
  for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
    if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) return true;
  }
  return false;
}

class CloneTest : public OnLoopMount<BoardTest>,
                  public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    MountBoard(GetParam());
  }
  // Three buffers and a bit; one occurrence across the first 64 KiB
  // boundary, one in the tail's last bytes.
  const std::string original_ = Executable(
      3 * 65536 + 77, {10, 65536 - 5, 140000, 3 * 65536 + 77 - 12}, 3);
};

TEST_P(CloneTest, TheWorkFileIsACloneWithOnlyTheReplacementsWritten) {
  SKIP_UNLESS_MOUNTED();
  Write("QUORLEX.EXE", original_);
  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.out, Console("QUORLEX.EXE has been successfully patched."));
  EXPECT_EQ(Read("QUORLEX.EXE"), Patched(original_));
  EXPECT_EQ(Read("QUORLEX.SAV"), original_);
  EXPECT_FALSE(Has("QUORLEX.PAT"));
  EXPECT_TRUE(SharesBlocks(File("QUORLEX.EXE")))
      << "the patched copy shares no blocks with the original: no clone";
}

TEST_P(CloneTest, AFailedCloneGivesWayToTheCopy) {
  SKIP_UNLESS_MOUNTED();
  Write("QUORLEX.EXE", original_);
  binary_ = FaultInjectingBinary();
  const ProgramRun run =
      RunProgram("",
                 "RENVOLA_FAULT_ONLY=CloneFile RENVOLA_FAULT_AT=1 "
                 "RENVOLA_FAULT_MODE=fail-from ");
  EXPECT_EQ(run.out, Console("QUORLEX.EXE has been successfully patched."))
      << run.err;
  EXPECT_EQ(Read("QUORLEX.EXE"), Patched(original_));
  EXPECT_EQ(Read("QUORLEX.SAV"), original_);
  EXPECT_FALSE(SharesBlocks(File("QUORLEX.EXE")));
}

INSTANTIATE_TEST_SUITE_P(Filesystems, CloneTest,
                         ::testing::Values("xfs", "btrfs"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace renvola::e2e

// The size limit of the target, on sparse files: sizes are signed 32-bit
// numbers, so a target of 2,147,483,647 bytes is patched and one of 2 GiB
// or more is refused with the read line and a "(StreamRead)" entry, whose
// code says that the read cannot be made (100 below 4 GiB, 1 from there
// on, where the size has no 32 bits at all). The patched case writes a
// 2 GiB copy; it runs on a tmpfs that has the room (nothing to flush to a
// disk), otherwise in the scratch folder, and skips with the reason where
// no place has 3 GiB free and holes.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e_support.h"

namespace renvola::e2e {
namespace {

using Strings = std::vector<std::string>;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kLargest = 2147483647;  // the largest signed 32-bit size
constexpr uint64_t kRoomNeeded = 3 * kGiB;

const char kReadLine[] =
    "Unable to read QUORLEX.EXE, patch has NOT been applied.";

// Pieces of a file: the bytes at each offset; everything else is zeros.
using Pieces = std::map<uint64_t, std::string>;

// Makes path a sparse file of size bytes holding pieces. Empty on success,
// otherwise why not.
std::string MakeSparse(const fs::path& path, uint64_t size,
                       const Pieces& pieces) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + path.string() + ": " + strerror(errno);
  std::string why;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    why = "cannot make " + path.string() + " " + std::to_string(size) +
          " bytes long: " + strerror(errno);
  }
  for (const auto& [at, bytes] : pieces) {
    if (why.empty() &&
        pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(bytes.size())) {
      why = "cannot write into " + path.string() + ": " + strerror(errno);
    }
  }
  close(fd);
  return why;
}

// Empty when dir keeps holes in its files, otherwise why not.
std::string HolesIn(const fs::path& dir) {
  const fs::path probe = dir / "holes.probe";
  std::string why = MakeSparse(probe, 64 << 20, {{(64 << 20) - 1, "x"}});
  struct stat st;
  if (why.empty() && stat(probe.c_str(), &st) != 0) why = strerror(errno);
  if (why.empty() && st.st_blocks * 512 >= (1 << 20)) {
    why = "the filesystem of " + dir.string() + " keeps no holes";
  }
  std::error_code ignored;
  fs::remove(probe, ignored);
  return why;
}

// Empty when dir can take the patched case: holes and 3 GiB free.
std::string RoomIn(const fs::path& dir) {
  std::error_code error;
  const fs::space_info space = fs::space(dir, error);
  if (error) return dir.string() + ": " + error.message();
  if (space.available < kRoomNeeded) {
    return "less than 3 GiB free in " + dir.string() + " (" +
           std::to_string(space.available >> 20) + " MiB)";
  }
  return HolesIn(dir);
}

// The memory the kernel could give without swapping, in bytes.
uint64_t MemoryAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib << 10;
  }
  return 0;
}

// cmp's report of the first difference between a and b; empty when they
// are equal.
std::string Differences(const fs::path& a, const fs::path& b) {
  const std::string command =
      "cmp " + Quoted(a.string()) + " " + Quoted(b.string()) + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    if (pclose(p) != 0 && out.empty()) out = "cmp failed";
  } else {
    out = "cannot run cmp";
  }
  return out;
}

// The values of one label's lines in ERROR.LOG, in order.
Strings Logged(const fs::path& log_path, const std::string& label) {
  Strings out;
  const std::string log = ReadFile(log_path);
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.rfind(label, 0) == 0) out.push_back(line.substr(label.size()));
    start = end + 2;
  }
  return out;
}

class SizeLimitTest : public BoardTest {
 protected:
  void TearDown() override {
    if (!tmpfs_scratch_.empty()) (void)testing::RemoveTree(tmpfs_scratch_);
    BoardTest::TearDown();
  }

  // Puts the board where the patched case fits, fastest first: a tmpfs
  // (when memory can hold the copy too), else the scratch folder. Empty
  // when it found one, otherwise each place's reason.
  std::string PlaceBoardWithRoom() {
    std::string why;
    const fs::path shm = "/dev/shm";
    struct statfs sf;
    if (statfs(shm.c_str(), &sf) == 0 && sf.f_type == TMPFS_MAGIC) {
      std::string reason = RoomIn(shm);
      if (reason.empty() && MemoryAvailable() < kRoomNeeded) {
        reason = "less than 3 GiB of memory available for the tmpfs";
      }
      if (reason.empty()) {
        std::string pattern = (shm / "renvola_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
          tmpfs_scratch_ = pattern;
          board_ = fs::path(pattern) / "board";
          fs::create_directories(board_);
          return "";
        }
        reason = "cannot make a folder in /dev/shm";
      }
      why = reason + "; ";
    }
    const std::string reason = RoomIn(board_);
    return reason.empty() ? "" : why + reason;
  }

  struct stat Stat(const std::string& name) const {
    struct stat st = {};
    EXPECT_EQ(stat(File(name).c_str(), &st), 0) << name;
    return st;
  }

  std::string tmpfs_scratch_;
};

TEST_F(SizeLimitTest, TheLargestTargetIsPatched) {
  const std::string why = PlaceBoardWithRoom();
  if (!why.empty()) GTEST_SKIP() << why;
  // Occurrences at the start, across a 64 KiB boundary in the middle, and
  // ending at the last byte, just below 2 GiB.
  const std::vector<uint64_t> at = {2, kGiB - 5, kLargest - 12};
  Pieces original = {{0, "MZ"}}, patched = {{0, "MZ"}};
  for (uint64_t a : at) {
    original[a] = kSearch;
    patched[a] = kReplace;
  }
  ASSERT_EQ(MakeSparse(File("QUORLEX.EXE"), kLargest, original), "");
  // The expected copy, sparse beside the board.
  const fs::path expected = board_.parent_path() / "expected";
  ASSERT_EQ(MakeSparse(expected, kLargest, patched), "");
  const fs::path original_copy = board_.parent_path() / "original";
  ASSERT_EQ(MakeSparse(original_copy, kLargest, original), "");

  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Console("QUORLEX.EXE has been successfully patched."))
      << run.err;
  EXPECT_EQ(Names(), (Strings{"QUORLEX.EXE", "QUORLEX.SAV"}));
  EXPECT_EQ(Stat("QUORLEX.EXE").st_size, static_cast<off_t>(kLargest));
  EXPECT_EQ(Differences(File("QUORLEX.EXE"), expected), "");
  EXPECT_EQ(Differences(File("QUORLEX.SAV"), original_copy), "");
}

// Refused before anything is written: one line, one entry, the target as
// it was. A size taken modulo 2^32 would make 2^32 + 100 a small target
// with an occurrence to patch.
TEST_F(SizeLimitTest, LargerTargetsAreRefusedAndLeftAsTheyWere) {
  const std::string why = HolesIn(board_);
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    uint64_t size;
    const char* code;
  };
  const Case cases[] = {
      {kLargest + 1, "100 - Disk Read Error"},
      {(uint64_t{1} << 32) - 1, "100 - Disk Read Error"},
      {uint64_t{1} << 32, "1 - Invalid Function Number"},
      {(uint64_t{1} << 32) + 100, "1 - Invalid Function Number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove_all(board_);
    fs::create_directories(board_);
    ASSERT_EQ(MakeSparse(File("QUORLEX.EXE"), c.size, {{2, kSearch}}), "");
    const struct stat before = Stat("QUORLEX.EXE");

    const ProgramRun run = RunProgram();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Console(kReadLine)) << run.err;
    EXPECT_EQ(Names(), (Strings{"ERROR.LOG", "QUORLEX.EXE"}));
    EXPECT_EQ(Logged(File("ERROR.LOG"), "Error Code: "), Strings{c.code});
    EXPECT_EQ(Logged(File("ERROR.LOG"), "Error Desc: "),
              Strings{"(StreamRead) - QUORLEX.EXE"});
    const struct stat after = Stat("QUORLEX.EXE");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, static_cast<off_t>(c.size));
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

}  // namespace
}  // namespace renvola::e2e

// A patch run cut at every one of its file-system calls on the in-memory
// disk, and the next run on what is left:
//  - a kill there: everything written stays, nothing is open;
//  - a power cut there: only what was flushed stays, each file's data as of
//    its last flush and the board's folder as after every prefix of its
//    changes since its last flush, one image a prefix.
// At every cut the folder holds QUORLEX.EXE with the old or the patched
// content, or a state the next run finishes; the old content survives
// where there was no backup; a file that is not the run's own is never
// touched; the next run ends with the patch in place, the old exact time,
// and none of the run's own leftovers. A run that ends with no QUORLEX.EXE
// is cut the same way in turn. A success line is only written when a power
// cut right after it would keep its files.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "patch/patch_job.h"
#include "platform/host/file_system.h"
#include "tests/support/mem_file_system.h"
#include "tests/support/patch_model.h"
#include "tests/support/status_fixture.h"

namespace renvola {
namespace {

using testing::MemFileSystem;
using testing::Patched;

constexpr char kSuccess[] = "QUORLEX.EXE has been successfully patched.";
constexpr char kPrevious[] = "QUORLEX.EXE has been previously patched.";
constexpr char kBoard[] = "/";

// Passes every call on to the disk, counting them, and lets a test act
// just before the k-th.
class CutPoints final : public host::FileSystem {
 public:
  explicit CutPoints(MemFileSystem* disk) : disk_(disk) {}
  // Called before each call with its number, from 1.
  std::function<void(uint64_t)> before;
  uint64_t calls() const { return calls_; }
  // The number of the first flush of a file or folder (0: none yet).
  uint64_t first_sync() const { return first_sync_; }

  // The interface's own names, for the list below.
  using FileHandle = host::FileHandle;
  using FileInfo = host::FileInfo;
  using FilesystemKind = host::FilesystemKind;
  using HostError = host::HostError;
  using LockKind = host::LockKind;
  using LockProbe = host::LockProbe;
  using OpenRequest = host::OpenRequest;
  using RenameMode = host::RenameMode;
  using SyncKind = host::SyncKind;
  using Whence = host::Whence;

#define RENVOLA_FILE_SYSTEM_OP(attributes, result, name, parameters, \
                               arguments, qualifiers)                \
  result name parameters qualifiers override {                       \
    Before(#name);                                                   \
    return disk_->name arguments;                                    \
  }
#include "platform/host/file_system_ops.inc"
#undef RENVOLA_FILE_SYSTEM_OP

 private:
  void Before(std::string_view op) const {
    ++calls_;
    if (op == "Sync" && first_sync_ == 0) first_sync_ = calls_;
    if (before) before(calls_);
  }

  MemFileSystem* disk_;
  mutable uint64_t calls_ = 0;
  mutable uint64_t first_sync_ = 0;
};

struct FileState {
  std::string data;
  int64_t modified = 0;
  int32_t nanoseconds = 0;
  bool operator==(const FileState& o) const {
    return data == o.data && modified == o.modified &&
           nanoseconds == o.nanoseconds;
  }
};

std::optional<FileState> Look(MemFileSystem& disk, const std::string& name) {
  host::FileInfo info;
  if (disk.InspectPath(name, false, &info) != host::HostError::kOk ||
      info.type != host::EntryType::kRegular) {
    return std::nullopt;
  }
  host::FileHandle h = host::kNoFile;
  if (disk.Open(name, host::OpenRequest(), &h) != host::HostError::kOk) {
    return std::nullopt;
  }
  FileState state;
  state.modified = info.modified;
  state.nanoseconds = info.modified_nanoseconds;
  char buffer[4096];
  size_t done = 0;
  while (disk.Read(h, buffer, sizeof buffer, &done) == host::HostError::kOk &&
         done > 0) {
    state.data.append(buffer, done);
  }
  (void)disk.Close(h);
  return state;
}

void Put(MemFileSystem& disk, const std::string& name, const std::string& data,
         int64_t modified) {
  host::OpenRequest create;
  create.access = host::Access::kWrite;
  create.disposition = host::Disposition::kCreateExclusive;
  host::FileHandle h = host::kNoFile;
  ASSERT_EQ(disk.Open(name, create, &h), host::HostError::kOk) << name;
  size_t done = 0;
  ASSERT_EQ(disk.Write(h, data.data(), data.size(), &done),
            host::HostError::kOk);
  ASSERT_EQ(disk.SetFileTime(h, modified, 123456789), host::HostError::kOk);
  ASSERT_EQ(disk.Close(h), host::HostError::kOk);
}

// The board's names and what each holds, to tell images apart.
std::string Fingerprint(MemFileSystem& disk) {
  std::vector<std::string> names;
  (void)disk.ListDirectory(kBoard, &names);
  std::string print;
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    print += name + "\n";
    if (const auto state = Look(disk, name)) {
      print += std::to_string(state->modified) + " " +
               std::to_string(std::hash<std::string>()(state->data)) + " " +
               std::to_string(state->data.size()) + "\n";
    }
  }
  return print;
}

const char* const kAsides[] = {"QUORLEX.$$$", "QUORLEX.$$0", "QUORLEX.$$1",
                               "QUORLEX.$$2", "QUORLEX.$$3", "QUORLEX.$$4",
                               "QUORLEX.$$5", "QUORLEX.$$6", "QUORLEX.$$7",
                               "QUORLEX.$$8", "QUORLEX.$$9"};

struct Board {
  const char* name;
  bool earlier_backup = false;  // QUORLEX.SAV from an earlier patch
  bool equal_backup = false;    // QUORLEX.SAV equal to the target
  bool stray = false;           // a QUORLEX.$$$ that is not the run's
  bool node_file = false;       // AUTONODE.DAT, no node held
  bool target_on_disk = true;   // else unpacked just before the run
};

void PrintTo(const Board& b, std::ostream* os) { *os << b.name; }

class CutSweepTest : public testing::ScratchDirTest,
                     public ::testing::WithParamInterface<Board> {
 protected:
  // Two occurrences, one in the last bytes.
  const std::string original_ = [] {
    std::string s;
    for (int i = 0; i < 9000; ++i) s.push_back(static_cast<char>(2 + i % 200));
    return s.substr(0, 300) + testing::kSearch + s +
           testing::kSearch.substr(0, 5) + testing::kSearch;
  }();
  const std::string patched_ = Patched(original_);
  const FileState earlier_{"an earlier patch's backup", 900000000, 123456789};
  const FileState stray_{"not the patch's", 800000000, 123456789};
  const std::string node_file_ = std::string(250, '1');
  static constexpr int64_t kOldTime = 1234567891;

  std::unique_ptr<MemFileSystem> Arrange(const Board& b) {
    auto disk = std::make_unique<MemFileSystem>();
    if (b.earlier_backup) Put(*disk, "QUORLEX.SAV", earlier_.data, 900000000);
    if (b.equal_backup) Put(*disk, "QUORLEX.SAV", original_, 1000000000);
    if (b.stray) Put(*disk, "QUORLEX.$$$", stray_.data, 800000000);
    if (b.node_file) Put(*disk, "AUTONODE.DAT", node_file_, 700000000);
    disk->MakeAllDurable();
    Put(*disk, "QUORLEX.EXE", original_, kOldTime);
    if (b.target_on_disk) {
      disk->MakeAllDurable();
    } else {
      disk->MakeNamesDurable();
    }
    return disk;
  }

  // A whole run on disk, cut-points counted; its console's last line.
  std::string Run(host::FileSystem* disk) {
    host::FileSystem* previous = host::SetCurrentFileSystem(disk);
    ::testing::internal::CaptureStdout();
    RunPatchJob();
    const std::string out = ::testing::internal::GetCapturedStdout();
    host::SetCurrentFileSystem(previous);
    const size_t end = out.size() >= 2 ? out.size() - 2 : 0;
    const size_t start = out.rfind("\r\n", end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 2,
                      end - (start == std::string::npos ? 0 : start + 2));
  }

  // What must hold of an image left by a cut.
  void ExpectSoundCut(MemFileSystem& disk, const Board& b) {
    const auto exe = Look(disk, "QUORLEX.EXE");
    const auto sav = Look(disk, "QUORLEX.SAV");
    const auto pat = Look(disk, "QUORLEX.PAT");
    if (exe) {
      EXPECT_TRUE(exe->data == original_ || exe->data == patched_)
          << "QUORLEX.EXE is neither the old nor the patched content";
    }
    if (b.earlier_backup) {
      EXPECT_TRUE(sav && *sav == earlier_) << "the earlier backup changed";
    }
    if (b.stray) {
      const auto stray = Look(disk, "QUORLEX.$$$");
      EXPECT_TRUE(stray && *stray == stray_) << "the stray aside changed";
    }
    if (b.node_file) {
      const auto node = Look(disk, "AUTONODE.DAT");
      EXPECT_TRUE(node && node->data == node_file_) << "AUTONODE.DAT changed";
    }
    if (!b.earlier_backup && !b.equal_backup) {
      EXPECT_TRUE((exe && exe->data == original_) ||
                  (sav && sav->data == original_))
          << "the old content is neither the executable nor the backup";
    }
    if (!exe) {
      bool aside_old = false;
      for (const char* aside : kAsides) {
        const auto a = Look(disk, aside);
        aside_old = aside_old || (a && a->data == original_);
      }
      EXPECT_TRUE(pat && pat->data == patched_)
          << "no QUORLEX.EXE and no complete patched copy";
      EXPECT_TRUE(aside_old || (sav && sav->data == original_))
          << "no QUORLEX.EXE and the old content is at no aside or backup";
    }
  }

  // What must hold once a run has completed.
  void ExpectCompleted(MemFileSystem& disk, const Board& b,
                       const std::string& line) {
    EXPECT_TRUE(line == kSuccess || line == kPrevious) << line;
    const auto exe = Look(disk, "QUORLEX.EXE");
    const auto sav = Look(disk, "QUORLEX.SAV");
    ASSERT_TRUE(exe.has_value()) << line;
    EXPECT_TRUE(exe->data == patched_) << "QUORLEX.EXE is not the patched copy";
    EXPECT_EQ(exe->modified, kOldTime) << "not the old target's time";
    EXPECT_EQ(exe->nanoseconds, 123456789) << "not the old target's time";
    EXPECT_FALSE(Look(disk, "QUORLEX.PAT")) << "the work file survived";
    for (const char* aside : kAsides) {
      if (b.stray && std::string(aside) == "QUORLEX.$$$") {
        const auto stray = Look(disk, aside);
        EXPECT_TRUE(stray && *stray == stray_) << "the stray aside changed";
      } else {
        EXPECT_FALSE(Look(disk, aside)) << aside << " survived";
      }
    }
    ASSERT_TRUE(sav.has_value());
    if (b.earlier_backup) {
      EXPECT_TRUE(*sav == earlier_) << "the earlier backup changed";
    } else if (b.equal_backup) {
      EXPECT_EQ(sav->modified, 1000000000) << "the backup was replaced";
    } else {
      EXPECT_TRUE(sav->data == original_)
          << "QUORLEX.SAV is not the old target";
      EXPECT_EQ(sav->modified, kOldTime);
    }
    if (b.node_file) {
      const auto node = Look(disk, "AUTONODE.DAT");
      EXPECT_TRUE(node && node->data == node_file_) << "AUTONODE.DAT changed";
    }
  }

  // A success line is a promise that a power cut right after it keeps the
  // patch, whatever part of the folder's last changes the disk has.
  void ExpectDurable(const MemFileSystem& disk, const Board& b) {
    for (size_t p = 0; p <= disk.PendingChanges(kBoard); ++p) {
      SCOPED_TRACE("power cut after the success line, " + std::to_string(p) +
                   " of the folder's last changes kept");
      auto image = disk.AfterPowerCut({{kBoard, p}});
      ExpectCompleted(*image, b, kSuccess);
    }
  }

  // Cuts the run on start at each of its calls; each image left is checked
  // and the next run made on it (which is cut in turn, once, when it finds
  // no QUORLEX.EXE).
  void SweepFrom(const MemFileSystem& start, const Board& b, int depth) {
    uint64_t calls = 0;
    uint64_t first_sync = 0;
    {
      auto disk = start.AfterKill();
      CutPoints counted(disk.get());
      Run(&counted);
      calls = counted.calls();
      first_sync = counted.first_sync();
    }
    ASSERT_GT(calls, 10u);
    for (uint64_t k = 1; k <= calls + 1; ++k) {
      SCOPED_TRACE("cut before call " + std::to_string(k) + " of " +
                   std::to_string(calls) + " (depth " + std::to_string(depth) +
                   ")");
      auto live = start.AfterKill();
      std::vector<std::pair<std::string, std::unique_ptr<MemFileSystem>>>
          images;
      const auto take = [&] {
        images.emplace_back("kill", live->AfterKill());
        // Before the target's own flush a power cut may lose what the
        // system had not written of it yet: not the run's doing.
        if (!b.target_on_disk && k <= first_sync) return;
        for (size_t p = 0; p <= live->PendingChanges(kBoard); ++p) {
          images.emplace_back("power cut keeping " + std::to_string(p) +
                                  " of the folder's changes",
                              live->AfterPowerCut({{kBoard, p}}));
        }
      };
      CutPoints cut(live.get());
      cut.before = [&](uint64_t call) {
        if (call == k) take();
      };
      const std::string line = Run(&cut);
      if (k == calls + 1) {
        take();
        if (line == kSuccess) {
          const auto log = Look(*live, "ERROR.LOG");
          if (!log ||
              log->data.find("(CommitDirectory)") == std::string::npos) {
            ExpectDurable(*live, b);
          }
        }
      }
      for (auto& [how, image] : images) {
        SCOPED_TRACE(how);
        const std::string print = Fingerprint(*image);
        if (!seen_.insert(print).second) continue;
        ExpectSoundCut(*image, b);
        if (::testing::Test::HasFailure()) return;
        const bool recovery = !Look(*image, "QUORLEX.EXE");
        auto before_next = image->AfterKill();
        const std::string next = Run(image.get());
        ExpectCompleted(*image, b, next);
        if (next == kSuccess && image->PendingChanges(kBoard) > 0) {
          ExpectDurable(*image, b);
        }
        if (::testing::Test::HasFailure()) return;
        if (recovery && depth == 1) SweepFrom(*before_next, b, depth + 1);
      }
    }
  }

  std::set<std::string> seen_;
};

TEST_P(CutSweepTest, EveryCutLeavesAStateTheNextRunFinishes) {
  const Board& b = GetParam();
  auto start = Arrange(b);
  SweepFrom(*start, b, 1);
  EXPECT_GT(seen_.size(), 5u);
  std::printf("%zu distinct states after a cut, each run on once\n",
              seen_.size());
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CutSweepTest,
    ::testing::Values(
        Board{"Fresh"},
        Board{"FreshJustUnpacked", false, false, false, false, false},
        Board{"EqualBackup", false, true}, Board{"EarlierBackup", true},
        Board{"EarlierBackupJustUnpacked", true, false, false, false, false},
        Board{"StrayAside", true, false, true},
        Board{"StrayAsideNoBackup", false, false, true},
        Board{"NodeFile", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace renvola

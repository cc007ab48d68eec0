#include "patch/patch_job.h"

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "tests/support/patch_model.h"
#include "tests/support/status_fixture.h"

namespace renvola {
namespace {

using Strings = std::vector<std::string>;

using testing::Bytes;
using testing::kReplace;
using testing::kSearch;
using testing::Occurrences;
using testing::Patched;

// Plausible program bytes with no 01h in them, so that only the occurrences
// a case puts there can trigger a comparison.
std::string Filler(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    char c = static_cast<char>((seed >> 16) & 0xFF);
    s[i] = c == 0x01 ? 0x02 : c;
  }
  return s;
}

constexpr char kSuccess[] = "QUORLEX.EXE has been successfully patched.\r\n";
constexpr char kPrevious[] = "QUORLEX.EXE has been previously patched.\r\n";

class PatchJobTest : public testing::ScratchDirTest {
 protected:
  // RunPatchJob with the console captured.
  static std::string Run() {
    ::testing::internal::CaptureStdout();
    RunPatchJob();
    return ::testing::internal::GetCapturedStdout();
  }
  // The packed DOS date and time the directory shows for name.
  static uint32_t PackedTime(const std::string& name) {
    dos::FindData found;
    EXPECT_EQ(dos::Dos().FindFirst(name, 0x3F, &found), 0) << name;
    return found.time;
  }
  // Gives name a date and time well in the past, so that a copy that did
  // not carry it over shows.
  static uint32_t SetOldTime(const std::string& name) {
    const uint32_t packed =
        dos::PackDateTime(dos::DateTime{1996, 5, 17, 5, 10, 20, 30, 0});
    dos::Handle h = 0;
    EXPECT_EQ(dos::Dos().Open(name, dos::kAccessRead, &h), 0);
    EXPECT_EQ(dos::Dos().SetFileTime(h, packed), 0);
    EXPECT_EQ(dos::Dos().Close(h), 0);
    return PackedTime(name);
  }
};

// Occurrences, cut-off occurrences, lone 01h bytes and replacements packed
// close together, so that triggers and failed comparisons fall on every
// kind of position, the buffers' boundaries and the tail included.
std::string DenseTriggers(unsigned seed, std::size_t size) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < size) {
    switch (gen() % 6) {
      case 0:
        s += kSearch;
        break;
      case 1:
        s += kSearch.substr(0, 1 + gen() % 11);
        break;
      case 2:
        s += '\x01';
        break;
      case 3:
        s += kReplace;
        break;
      default:
        s += Filler(gen() % 40, gen());
        break;
    }
  }
  s.resize(size);
  return s;
}

struct CopyCase {
  const char* name;
  std::string target;
  int32_t count;
  std::string expected;  // the copy; equal to target when count is 0
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

std::vector<CopyCase> CopyCases() {
  const uint32_t kBuffer = kPatchStreamBuffer;
  std::vector<CopyCase> cases = {
      {"Empty", "", 0, ""},
      {"ElevenBytesTail", kSearch.substr(0, 11), 0, kSearch.substr(0, 11)},
      {"ExactlyTheSequence", kSearch, 1, kReplace},
      {"StepBackAfterFailedComparison",
       Bytes({0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x07}), 1,
       Bytes({0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x85, 0x07})},
      {"OccurrenceEndsAtLastByte", Filler(20) + kSearch, 1,
       Filler(20) + kReplace},
      {"OccurrenceCutByTheEnd", Filler(20) + kSearch.substr(0, 11), 0,
       Filler(20) + kSearch.substr(0, 11)},
      {"TwoOccurrences", Filler(100) + kSearch + Filler(50, 3) + kSearch, 2,
       ""},
      {"BackToBack", kSearch + kSearch + Filler(5), 2, ""},
      {"AlreadyPatched", Filler(30) + kReplace + Filler(30, 9), 0, ""},
      // A trigger 12 bytes before the end whose comparison fails, then a
      // tail that holds further 01h bytes.
      {"FailedComparisonIntoTail",
       Filler(8) + Bytes({0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C}), 0, ""},
      // Occurrences and failed comparisons across the streams' buffer
      // boundaries: the step back then leaves the read buffer.
      {"AcrossBufferBoundary",
       Filler(kBuffer - 5) + kSearch + Filler(kBuffer - 12, 5) +
           Bytes({0x01, 0, 0}) + kSearch + Filler(40, 11),
       2, ""},
      {"FailedComparisonAcrossBoundary",
       Filler(kBuffer - 1) + Bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x07}) +
           Filler(3) + kSearch,
       1, ""},
  };
  for (unsigned seed : {1u, 2u, 3u}) {
    std::string dense = DenseTriggers(seed, 2 * kBuffer + seed * 7);
    const int32_t n = Occurrences(dense);
    cases.push_back({seed == 1   ? "DenseTriggers1"
                     : seed == 2 ? "DenseTriggers2"
                                 : "DenseTriggers3",
                     std::move(dense), n, ""});
  }
  for (CopyCase& c : cases) {
    if (c.expected.empty()) c.expected = Patched(c.target);
  }
  return cases;
}

class CopyTest : public PatchJobTest,
                 public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, CopiesWithEveryOccurrenceReplaced) {
  const CopyCase& c = GetParam();
  WriteFile("QUORLEX.EXE", c.target);
  ::testing::internal::CaptureStdout();
  std::unique_ptr<PatchJob> job = PatchJob::Init();
  ASSERT_NE(job, nullptr);
  job->Execute();
  const int32_t count = job->PatchCount;
  job->Done();
  const std::string console = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(count, c.count);
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
  if (c.count > 0) {
    EXPECT_EQ(console, kSuccess);
    EXPECT_EQ(ReadFile("QUORLEX.EXE"), c.expected);
    EXPECT_EQ(ReadFile("QUORLEX.SAV"), c.target);
  } else {
    EXPECT_EQ(c.expected, c.target);
    EXPECT_EQ(console, kPrevious);
    EXPECT_EQ(ReadFile("QUORLEX.EXE"), c.target);
    EXPECT_FALSE(Exists("QUORLEX.SAV"));
  }
  EXPECT_FALSE(Exists("ERROR.LOG"));
}

INSTANTIATE_TEST_SUITE_P(Patterns, CopyTest, ::testing::ValuesIn(CopyCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(PatchJobTest, BackupAndPatchedCopyKeepTheOldDateAndTime) {
  const std::string target = Filler(3000) + kSearch + Filler(900, 2);
  WriteFile("QUORLEX.EXE", target);
  const uint32_t old_time = SetOldTime("QUORLEX.EXE");

  EXPECT_EQ(Run(), kSuccess);
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), Patched(target));
  EXPECT_EQ(ReadFile("QUORLEX.SAV"), target);
  EXPECT_EQ(PackedTime("QUORLEX.EXE"), old_time);
  EXPECT_EQ(PackedTime("QUORLEX.SAV"), old_time);
  EXPECT_FALSE(Exists("QUORLEX.PAT"));

  // The second run finds nothing and changes nothing.
  EXPECT_EQ(Run(), kPrevious);
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), Patched(target));
  EXPECT_EQ(ReadFile("QUORLEX.SAV"), target);
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
  EXPECT_FALSE(Exists("ERROR.LOG"));
}

TEST_F(PatchJobTest, AnExistingBackupIsNeverReplaced) {
  WriteFile("QUORLEX.SAV", "earlier backup");
  const uint32_t backup_time = SetOldTime("QUORLEX.SAV");
  const std::string reinstalled = Filler(500) + kSearch;
  WriteFile("QUORLEX.EXE", reinstalled);
  const uint32_t target_time = PackedTime("QUORLEX.EXE");

  EXPECT_EQ(Run(), kSuccess);
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), Patched(reinstalled));
  EXPECT_EQ(PackedTime("QUORLEX.EXE"), target_time);
  EXPECT_EQ(ReadFile("QUORLEX.SAV"), "earlier backup");
  EXPECT_EQ(PackedTime("QUORLEX.SAV"), backup_time);
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
}

TEST_F(PatchJobTest, LeftoverWorkFileIsReplacedAndTheRunProceeds) {
  WriteFile("QUORLEX.PAT", std::string(5000, 'x'));
  WriteFile("QUORLEX.EXE", kSearch + Filler(10));
  EXPECT_EQ(Run(), kSuccess);
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), kReplace + Filler(10));
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
}

// Pre-check and open failures: one line, and every file as it was.
TEST_F(PatchJobTest, FailedChecksLeaveEveryFileUntouched) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string line;
  };
  const std::string locate =
      "Unable to locate QUORLEX.EXE, this patch must be applied from the "
      "Quorlex! home directory\r\n";
  const std::string target = kSearch + Filler(100);
  const std::vector<Case> cases = {
      {"missing target", [] {}, locate},
      {"directory named like the target",
       [] { std::filesystem::create_directory("QUORLEX.EXE"); }, locate},
      {"leftover work file without target",
       [] { WriteFile("QUORLEX.PAT", "partial"); },
       "QUORLEX.EXE is missing, QUORLEX.PAT is left from an interrupted "
       "patch, patch has NOT been applied.\r\n"},
      {"read-only target",
       [&] {
         WriteFile("QUORLEX.EXE", target);
         MakeReadOnly("QUORLEX.EXE");
       },
       "QUORLEX.EXE is in-use, please take Quorlex! down and try again.\r\n"},
      {"read-only work file",
       [&] {
         WriteFile("QUORLEX.EXE", target);
         WriteFile("QUORLEX.PAT", "leftover");
         MakeReadOnly("QUORLEX.PAT");
       },
       "Unable to create work file, patch has NOT been applied.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("QUORLEX.EXE");
    std::filesystem::remove_all("QUORLEX.PAT");
    std::filesystem::remove("ERROR.LOG");
    c.arrange();
    const bool had_target = std::filesystem::is_regular_file("QUORLEX.EXE");
    const bool had_work = Exists("QUORLEX.PAT");
    const std::string work = ReadFile("QUORLEX.PAT");

    EXPECT_EQ(Run(), c.line);
    if (had_target) {
      EXPECT_EQ(ReadFile("QUORLEX.EXE"), target);
    }
    EXPECT_EQ(Exists("QUORLEX.PAT"), had_work);
    if (had_work) {
      EXPECT_EQ(ReadFile("QUORLEX.PAT"), work);
    }
    EXPECT_FALSE(Exists("QUORLEX.SAV"));
  }
}

// Fails chosen DOS calls of the run.
class FaultDos : public testing::FixedClockDos {
 public:
  dos::DosCode CreateNew(std::string_view name, uint8_t attr,
                         dos::Handle* h) override {
    const dos::DosCode code = FixedClockDos::CreateNew(name, attr, h);
    if (code == 0 && name == "QUORLEX.PAT") work_handle = *h;
    return code;
  }
  dos::DosCode Open(std::string_view name, uint8_t mode,
                    dos::Handle* h) override {
    const dos::DosCode code = FixedClockDos::Open(name, mode, h);
    if (code == 0 && name == "QUORLEX.EXE" && mode == 0) target_handle = *h;
    return code;
  }
  dos::DosCode Read(dos::Handle h, void* b, uint32_t n,
                    uint32_t* done) override {
    if (fail_read && h == target_handle) return dos::kReadFault;
    if (h == target_handle && ++target_reads == 2 && during_copy) {
      during_copy();
    }
    return FixedClockDos::Read(h, b, n, done);
  }
  dos::DosCode InspectOpen(dos::Handle h, dos::EntryInfo* info) override {
    const dos::DosCode code = FixedClockDos::InspectOpen(h, info);
    if (code != 0 || h != target_handle) return code;
    if (!target_seen) {
      target_changed = info->changed;
      target_seen = true;
    } else if (unlinked_keeps_change_time && info->links == 0) {
      info->changed = target_changed;
    }
    return code;
  }
  dos::DosCode Write(dos::Handle h, const void* b, uint32_t n,
                     uint32_t* done) override {
    if (disk_full && h == work_handle) {
      *done = 0;  // a full disk, as DOS shows it
      return dos::kOk;
    }
    return FixedClockDos::Write(h, b, n, done);
  }
  dos::DosCode Commit(dos::Handle h) override {
    if (fail_commit && h == work_handle) return dos::kWriteFault;
    if (fail_target_commit && h == target_handle) return dos::kWriteFault;
    return FixedClockDos::Commit(h);
  }
  dos::DosCode Close(dos::Handle h) override {
    const dos::DosCode code = FixedClockDos::Close(h);
    // The handle's number may be given to the error log next.
    if (h == target_handle) target_handle = 0xFFFF;
    if (h != work_handle) return code;
    work_handle = 0xFFFF;
    return fail_close ? dos::kWriteFault : code;
  }
  dos::DosCode Rename(std::string_view from, std::string_view to) override {
    ++renames;
    if (from == fail_rename_from || from == also_fail_rename_from) {
      return dos::kAccessDenied;
    }
    return FixedClockDos::Rename(from, to);
  }
  dos::DosCode CommitDirectory(std::string_view name) override {
    if (fail_commit_directory) return dos::kWriteFault;
    return FixedClockDos::CommitDirectory(name);
  }
  dos::DosCode SetExactFileTime(dos::Handle h,
                                const dos::ExactTime& t) override {
    if (fail_time_set && h == work_handle) return dos::kAccessDenied;
    return FixedClockDos::SetExactFileTime(h, t);
  }

  dos::Handle work_handle = 0xFFFF;
  dos::Handle target_handle = 0xFFFF;
  bool fail_read = false;
  bool disk_full = false;
  bool fail_commit = false;
  bool fail_close = false;
  bool fail_target_commit = false;
  std::string fail_rename_from;
  std::string also_fail_rename_from;
  bool fail_commit_directory = false;
  bool fail_time_set = false;
  // Run at the target's second read, while the copy is under way.
  std::function<void()> during_copy;
  int target_reads = 0;
  // The host leaves the change time of a file whose last name went (which
  // POSIX allows): the target's handle shows the time it first showed.
  bool unlinked_keeps_change_time = false;
  bool target_seen = false;
  dos::ExactTime target_changed;
  int renames = 0;
};

TEST_F(PatchJobTest, FailedBackupRenameStopsBeforeTheTargetIsTouched) {
  const std::string target = Filler(200) + kSearch;
  WriteFile("QUORLEX.EXE", target);
  FaultDos faults;
  faults.fail_rename_from = "QUORLEX.EXE";
  dos::DosServices* previous = dos::SetDos(&faults);
  const std::string console = Run();
  dos::SetDos(previous);

  EXPECT_EQ(console,
            "Unable to back up QUORLEX.EXE as QUORLEX.SAV, patch has NOT been "
            "applied.\r\n");
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), target);
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
  EXPECT_EQ(LoggedDescriptions(),
            Strings{"(RenameFile) - QUORLEX.EXE to QUORLEX.SAV!"});
}

struct FaultCase {
  const char* name;
  std::function<void(FaultDos&)> arm;
  bool backup_before;
  std::string line;
  // What the directory holds afterwards.
  bool target_patched;  // QUORLEX.EXE is the patched copy, else the original
  bool target_present;
  bool work_kept;  // QUORLEX.PAT holds the patched copy
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public PatchJobTest,
                  public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, NeverClaimsSuccessWithoutThePatchInPlace) {
  const FaultCase& c = GetParam();
  // Larger than the streams' buffers, so the copy is in mid-flight when a
  // read or write fails.
  const std::string target =
      Filler(3 * kPatchStreamBuffer) + kSearch + Filler(700, 4);
  WriteFile("QUORLEX.EXE", target);
  if (c.backup_before) WriteFile("QUORLEX.SAV", "earlier backup");
  FaultDos faults;
  c.arm(faults);
  dos::DosServices* previous = dos::SetDos(&faults);
  const std::string console = Run();
  dos::SetDos(previous);

  EXPECT_EQ(console, c.line + "\r\n");
  EXPECT_EQ(Exists("QUORLEX.EXE"), c.target_present);
  if (c.target_present) {
    EXPECT_EQ(ReadFile("QUORLEX.EXE"),
              c.target_patched ? Patched(target) : target);
  }
  EXPECT_EQ(Exists("QUORLEX.PAT"), c.work_kept);
  if (c.work_kept) {
    EXPECT_EQ(ReadFile("QUORLEX.PAT"), Patched(target));
  }
  if (c.backup_before) {
    EXPECT_EQ(ReadFile("QUORLEX.SAV"), "earlier backup");
  } else if (c.target_patched || !c.target_present) {
    EXPECT_EQ(ReadFile("QUORLEX.SAV"), target);
  } else {
    EXPECT_FALSE(Exists("QUORLEX.SAV"));
  }
  EXPECT_FALSE(LoggedDescriptions().empty())
      << "the failure left no entry in the error log";
}

const char kReadFailed[] =
    "Unable to read QUORLEX.EXE, patch has NOT been applied.";
const char kWriteFailed[] =
    "Unable to write work file, patch has NOT been applied.";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"ReadError", [](FaultDos& f) { f.fail_read = true; }, false,
                  kReadFailed, false, true, false},
        FaultCase{"DiskFull", [](FaultDos& f) { f.disk_full = true; }, false,
                  kWriteFailed, false, true, false},
        FaultCase{"CommitFails", [](FaultDos& f) { f.fail_commit = true; },
                  false, kWriteFailed, false, true, false},
        // The target's own flush, before any work file exists.
        FaultCase{"TargetFlushFails",
                  [](FaultDos& f) { f.fail_target_commit = true; }, false,
                  kReadFailed, false, true, false},
        FaultCase{"CloseFails", [](FaultDos& f) { f.fail_close = true; }, false,
                  kWriteFailed, false, true, false},
        FaultCase{"InstallRenameFails",
                  [](FaultDos& f) { f.fail_rename_from = "QUORLEX.PAT"; },
                  false,
                  "Unable to install QUORLEX.PAT as QUORLEX.EXE, the patched "
                  "copy is in QUORLEX.PAT, the original in QUORLEX.SAV.",
                  false, false, true},
        // With a backup the old target waits at the aside and goes back.
        FaultCase{"InstallRenameFailsBesideABackup",
                  [](FaultDos& f) { f.fail_rename_from = "QUORLEX.PAT"; }, true,
                  "Unable to replace QUORLEX.EXE, patch has NOT been applied.",
                  false, true, false},
        // The patch is in place in these two; the failures are logged.
        FaultCase{"DirectoryCommitFails",
                  [](FaultDos& f) { f.fail_commit_directory = true; }, false,
                  "QUORLEX.EXE has been successfully patched.", true, true,
                  false},
        FaultCase{"DateAndTimeWriteFails",
                  [](FaultDos& f) { f.fail_time_set = true; }, false,
                  "QUORLEX.EXE has been successfully patched.", true, true,
                  false}),
    [](const auto& info) { return info.param.name; });

// Records where the writes to the work file land.
class WriteLog : public testing::FixedClockDos {
 public:
  dos::DosCode CreateNew(std::string_view name, uint8_t attr,
                         dos::Handle* h) override {
    const dos::DosCode code = FixedClockDos::CreateNew(name, attr, h);
    if (code == 0 && name == "QUORLEX.PAT") work_handle = *h;
    return code;
  }
  dos::DosCode Write(dos::Handle h, const void* b, uint32_t n,
                     uint32_t* done) override {
    if (h == work_handle) {
      uint32_t at = 0;
      (void)FixedClockDos::Seek(h, 0, dos::SeekOrigin::kCurrent, &at);
      writes.push_back({at, n});
    }
    return FixedClockDos::Write(h, b, n, done);
  }
  // The copy, also where the scratch folder's filesystem could clone.
  dos::DosCode CloneFile(dos::Handle, dos::Handle) override {
    return dos::kInvalidFunction;
  }
  dos::Handle work_handle = 0xFFFF;
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // offset, count
};

// The work file is written in whole stream buffers at offsets that are
// multiples of the buffer size, also after a replacement that straddles a
// buffer's end, and after a trigger whose comparison needs the next buffer.
TEST_F(PatchJobTest, WorkFileIsWrittenInWholeAlignedBuffers) {
  const uint32_t b = kPatchStreamBuffer;
  std::string target = Filler(3 * b + 77);
  for (uint32_t at : {b - 5, 2 * b - 3, 2 * b + 100}) {
    target.replace(at, kSearch.size(), kSearch);
  }
  target[3 * b - 2] = 0x01;  // a trigger with its bytes past the buffer
  WriteFile("QUORLEX.EXE", target);
  WriteLog log;
  dos::DosServices* previous = dos::SetDos(&log);
  EXPECT_EQ(Run(), kSuccess);
  dos::SetDos(previous);
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), Patched(target));
  ASSERT_EQ(log.writes.size(), 4u);
  for (size_t i = 0; i < log.writes.size(); ++i) {
    EXPECT_EQ(log.writes[i].first, i * b) << "write " << i;
    EXPECT_EQ(log.writes[i].second, i + 1 < log.writes.size() ? b : 77u)
        << "write " << i;
  }
}

// An occurrence across a buffer's end is replaced whichever of its bytes
// lie before the end: the copy then writes the buffers whole as they were
// read, and rewrites only the replaced bytes it had written already that
// differ (the sequence and its replacement differ in byte 10 alone, so
// only an occurrence with 11 bytes before the end needs that).
TEST_F(PatchJobTest, AnOccurrenceAcrossABufferEndIsReplacedWhereverItIsCut) {
  const uint32_t b = kPatchStreamBuffer;
  for (uint32_t before = 1; before < kPatchLength; ++before) {
    SCOPED_TRACE("bytes before the end: " + std::to_string(before));
    for (const char* name : {"QUORLEX.EXE", "QUORLEX.SAV", "QUORLEX.PAT"}) {
      std::filesystem::remove(name);
    }
    std::string target = Filler(2 * b + 300);
    target.replace(b - before, kSearch.size(), kSearch);
    target.replace(2 * b + 100, kSearch.size(), kSearch);
    WriteFile("QUORLEX.EXE", target);
    WriteLog log;
    dos::DosServices* previous = dos::SetDos(&log);
    EXPECT_EQ(Run(), kSuccess);
    dos::SetDos(previous);
    EXPECT_TRUE(ReadFile("QUORLEX.EXE") == Patched(target));
    const bool rewrite = before > 10;
    ASSERT_EQ(log.writes.size(), rewrite ? 4u : 3u);
    const std::vector<std::pair<uint32_t, uint32_t>> whole = {
        {0, b}, {b, b}, {2 * b, 300}};
    size_t next = 0;
    for (const auto& w : log.writes) {
      if (rewrite && w.second != b && w.first != 2 * b) {
        // The replaced byte, which the first buffer's write had written.
        EXPECT_EQ(w, (std::pair<uint32_t, uint32_t>{b - before, before}));
        continue;
      }
      ASSERT_LT(next, whole.size());
      EXPECT_EQ(w, whole[next]);
      ++next;
    }
  }
}

// A device fault during the copy is logged with the runtime's code and
// text, not as the bare DOS code (which has no text of its own).
TEST_F(PatchJobTest, DeviceFaultsAreLoggedWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(FaultDos&)> arm;
    const char* logged;
  } cases[] = {
      {"read fault", [](FaultDos& f) { f.fail_read = true; },
       "161 - Device Read Fault"},
      {"write fault at the commit", [](FaultDos& f) { f.fail_commit = true; },
       "160 - Device Write Fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("ERROR.LOG");
    WriteFile("QUORLEX.EXE", Filler(3 * kPatchStreamBuffer) + kSearch);
    FaultDos faults;
    c.arm(faults);
    dos::DosServices* previous = dos::SetDos(&faults);
    (void)Run();
    dos::SetDos(previous);
    EXPECT_EQ(LoggedCodes(), Strings{c.logged});
  }
}

// What an earlier run left at the work file's name and cannot be replaced
// is logged as the erase of the leftover logs it: a read-only file refuses
// the erase (one entry), a directory is no file to erase (none).
TEST_F(PatchJobTest, UnreplaceableLeftoverIsLoggedAsItsErase) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    Strings descriptions;
    Strings codes;
  } cases[] = {
      {"a read-only leftover",
       [] {
         WriteFile("QUORLEX.PAT", "partial copy");
         MakeReadOnly("QUORLEX.PAT");
       },
       {"(EraseFName) - QUORLEX.PAT"},
       {"5 - File Access Denied"}},
      {"a directory",
       [] { std::filesystem::create_directory("QUORLEX.PAT"); },
       {},
       {}},
  };
  const std::string target = Filler(200) + kSearch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows removes no read-only file.
    if (std::filesystem::is_regular_file("QUORLEX.PAT")) {
      std::filesystem::permissions("QUORLEX.PAT",
                                   std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
    std::filesystem::remove_all("QUORLEX.PAT");
    std::filesystem::remove("ERROR.LOG");
    WriteFile("QUORLEX.EXE", target);
    c.plant();
    EXPECT_EQ(Run(),
              "Unable to create work file, patch has NOT been applied.\r\n");
    EXPECT_EQ(LoggedDescriptions(), c.descriptions);
    EXPECT_EQ(LoggedCodes(), c.codes);
    EXPECT_EQ(ReadFile("QUORLEX.EXE"), target);
    EXPECT_TRUE(Exists("QUORLEX.PAT"));
  }
}

// A failed time set on the copy leaves the entry that the open of the
// target for its date and time leaves; the patch is in place.
TEST_F(PatchJobTest, FailedTimeSetIsLoggedAsTheTargetsOpen) {
  const std::string target = Filler(200) + kSearch;
  WriteFile("QUORLEX.EXE", target);
  FaultDos faults;
  faults.fail_time_set = true;
  dos::DosServices* previous = dos::SetDos(&faults);
  EXPECT_EQ(Run(), kSuccess);
  dos::SetDos(previous);
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), Patched(target));
  EXPECT_EQ(LoggedDescriptions(), Strings{"(OpenFile) - QUORLEX.EXE"});
  EXPECT_EQ(LoggedCodes(), Strings{"5 - File Access Denied"});
}

TEST_F(PatchJobTest, FailedTargetFlushIsLoggedAsItsStep) {
  WriteFile("QUORLEX.EXE", Filler(200) + kSearch);
  WriteFile("QUORLEX.PAT", "leftover");
  FaultDos faults;
  faults.fail_target_commit = true;
  dos::DosServices* previous = dos::SetDos(&faults);
  const std::string console = Run();
  dos::SetDos(previous);
  EXPECT_EQ(console,
            "Unable to read QUORLEX.EXE, patch has NOT been applied.\r\n");
  EXPECT_EQ(ReadFile("QUORLEX.PAT"), "leftover") << "changed before the flush";
  EXPECT_EQ(LoggedDescriptions(), Strings{"(CommitFile) - QUORLEX.EXE"});
  EXPECT_EQ(LoggedCodes(), Strings{"29 - Unlisted Error"});
}

#ifndef _WIN32
// Another file put at the target's name while the copy runs: the run holds
// the file it copied, so the look right before the swap compares the file
// at the name with the held one, and refuses before anything is renamed;
// also where the host leaves the held file's change time as it was when
// its last name went. The new file stays, a backup there stays. (Windows
// refuses to replace a name whose file is open.)
TEST_F(PatchJobTest, TargetReplacedDuringTheCopyIsRefusedBeforeAnyRename) {
  const std::string target = Filler(3 * kPatchStreamBuffer) + kSearch;
  const std::string newer = Filler(2000, 5) + kSearch;
  struct Case {
    const char* name;
    bool keeps_change_time;
    bool backup_before;
  } cases[] = {
      {"the host moves the change time on", false, false},
      {"the host keeps the change time", true, false},
      {"the host keeps the change time, a backup there", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("QUORLEX.SAV");
    WriteFile("QUORLEX.EXE", target);
    if (c.backup_before) WriteFile("QUORLEX.SAV", "earlier backup");
    FaultDos faults;
    faults.unlinked_keeps_change_time = c.keeps_change_time;
    faults.during_copy = [&] {
      WriteFile("NEW.EXE", newer);
      std::error_code e;
      std::filesystem::rename("NEW.EXE", "QUORLEX.EXE", e);
      EXPECT_FALSE(e) << "the test's replacement: " << e.message();
    };
    dos::DosServices* previous = dos::SetDos(&faults);
    const std::string console = Run();
    dos::SetDos(previous);
    EXPECT_GT(faults.target_reads, 2) << "the copy was cut short";
    EXPECT_EQ(console,
              "QUORLEX.EXE changed during the patch, patch has NOT been "
              "applied.\r\n");
    EXPECT_EQ(faults.renames, 0);
    EXPECT_TRUE(ReadFile("QUORLEX.EXE") == newer);
    EXPECT_FALSE(Exists("QUORLEX.PAT"));
    if (c.backup_before) {
      EXPECT_EQ(ReadFile("QUORLEX.SAV"), "earlier backup");
    } else {
      EXPECT_FALSE(Exists("QUORLEX.SAV"));
    }
  }
}
#endif

// The target left at an aside by a run that could neither install its copy
// nor put the target back: the line says where it is, the work file stays,
// and the next run finishes the installation.
TEST_F(PatchJobTest, TargetLeftAsideIsInstalledOverByTheNextRun) {
  const std::string target = Filler(3000) + kSearch + Filler(40, 3);
  WriteFile("QUORLEX.EXE", target);
  const uint32_t old_time = SetOldTime("QUORLEX.EXE");
  WriteFile("QUORLEX.SAV", "earlier backup");
  FaultDos faults;
  faults.fail_rename_from = "QUORLEX.PAT";
  faults.also_fail_rename_from = "QUORLEX.$$$";
  dos::DosServices* previous = dos::SetDos(&faults);
  const std::string console = Run();
  dos::SetDos(previous);
  EXPECT_EQ(console,
            "QUORLEX.EXE is now QUORLEX.$$$, patch has NOT been applied.\r\n");
  EXPECT_FALSE(Exists("QUORLEX.EXE"));
  EXPECT_TRUE(ReadFile("QUORLEX.$$$") == target);
  EXPECT_TRUE(ReadFile("QUORLEX.PAT") == Patched(target)) << "work file lost";

  EXPECT_EQ(Run(), kSuccess);
  EXPECT_TRUE(ReadFile("QUORLEX.EXE") == Patched(target));
  EXPECT_EQ(PackedTime("QUORLEX.EXE"), old_time);
  EXPECT_EQ(ReadFile("QUORLEX.SAV"), "earlier backup");
  EXPECT_FALSE(Exists("QUORLEX.$$$"));
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
}

// A file at an aside's name that the run did not put there is never
// touched: the next free aside is taken, and with all eleven held the run
// refuses and changes nothing.
TEST_F(PatchJobTest, AsidesHeldByOtherFilesAreLeftAlone) {
  const std::string target = Filler(300) + kSearch;
  const char* const asides[] = {"QUORLEX.$$$", "QUORLEX.$$0", "QUORLEX.$$1",
                                "QUORLEX.$$2", "QUORLEX.$$3", "QUORLEX.$$4",
                                "QUORLEX.$$5", "QUORLEX.$$6", "QUORLEX.$$7",
                                "QUORLEX.$$8", "QUORLEX.$$9"};
  WriteFile("QUORLEX.SAV", "earlier backup");
  for (const char* aside : asides) {
    std::filesystem::remove("QUORLEX.EXE");
    WriteFile("QUORLEX.EXE", target);
    WriteFile(aside, std::string("stray ") + aside);
    if (aside == asides[10]) break;
    EXPECT_EQ(Run(), kSuccess) << "with up to " << aside << " held";
    EXPECT_TRUE(ReadFile("QUORLEX.EXE") == Patched(target));
  }
  EXPECT_EQ(Run(),
            "Unable to replace QUORLEX.EXE, patch has NOT been applied.\r\n");
  EXPECT_TRUE(ReadFile("QUORLEX.EXE") == target);
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
  for (const char* aside : asides) {
    EXPECT_EQ(ReadFile(aside), std::string("stray ") + aside);
  }
  EXPECT_EQ(ReadFile("QUORLEX.SAV"), "earlier backup");
}

// The state a run with a backup leaves after it moved the target aside,
// with the backup removed since: the old target becomes the backup instead
// of being erased, since nothing else stands in for it any more.
TEST_F(PatchJobTest, TargetAtAnAsideBecomesTheBackupWhenThereIsNone) {
  const std::string original = Filler(700) + kSearch + Filler(30, 6);
  WriteFile("QUORLEX.$$$", original);
  WriteFile("QUORLEX.PAT", Patched(original));
  EXPECT_EQ(Run(), kSuccess);
  EXPECT_TRUE(ReadFile("QUORLEX.EXE") == Patched(original));
  EXPECT_TRUE(ReadFile("QUORLEX.SAV") == original) << "the original was lost";
  EXPECT_FALSE(Exists("QUORLEX.$$$"));
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
}

TEST_F(PatchJobTest, InterruptedInstallationIsFinishedByTheNextRun) {
  // What a run that ended between its two renames leaves behind: the work
  // file already carries the old target's date and time.
  const std::string original = Filler(900) + kSearch + Filler(90, 8);
  WriteFile("QUORLEX.SAV", original);
  const uint32_t old_time = SetOldTime("QUORLEX.SAV");
  WriteFile("QUORLEX.PAT", Patched(original));
  EXPECT_EQ(SetOldTime("QUORLEX.PAT"), old_time);

  EXPECT_EQ(Run(), kSuccess);
  EXPECT_EQ(ReadFile("QUORLEX.EXE"), Patched(original));
  EXPECT_EQ(PackedTime("QUORLEX.EXE"), old_time);
  EXPECT_EQ(ReadFile("QUORLEX.SAV"), original);
  EXPECT_FALSE(Exists("QUORLEX.PAT"));
}

TEST_F(PatchJobTest, WorkFileThatIsNotThePatchedBackupIsNeverInstalled) {
  const std::string original = Filler(900) + kSearch + Filler(90, 8);
  const std::string patched = Patched(original);
  for (const std::string& work : {patched.substr(0, patched.size() - 1),
                                  patched + "x", original, Filler(902)}) {
    std::filesystem::remove("QUORLEX.EXE");
    WriteFile("QUORLEX.SAV", original);
    WriteFile("QUORLEX.PAT", work);
    EXPECT_EQ(Run(),
              "QUORLEX.EXE is missing, QUORLEX.PAT and QUORLEX.SAV are left "
              "from an interrupted patch, patch has NOT been applied.\r\n");
    EXPECT_FALSE(Exists("QUORLEX.EXE"));
    EXPECT_EQ(ReadFile("QUORLEX.PAT"), work);
    EXPECT_EQ(ReadFile("QUORLEX.SAV"), original);
  }
}

}  // namespace
}  // namespace renvola

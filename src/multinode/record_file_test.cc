#include <renvola/multinode/record_file.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/fault_host.h"
#include "tests/support/fault_injection.h"
#include "tests/support/lock_fixture.h"
#include "tests/support/record_model.h"
#include <renvola/support/status.h>

namespace renvola {
namespace {

using dos::FaultInjectionDos;
using dos::FileService;
using testing::FaultHost;
using testing::HostCall;

// Records AfterCreate calls; with fill set it writes a first record there,
// as a descendant that formats a new file would.
class CountingFile : public RecordFile {
 public:
  CountingFile() = default;
  explicit CountingFile(bool fill) : fill_(fill) {}
  void AfterCreate() override {
    ++after_create_calls;
    if (fill_) {
      // The new file is empty, so AppendRec sets n to 0. It takes RecSize bytes from the literal,
      // which holds four and a terminator, so fill goes with 4-byte records.
      int32_t n = 0;
      AppendRec(&n, "HEAD");
    }
  }
  // Static, because a failed Init returns no object whose counter could be read. SetUp and the
  // loops set it back to 0.
  static inline int after_create_calls = 0;

 private:
  bool fill_ = false;
};

class RecordFileTest : public testing::LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    CountingFile::after_create_calls = 0;
  }
  void TearDown() override {
    // Done comes first, while the DOS layer and the lock library are still up, because it may have
    // to unlock as well as close. Tests that close the file themselves also reset file_, so it is
    // not closed twice here.
    if (file_ != nullptr) file_->Done();
    file_.reset();
    dos::SetDos(nullptr);
    LockTest::TearDown();
  }

  // Opens DATA.DAT with 4-byte records holding contents.
  void OpenWith(const std::string& contents, uint8_t lock_mode = 1) {
    WriteFile("DATA.DAT", contents);
    // The lower-case name shows in the expected log lines: a refused lock quotes FileName as it
    // was given, data.dat, while a range error quotes the assigned name, DATA.DAT.
    file_ = RecordFile::Init("data.dat", 4, false, lock_mode);
    ASSERT_NE(file_, nullptr);
  }

  std::unique_ptr<RecordFile> file_;
};

TEST_F(RecordFileTest, InitCreatesOrOpensAndRunsTheDescendantsAfterCreate) {
  struct Case {
    bool exists;
    bool force_create;
    const char* contents_after;
    int after_create_calls;
  } cases[] = {
      {false, false, "HEAD", 1},
      {true, true, "HEAD", 1},
      {true, false, "ABCDEFGH", 0},
  };
  for (const Case& c : cases) {
    std::remove("DATA.DAT");
    if (c.exists) WriteFile("DATA.DAT", "ABCDEFGH");
    CountingFile::after_create_calls = 0;
    // The last argument goes on to the CountingFile constructor as fill. HEAD therefore appears in
    // the file exactly when AfterCreate ran: after a create, forced or not, but not after opening
    // an existing file.
    std::unique_ptr<CountingFile> f =
        RecordFile::Init<CountingFile>("data.dat", 4, c.force_create, 1, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CountingFile::after_create_calls, c.after_create_calls);
    EXPECT_EQ(f->file_name(), "data.dat");
    EXPECT_EQ(f->RecordSize(), 4);
    EXPECT_EQ(f->lock_count(), 0);
    f->Done();
    EXPECT_EQ(ReadFile("DATA.DAT"), c.contents_after);
  }
  EXPECT_TRUE(LoggedDescriptions().empty());
}

TEST_F(RecordFileTest, FailedInitLeavesNoObjectAndNoOpenFile) {
  struct Case {
    const char* name;
    uint16_t rec_size;
    bool fail_after_create;
  } cases[] = {
      {"zero record size, new file", 0, false},
      {"zero record size, existing file", 0, false},
      {"after-create failed", 4, true},
  };
  // Separates the first two cases, which have the same values: the first finds no DATA.DAT, the
  // second a four-byte one. The third removes the file again, since AfterCreate runs only for a
  // created file.
  bool existing = false;
  for (const Case& c : cases) {
    if (existing) WriteFile("DATA.DAT", "ABCD");
    existing = true;
    FaultInjectionDos faults(&clock_);
    dos::SetDos(&faults);
    ASSERT_TRUE(faults.RestrictTo("Open,CreateNew,Create,Close,Write"));
    // The first record written by AfterCreate fails.
    if (c.fail_after_create) {
      std::remove("DATA.DAT");
      ASSERT_TRUE(faults.RestrictTo("Write"));
      faults.FailAt(1, dos::kWriteFault);
    }
    // Construct keeps the object only if IoOK still holds after AfterCreate and RecSize is not 0;
    // the cases break one condition or the other.
    std::unique_ptr<CountingFile> f =
        RecordFile::Init<CountingFile>("DATA.DAT", c.rec_size, false, 1, true);
    EXPECT_EQ(f, nullptr) << c.name;
    dos::SetDos(&clock_);
    if (!c.fail_after_create) {
      // For the new file, the handle from CreateNew is closed before the shared open, and
      // CloseQuietly closes the second one, so opens and closes must balance.
      EXPECT_EQ(faults.calls_of(FileService::kOpen) +
                    faults.calls_of(FileService::kCreateNew) +
                    faults.calls_of(FileService::kCreate),
                faults.calls_of(FileService::kClose))
          << c.name;
    }
    // The file stays on disk, and nobody holds it: an exclusive open works.
    EXPECT_TRUE(Exists("DATA.DAT")) << c.name;
    dos::Handle h = 0;
    // Mode 12h asks for read and write access (2) and denies sharing to everyone else (10h), so a
    // handle left open by the failed Init would make this fail.
    EXPECT_EQ(dos::Dos().Open("DATA.DAT", 0x12, &h), 0) << c.name;
    static_cast<void>(dos::Dos().Close(h));
  }
}

// Another node may create the file between the existence test and the
// create: its contents must survive, and the file is not new to us. It
// appears just before the host's first open, the create.
TEST_F(RecordFileTest, FileCreatedMeanwhileByAnotherNodeIsOpenedNotEmptied) {
  FaultHost appearing;
  appearing.Add({HostCall::kOpen, 1, false, host::HostError::kOk, 0, [] {
                   std::ofstream("DATA.DAT", std::ios::binary) << "THEIRS..";
                 }});
  std::unique_ptr<CountingFile> f =
      RecordFile::Init<CountingFile>("DATA.DAT", 4, false, 1, true);
  ASSERT_NE(f, nullptr);
  // The file passed for missing, then CreateNew answered kFileExists. CreateIfMissing opens it and
  // returns false, so AfterCreate is skipped and the eight bytes count as two records.
  EXPECT_EQ(CountingFile::after_create_calls, 0);
  EXPECT_EQ(f->RecordCount(), 2);
  f->Done();
  EXPECT_EQ(ReadFile("DATA.DAT"), "THEIRS..");
}

TEST_F(RecordFileTest, CreateThatFailsIsReportedAsCreateFile) {
  std::unique_ptr<CountingFile> f =
      RecordFile::Init<CountingFile>("NODIR\\DATA.DAT", 4, false, 1);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(IoStatus, dos::kPathNotFound);
  EXPECT_FALSE(IoOK);
  // CreateIfMissing returns false only for kFileExists, so after this failure AfterCreate still
  // runs although there is no file. With fill off it makes no file call of its own, and the
  // create's status and single log entry stand.
  EXPECT_EQ(CountingFile::after_create_calls, 1);
  EXPECT_EQ(LoggedDescriptions(),
            std::vector<std::string>{"(CreateFile) - NODIR\\DATA.DAT"});
}

TEST_F(RecordFileTest, AppendGoesToTheRecordCount) {
  file_ = RecordFile::Init("DATA.DAT", 100, false, 1);
  ASSERT_NE(file_, nullptr);
  const std::string a(100, 'a');
  int32_t n = -1;
  file_->AppendRec(&n, a.data());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(file_->RecordCount(), 1);

  // A shorter piece at the end does not count and is written over.
  WriteFile("DATA.DAT", std::string(250, 'x'));
  // The contents change while file_ stays open, so the count has to come from the current size:
  // 250 / 100 gives 2. The append then seeks to 2 * 100 = 200, covers the 50 loose bytes and ends
  // the file at 300.
  EXPECT_EQ(file_->RecordCount(), 2);
  file_->AppendRec(&n, a.data());
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ReadFile("DATA.DAT"), std::string(200, 'x') + a);
  EXPECT_TRUE(IoOK);
}

// DeleteRec(1) on three records copies record 2 over record 1 and cuts the file at record 2.
// InsertRec(1) first appends a zeroed record as number 3, copies 2 to 3 and 1 to 2, then writes
// NNNN at 1. InsertRec(5) lies past the end, so it only appends, and new_n reports the real place,
// 3.
TEST_F(RecordFileTest, InsertAndDeleteShiftTheFollowingRecords) {
  struct Case {
    const char* before;
    std::function<void(RecordFile&, int32_t*, bool*)> op;
    const char* after;
    int32_t new_n;  // -1: not an insert
  } cases[] = {
      {"AAAABBBBCCCC", [](RecordFile& f, int32_t*, bool*) { f.DeleteRec(1); },
       "AAAACCCC", -1},
      {"AAAABBBBCCCC", [](RecordFile& f, int32_t*, bool*) { f.DeleteRec(0); },
       "BBBBCCCC", -1},
      {"AAAABBBBCCCC", [](RecordFile& f, int32_t*, bool*) { f.DeleteRec(2); },
       "AAAABBBB", -1},
      {"AAAA", [](RecordFile& f, int32_t*, bool*) { f.DeleteRec(0); }, "", -1},
      {"AAAABBBBCCCC",
       [](RecordFile& f, int32_t* n, bool* ok) {
         *ok = f.InsertRec(1, n, "NNNN");
       },
       "AAAANNNNBBBBCCCC", 1},
      {"AAAABBBBCCCC",
       [](RecordFile& f, int32_t* n, bool* ok) {
         *ok = f.InsertRec(0, n, "NNNN");
       },
       "NNNNAAAABBBBCCCC", 0},
      {"AAAABBBBCCCC",
       [](RecordFile& f, int32_t* n, bool* ok) {
         *ok = f.InsertRec(5, n, "NNNN");
       },
       "AAAABBBBCCCCNNNN", 3},
      {"",
       [](RecordFile& f, int32_t* n, bool* ok) {
         *ok = f.InsertRec(0, n, "NNNN");
       },
       "NNNN", 0},
  };
  for (const Case& c : cases) {
    OpenWith(c.before);
    // The deletes leave both outputs alone, so these starting values are what their cases expect
    // afterwards.
    int32_t new_n = -1;
    bool ok = true;
    c.op(*file_, &new_n, &ok);
    EXPECT_TRUE(ok) << c.before << " -> " << c.after;
    EXPECT_EQ(new_n, c.new_n) << c.after;
    // InsertRec holds the lock while it calls LockedAppendRec, so the count goes 1, 2, 1 and must
    // be back at 0 here.
    EXPECT_EQ(file_->lock_count(), 0);
    file_->Done();
    file_.reset();
    EXPECT_EQ(ReadFile("DATA.DAT"), c.after);
  }
  EXPECT_TRUE(LoggedDescriptions().empty());
}

// A record that another node appends while the insert waits for the lock
// must not be overwritten by the shift: it is appended just before the
// host takes the lock.
TEST_F(RecordFileTest, InsertCountsTheRecordsUnderTheLock) {
  OpenWith("AAAABBBBCCCC");
  FaultHost appending;
  appending.Add({HostCall::kLockRange, 1, false, host::HostError::kOk, 0, [] {
                   std::ofstream("DATA.DAT", std::ios::binary | std::ios::app)
                       << "XXXX";
                 }});
  int32_t n = -1;
  // The insert's own lock is the first kLockRange call, so XXXX arrives before the count.
  // RecordCount then gives 4, the zeroed record becomes number 4, and records 3, 2 and 1 each move
  // up one, XXXX included.
  EXPECT_TRUE(file_->InsertRec(1, &n, "NNNN"));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ReadFile("DATA.DAT"), "AAAANNNNBBBBCCCCXXXX");
}

TEST_F(RecordFileTest, NestedLocksReachTheLibraryOnce) {
  OpenWith("AAAABBBB");
  FaultInjectionDos counting(&clock_);
  dos::SetDos(&counting);
  file_->Lock();
  file_->Lock();
  EXPECT_EQ(file_->lock_count(), 2);
  EXPECT_TRUE(IoOK);
  // Held against other nodes.
  const dos::Handle other = OtherHandle("DATA.DAT");
  // The second handle plays another node and tries the same byte that Lock takes, offset 0 and
  // length 1. It goes straight to HostDos, so its calls stay out of the counts below.
  EXPECT_EQ(dos::HostDos()->LockRegion(other, 0, 1), dos::kLockViolation);
  file_->Unlock();
  EXPECT_EQ(dos::HostDos()->LockRegion(other, 0, 1), dos::kLockViolation);
  file_->Unlock();
  file_->Unlock();  // at 0: nothing
  EXPECT_EQ(file_->lock_count(), 0);
  // Two locks and three unlocks come down to one call of each kind, because only the steps between
  // 0 and 1 reach the library.
  EXPECT_EQ(counting.calls_of(FileService::kLockRegion), 1u);
  EXPECT_EQ(counting.calls_of(FileService::kUnlockRegion), 1u);
  EXPECT_EQ(dos::HostDos()->LockRegion(other, 0, 1), 0);
  // The close also drops the lock just obtained through this handle; otherwise the next
  // file_->Lock would find the byte taken.
  static_cast<void>(dos::HostDos()->Close(other));

  // Done releases every level with one unlock.
  file_->Lock();
  file_->Lock();
  file_->Lock();
  file_->Done();
  file_.reset();
  // The counters run on from the first half, so 2 means one more call for the three levels.
  EXPECT_EQ(counting.calls_of(FileService::kLockRegion), 2u);
  EXPECT_EQ(counting.calls_of(FileService::kUnlockRegion), 2u);
  dos::SetDos(&clock_);
}

TEST_F(RecordFileTest, LockModesWithoutTheLibraryMakeNoLockCalls) {
  for (uint8_t mode : {0, 2}) {
    OpenWith("AAAA", mode);
    FaultInjectionDos counting(&clock_);
    dos::SetDos(&counting);
    // Starting from false makes the difference visible: mode 0 calls ResetIoStatus, mode 2 leaves
    // the status as it was.
    IoOK = false;
    file_->Lock();
    EXPECT_EQ(IoOK, mode == 0);  // mode 0 reports success, others nothing
    file_->Unlock();
    EXPECT_EQ(file_->lock_count(), 0);
    EXPECT_EQ(counting.calls_of(FileService::kLockRegion), 0u);
    dos::SetDos(&clock_);
    file_->Done();
    file_.reset();
  }
}

TEST_F(RecordFileTest, LockedWriteInModeZeroReportsTheUnlock) {
  OpenWith("AAAABBBB", 0);
  FaultInjectionDos faults(&clock_);
  dos::SetDos(&faults);
  ASSERT_TRUE(faults.RestrictTo("Write"));
  faults.FailAt(1, dos::kWriteFault);
  // The write fails, logs its entry and sets the status, but in mode 0 the closing Unlock calls
  // ResetIoStatus. The log entry and the unchanged file are then the only signs of the failure.
  file_->LockedWriteRec(1, "NNNN");
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(IoStatus, 0);
  EXPECT_EQ(LoggedDescriptions(),
            std::vector<std::string>{"(BlockWrite3) - DATA.DAT"});
  EXPECT_EQ(ReadFile("DATA.DAT"), "AAAABBBB");
  // file_ is still open, and TearDown closes it after the local faults object is gone, so the
  // fixture's layer must be current again.
  dos::SetDos(&clock_);
}

// A lock that is not obtained stops the locked operations: nothing is
// written, the status is the lock's, one entry is logged, and no unlock
// follows. Once the lock is free again the same operation works.
TEST_F(RecordFileTest, LockedOperationsFailWhenTheLockIsNotObtained) {
  int32_t n = -1;
  struct Case {
    const char* what;
    std::function<bool(RecordFile&)> run;  // false when the call failed
    std::string after;                     // the file once the lock is free
  } cases[] = {
      {"LockedAppendRec",
       [&](RecordFile& f) { return f.LockedAppendRec(&n, "NNNN"); },
       "AAAABBBBNNNN"},
      {"LockedWriteRec",
       [&](RecordFile& f) {
         f.LockedWriteRec(1, "NNNN");
         // LockedWriteRec returns nothing, so the status it leaves serves as its result; DeleteRec
         // below is judged in the same way.
         return IoOK;
       },
       "AAAANNNN"},
      {"InsertRec in the middle",
       [&](RecordFile& f) { return f.InsertRec(0, &n, "NNNN"); },
       "NNNNAAAABBBB"},
      {"InsertRec at the end",
       [&](RecordFile& f) { return f.InsertRec(7, &n, "NNNN"); },
       "AAAABBBBNNNN"},
      {"DeleteRec",
       [&](RecordFile& f) {
         f.DeleteRec(0);
         return IoOK;
       },
       "BBBB"},
  };
  struct Refusal {
    const char* what;
    bool initialised;  // false: the library refuses before trying
    const char* code;
  } refusals[] = {
      {"wait ran out", true, "10335 - Record lock attempt failed (BTLockRec)"},
      {"library refused", false, "10455 - BTInitIsam not called (general)"},
  };
  // The other handle keeps the byte locked through the first run, so a low limit makes the wait
  // run out soon.
  RetryLimit = 2;
  for (const Refusal& refusal : refusals) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(refusal.what) + ": " + c.what);
      OpenWith("AAAABBBB");
      const dos::Handle other = OtherHandle("DATA.DAT");
      ASSERT_EQ(dos::HostDos()->LockRegion(other, 0, 1), 0);
      if (!refusal.initialised) isam::ExitIsam();
      // Each round must see only its own entry, so the log of the round before is removed.
      std::remove("ERROR.LOG");
      FaultInjectionDos counting(&clock_);
      dos::SetDos(&counting);
      ResetIoStatus();
      EXPECT_FALSE(c.run(*file_));
      EXPECT_FALSE(IoOK);
      EXPECT_EQ(IoStatus, refusal.initialised ? 10335 : 10455);
      // The entry has two possible writers: the retry step when the wait ran out, and
      // RefuseUnlocked when the library refused before any attempt. One entry in both cases shows
      // that they do not both log.
      EXPECT_EQ(LoggedDescriptions(),
                std::vector<std::string>{
                    "Unable to execute BTIsamLockRecord for data.dat"});
      EXPECT_EQ(LoggedCodes(), std::vector<std::string>{refusal.code});
      EXPECT_EQ(ReadFile("DATA.DAT"), "AAAABBBB");
      EXPECT_EQ(file_->lock_count(), 0);
      EXPECT_EQ(counting.calls_of(FileService::kUnlockRegion), 0u);

      isam::InitIsam();
      ASSERT_EQ(dos::HostDos()->UnlockRegion(other, 0, 1), 0);
      // Runs on the same object that was just refused. TakeLock clears lock_refused_ before each
      // attempt, so the earlier refusal must not carry over.
      EXPECT_TRUE(c.run(*file_));
      EXPECT_EQ(ReadFile("DATA.DAT"), c.after);
      EXPECT_EQ(file_->lock_count(), 0);
      static_cast<void>(dos::HostDos()->Close(other));
      dos::SetDos(&clock_);
      file_->Done();
      file_.reset();
    }
  }
}

// Eight bytes hold records 0 and 1, so 2 is the first number ReadRec, WriteRec and DeleteRec
// refuse. SeekRec does not look at the count: it refuses only negative numbers and offsets above
// 2^31 - 1. DeleteRec checks under the lock and sets the range error again after unlocking, which
// is why both the status and lock_count are checked for each case.
TEST_F(RecordFileTest, RecordNumbersOutsideTheFileAreRejected) {
  char buffer[4];
  int32_t n = 0;
  struct Case {
    const char* contents;
    std::function<void(RecordFile&)> op;
    const char* logged;
  } cases[] = {
      {"AAAABBBB", [&](RecordFile& f) { f.ReadRec(-1, buffer); },
       "(ReadRec) Record #-1 - DATA.DAT"},
      {"AAAABBBB", [&](RecordFile& f) { f.ReadRec(2, buffer); },
       "(ReadRec) Record #2 - DATA.DAT"},
      {"AAAABBBB", [](RecordFile& f) { f.WriteRec(-1, "NNNN"); },
       "(WriteRec) Record #-1 - DATA.DAT"},
      {"AAAABBBB", [](RecordFile& f) { f.WriteRec(2, "NNNN"); },
       "(WriteRec) Record #2 - DATA.DAT"},
      {"AAAABBBB", [](RecordFile& f) { f.DeleteRec(2); },
       "(DeleteRec) Record #2 - DATA.DAT"},
      {"AAAABBBB", [](RecordFile& f) { f.DeleteRec(-1); },
       "(DeleteRec) Record #-1 - DATA.DAT"},
      {"", [](RecordFile& f) { f.DeleteRec(0); },
       "(DeleteRec) Record #0 - DATA.DAT"},
      {"AAAABBBB",
       [&](RecordFile& f) { EXPECT_FALSE(f.InsertRec(-1, &n, "NNNN")); },
       "(InsertRec) Record #-1 - DATA.DAT"},
      {"AAAABBBB", [](RecordFile& f) { f.SeekRec(-3); },
       "(SeekRec) Record #-3 - DATA.DAT"},
      // 4 * 536870912 = 2^31: beyond a 32-bit offset.
      {"AAAABBBB", [](RecordFile& f) { f.SeekRec(536870912); },
       "(SeekRec) Record #536870912 - DATA.DAT"},
      {"AAAABBBB", [&](RecordFile& f) { f.SReadRec(-1, buffer); },
       "(SSeekRec) Record #-1 - DATA.DAT"},
  };
  for (const Case& c : cases) {
    OpenWith(c.contents);
    WriteFile("ERROR.LOG", "");
    c.op(*file_);
    EXPECT_EQ(IoStatus, kRecordRangeError) << c.logged;
    EXPECT_FALSE(IoOK) << c.logged;
    EXPECT_EQ(LoggedDescriptions(), std::vector<std::string>{c.logged});
    EXPECT_EQ(LoggedCodes(),
              std::vector<std::string>{"201 - Range Check Error"});
    EXPECT_EQ(file_->lock_count(), 0);
    file_->Done();
    file_.reset();
    EXPECT_EQ(ReadFile("DATA.DAT"), c.contents) << c.logged;
  }
  // The range check comes before any seek or read, so even SReadRec, the retrying variant, must
  // not have waited.
  EXPECT_TRUE(testing::Retries().waits.empty());
}

TEST_F(RecordFileTest, DoneEraseRemovesTheFileAndDestructionCloses) {
  OpenWith("AAAA");
  // DoneErase closes the file before erasing it. The destructor that follows finds it closed and
  // does nothing.
  file_->DoneErase();
  file_.reset();
  EXPECT_FALSE(Exists("DATA.DAT"));

  // Destroyed without Done: the handle is closed all the same.
  FaultInjectionDos counting(&clock_);
  dos::SetDos(&counting);
  OpenWith("AAAA");
  file_->Lock();
  // The destructor closes the file without calling Unlock, so the lock held here has to end with
  // the handle, as the other handle confirms below.
  file_.reset();
  EXPECT_EQ(counting.calls_of(FileService::kOpen),
            counting.calls_of(FileService::kClose));
  const dos::Handle other = OtherHandle("DATA.DAT");
  EXPECT_EQ(dos::HostDos()->LockRegion(other, 0, 1), 0);
  static_cast<void>(dos::HostDos()->Close(other));
  dos::SetDos(&clock_);
}

// Random appends, writes, inserts and deletes, plain, locked and retrying,
// against the record model: the file must equal the model after each.
TEST_F(RecordFileTest, MatchesAnInMemoryModelUnderRandomOperations) {
  constexpr uint16_t kSize = 6;
  file_ = RecordFile::Init("MODEL.DAT", kSize, true, 1);
  ASSERT_NE(file_, nullptr);
  testing::RecordModel model(kSize);
  // The fixed seed repeats the same sequence in each run, so a reported step number can be reached
  // again.
  std::mt19937 random(20261222);
  auto pick = [&](int32_t below) {
    // below must be above 0, since the remainder by zero is undefined; the cases that need an
    // existing record skip the step when count is 0.
    return static_cast<int32_t>(random() % static_cast<uint32_t>(below));
  };
  int serial = 0;
  auto next_record = [&] {
    // Adding 1000000 keeps the leading zeros: serial 41 gives 1000041, whose last six digits are
    // 000041. The 1500 steps therefore use different records, and a misplaced one shows up in the
    // comparison.
    std::string text = std::to_string(1000000 + serial++ % 1000000);
    return text.substr(text.size() - kSize);
  };
  for (int step = 0; step < 1500; ++step) {
    const std::string record = next_record();
    const int32_t count = model.Count();
    int32_t n = -1;
    switch (pick(8)) {
      case 0:
        file_->AppendRec(&n, record.data());
        EXPECT_EQ(n, model.Append(record));
        break;
      case 1:
        EXPECT_TRUE(file_->LockedAppendRec(&n, record.data()));
        EXPECT_EQ(n, model.Append(record));
        break;
      case 2:
        file_->SAppendRec(&n, record.data());
        EXPECT_EQ(n, model.Append(record));
        break;
      case 3:
        if (count == 0) continue;
        n = pick(count);
        if (pick(2) == 0) {
          file_->WriteRec(n, record.data());
        } else {
          file_->SWriteRec(n, record.data());
        }
        model.Write(n, record);
        break;
      case 4:
        if (count == 0) continue;
        n = pick(count);
        file_->LockedWriteRec(n, record.data());
        model.Write(n, record);
        break;
      case 5:
      case 6: {
        // Reaches up to two places past the end: with 5 records it gives 0 to 7, where 5, 6 and 7
        // all append as record 5.
        const int32_t at = pick(count + 3);
        EXPECT_TRUE(file_->InsertRec(at, &n, record.data()));
        EXPECT_EQ(n, model.Insert(at, record));
        break;
      }
      default:
        if (count == 0) continue;
        n = pick(count);
        file_->DeleteRec(n);
        model.Delete(n);
        break;
    }
    ASSERT_TRUE(IoOK) << "step " << step;
    ASSERT_EQ(file_->lock_count(), 0);
    ASSERT_EQ(ReadFile("MODEL.DAT"), model.bytes()) << "step " << step;
    if (model.Count() > 0) {
      // There is no terminator in the buffer, so the comparison below has to pass the length.
      char back[kSize];
      const int32_t k = pick(model.Count());
      file_->SReadRec(k, back);
      ASSERT_EQ(std::string(back, kSize), model.Record(k));
    }
  }
  EXPECT_TRUE(LoggedDescriptions().empty());
}

// A process outside the layer that locks a whole file (as lockf does)
// until it is let go.
class WholeFileLocker {
 public:
  // The lock is taken in a child process because fcntl locks belong to a process and would not
  // stand in the way of the test's own calls. The child reports y or n through ready, then blocks
  // on control_ until the parent closes its end. If a pipe or the fork fails, locked() stays
  // false.
  explicit WholeFileLocker(const char* name) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(control_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // While the child held a copy of this write end, its read below would never see end of file
      // and it would not exit.
      close(control_[1]);
      close(ready[0]);
      const int fd = open(name, O_RDWR);
      // Zero start and length cover the file from its first byte to its end, however far it grows.
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      const char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      while (read(control_[0], &c, 1) > 0) {
      }
      // _exit skips the exit handlers and stream buffers inherited from the test process, which
      // must run and be flushed only there.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies without reporting gives end of file here
    // instead of a read that never returns.
    close(ready[1]);
    close(control_[0]);
    char ok = 'n';
    locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~WholeFileLocker() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    close(control_[1]);
    int status;
    // The lock ends with the child, so after this wait it is certainly gone. Setting pid_ to -1
    // then lets the destructor call Release again without effect.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int control_[2] = {-1, -1};
  bool locked_ = false;
};

// An open held up by another program's lock over the whole file waits for
// it, with the retry window and pauses, instead of failing at once; a wait
// that runs out fails with the one entry of the retry step.
TEST_F(RecordFileTest, OpenWaitsForAWholeFileLockOfAnotherProgram) {
  WriteFile("SHARED.DAT", std::string(20, 'r'));
  {
    WholeFileLocker peer("SHARED.DAT");
    ASSERT_TRUE(peer.locked());
    // The peer lets go during the third wait, so the next attempt opens the file and exactly three
    // waits are recorded.
    testing::Retries().on_wait = [&](std::size_t waits) {
      if (waits == 3) peer.Release();
    };
    std::unique_ptr<RecordFile> f =
        RecordFile::Init("SHARED.DAT", 10, false, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(testing::Retries().waits.size(), 3u);
    ASSERT_FALSE(testing::Retries().shown.empty());
    EXPECT_EQ(testing::Retries().shown.front(), "1 of 45 SHARED.DAT");
    EXPECT_EQ(f->RecordCount(), 2);
    f->Done();
    EXPECT_TRUE(LoggedDescriptions().empty());
  }
  // Drops the callback, which refers to the peer destroyed with the block above, along with the
  // waits recorded so far.
  testing::Retries() = testing::RetryRecord();
  WholeFileLocker peer("SHARED.DAT");
  ASSERT_TRUE(peer.locked());
  RetryLimit = 2;
  EXPECT_EQ(RecordFile::Init("SHARED.DAT", 10, false, 1), nullptr);
  // 33 is the DOS code for a lock violation: the status left behind is that of the refused open,
  // and closing the abandoned object must not change it.
  EXPECT_EQ(IoStatus, 33);
  EXPECT_EQ(
      LoggedDescriptions(),
      std::vector<std::string>{"Unable to execute (SOpenFile) for SHARED.DAT"});
}

}  // namespace
}  // namespace renvola

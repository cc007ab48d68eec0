#include <renvola/support/retry_file.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/lock_fixture.h"
#include <renvola/support/checked_file.h>
#include <renvola/support/status.h>

namespace renvola {
namespace {

using testing::Retries;

// Fails the reads, writes or seeks of one handle from the k-th on (the
// error log's own file is left alone) and counts them.
class HandleFaults : public dos::DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  enum Service { kRead, kWrite, kSeek };

  // The first call is number 1. With from 1 and once set, call 1 fails and call 2 passes through;
  // without once, call 2 fails as well. A from of 0 fails nothing and only counts. Arming again
  // restarts the count.
  void Fail(dos::Handle h, Service s, int from, bool once = false) {
    handle_ = h;
    service_ = s;
    from_ = from;
    once_ = once;
    calls_ = 0;
  }
  int calls() const { return calls_; }

  dos::DosCode Read(dos::Handle h, void* b, uint32_t n,
                    uint32_t* done) override {
    if (Hit(h, kRead)) {
      *done = 0;
      return dos::kLockViolation;
    }
    return DosWrapper::Read(h, b, n, done);
  }
  dos::DosCode Write(dos::Handle h, const void* b, uint32_t n,
                     uint32_t* done) override {
    // An injected failure returns before the wrapped service is called, so neither the file's
    // bytes nor its position change.
    if (Hit(h, kWrite)) {
      *done = 0;
      return dos::kLockViolation;
    }
    return DosWrapper::Write(h, b, n, done);
  }
  dos::DosCode Seek(dos::Handle h, int32_t off, dos::SeekOrigin o,
                    uint32_t* p) override {
    if (Hit(h, kSeek)) return dos::kLockViolation;
    return DosWrapper::Seek(h, off, o, p);
  }

 private:
  // Calls for another handle or service return before the counter, so calls() covers the armed
  // pair alone, failed calls included.
  bool Hit(dos::Handle h, Service s) {
    if (h != handle_ || s != service_) return false;
    ++calls_;
    return from_ > 0 && (once_ ? calls_ == from_ : calls_ >= from_);
  }

  dos::Handle handle_ = 0xFFFF;
  Service service_ = kRead;
  int from_ = 0;
  bool once_ = false;
  int calls_ = 0;
};

class RetryFileTest : public testing::LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    WriteFile("DATA.DAT", "0123456789");
    // Records are 4 bytes, so the 10-byte file holds two whole records and 2 bytes more.
    OpenFile(f_, 4, "data.dat");
    ASSERT_TRUE(IoOK);
    previous_ = dos::SetDos(&faults_);
  }
  void TearDown() override {
    // The wrapper is a member of this fixture, so it must be uninstalled before the fixture is
    // destroyed.
    dos::SetDos(previous_);
    CloseFile(f_);
    LockTest::TearDown();
  }

  FileVar f_;
  HandleFaults faults_{&clock_};
  dos::DosServices* previous_ = nullptr;
};

TEST_F(RetryFileTest, SuccessAtOnceMakesOneAttemptAndNoEntry) {
  // A leftover count shows that a success sets it back to 0.
  RetryCount = 5;
  char buffer[8] = {};
  faults_.Fail(f_.handle, HandleFaults::kRead, 0);
  SBlockRead3(f_, buffer, 2);
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_EQ(faults_.calls(), 1);
  EXPECT_EQ(Retries().hides, 1);
  EXPECT_EQ(RetryCount, 0);
  EXPECT_TRUE(LoggedDescriptions().empty());
}

TEST_F(RetryFileTest, OneFailureIsRetriedAndLeavesNoEntry) {
  faults_.Fail(f_.handle, HandleFaults::kWrite, 1, /*once=*/true);
  // The failed attempt moved nothing, so the second one still writes at offset 0 and replaces
  // "0123".
  SBlockWrite3(f_, "abcd", 1);
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(IoStatus, 0);
  EXPECT_EQ(Retries().shown, std::vector<std::string>{"1 of 45 DATA.DAT"});
  EXPECT_EQ(Retries().waits.size(), 1u);
  EXPECT_EQ(faults_.calls(), 2);
  EXPECT_TRUE(LoggedDescriptions().empty());
  EXPECT_EQ(ReadFile("DATA.DAT"), "abcd456789");
}

// Without a retry step (a program that did not start the retry policy) a
// failure is final at once: one attempt and the operation's own entry.
TEST_F(RetryFileTest, WithoutAStepTheFirstFailureIsFinal) {
  SetFileRetryStep(nullptr);
  faults_.Fail(f_.handle, HandleFaults::kWrite, 1);
  SBlockWrite3(f_, "abcd", 1);
  EXPECT_FALSE(IoOK);
  EXPECT_NE(IoStatus, 0);
  EXPECT_EQ(faults_.calls(), 1);
  EXPECT_TRUE(Retries().shown.empty());
  EXPECT_EQ(LoggedDescriptions(),
            std::vector<std::string>{"(SBlockWrite3) - DATA.DAT"});
}

// Every operation that keeps failing: 46 attempts, then the retry step's
// entry and the operation's own.
TEST_F(RetryFileTest, PersistentFailureIsGivenUpAfter46Attempts) {
  char buffer[8];
  struct Case {
    HandleFaults::Service service;
    std::function<void(FileVar&)> run;
    const char* give_up;
    const char* description;
  } cases[] = {
      {HandleFaults::kRead, [&](FileVar& f) { SBlockRead3(f, buffer, 1); },
       "Unable to execute (SBlockRead3) for DATA.DAT",
       "(SBlockRead3) - DATA.DAT"},
      {HandleFaults::kWrite, [](FileVar& f) { SBlockWrite3(f, "abcd", 1); },
       "Unable to execute (SBlockWrite3) for DATA.DAT",
       "(SBlockWrite3) - DATA.DAT"},
      {HandleFaults::kSeek, [](FileVar& f) { SSeek(f, 12); },
       "Unable to execute (SSeek) Rec #12 for DATA.DAT",
       "(SSeek) Record #12 - DATA.DAT"},
  };
  for (const Case& c : cases) {
    // Log, record and count start afresh for each service, since the expectations below are totals
    // for one run.
    WriteFile("ERROR.LOG", "");
    Retries() = testing::RetryRecord();
    RetryCount = 0;
    faults_.Fail(f_.handle, c.service, 1);
    c.run(f_);
    EXPECT_EQ(faults_.calls(), 46) << c.service;
    EXPECT_EQ(Retries().shown.size(), 45u) << c.service;
    EXPECT_EQ(IoStatus, dos::kLockViolation) << c.service;
    EXPECT_FALSE(IoOK) << c.service;
    // The step's entry comes first because it gives up inside the loop, and the operation reports
    // only after the loop.
    EXPECT_EQ(LoggedDescriptions(),
              (std::vector<std::string>{c.give_up, c.description}))
        << c.service;
    EXPECT_EQ(LoggedCodes().size(), 2u);
  }
}

TEST_F(RetryFileTest, ReadingPastTheEndIsRetriedLikeAConflict) {
  char buffer[12];
  std::memset(buffer, '.', sizeof buffer);
  faults_.Fail(f_.handle, HandleFaults::kRead, 0);
  // Three records need 12 bytes and the file has 10, so the read falls short with no fault armed.
  // Nothing seeks back between attempts, which is why the later ones start at the end of the file.
  SBlockRead3(f_, buffer, 3);
  EXPECT_EQ(IoStatus, 100);
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(Retries().shown.size(), 45u);
  // The first attempt read what was left; later ones found nothing.
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(
      LoggedDescriptions(),
      (std::vector<std::string>{"Unable to execute (SBlockRead3) for DATA.DAT",
                                "(SBlockRead3) - DATA.DAT"}));
}

}  // namespace
}  // namespace renvola

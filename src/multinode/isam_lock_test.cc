#include <renvola/multinode/isam_lock.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/fault_injection.h"
#include "tests/support/lock_fixture.h"
#include <renvola/multinode/retry_policy.h>
#include <renvola/support/status.h>

namespace renvola {
namespace {

using testing::Retries;

class IsamLockTest : public testing::LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    WriteFile("DATA.DAT", "records");
    ASSERT_EQ(dos::Dos().Open("DATA.DAT", 0x42, &handle_), 0);
    other_ = OtherHandle("DATA.DAT");
  }
  void TearDown() override {
    static_cast<void>(dos::Dos().Close(handle_));
    static_cast<void>(dos::Dos().Close(other_));
    LockTest::TearDown();
  }

  dos::Handle handle_ = 0;
  // Static so that a lambda without captures, such as the on_wait hook below, can release the
  // competing lock.
  static inline dos::Handle other_ = 0;
};

TEST_F(IsamLockTest, ImmediateLockClearsAnEarlierRunOfFailures) {
  // State left by an earlier failure: the success path has to set RetryCount back to 0 and
  // overwrite IoOK.
  RetryCount = 7;
  IoOK = false;
  SLockRecord(handle_, 0, 1, "DATA.DAT");
  EXPECT_TRUE(IoOK);
  EXPECT_TRUE(IsamSuccess);
  EXPECT_EQ(RetryCount, 0);
  // The hide hook runs on success even when no retry was shown.
  EXPECT_EQ(Retries().hides, 1);
  EXPECT_TRUE(Retries().shown.empty());
  // Held now: the other description cannot take it.
  EXPECT_EQ(dos::Dos().LockRegion(other_, 0, 1), dos::kLockViolation);

  SUnLockRecord(handle_, 0, 1, "DATA.DAT");
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(dos::Dos().LockRegion(other_, 0, 1), 0);
  EXPECT_TRUE(LoggedDescriptions().empty());
}

TEST_F(IsamLockTest, LockHeldElsewhereIsRetriedThenGivenUp) {
  ASSERT_EQ(dos::Dos().LockRegion(other_, 0, 1), 0);
  SLockRecord(handle_, 0, 1, "C:\\BBS\\DATA.DAT");
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(IsamErrorCode, kLockAttemptFailed);
  // 46 attempts fail: the first 45 each raise the counter and wait, and the last finds 45 < 45
  // false and gives up.
  EXPECT_EQ(RetryCount, 45);
  ASSERT_EQ(Retries().shown.size(), 45u);
  EXPECT_EQ(Retries().shown.front(), "1 of 45 C:\\BBS\\DATA.DAT");
  EXPECT_EQ(Retries().shown.back(), "45 of 45 C:\\BBS\\DATA.DAT");
  ASSERT_EQ(Retries().waits.size(), 45u);
  for (int32_t ms : Retries().waits) {
    EXPECT_GE(ms, 500);
    EXPECT_LE(ms, 599);
  }
  EXPECT_EQ(Retries().hides, 1);
  EXPECT_EQ(LoggedDescriptions(),
            std::vector<std::string>{
                "Unable to execute BTIsamLockRecord for C:\\BBS\\DATA.DAT"});
  EXPECT_EQ(LoggedCodes(),
            std::vector<std::string>{
                "10335 - Record lock attempt failed (BTLockRec)"});

  // The counter stays at the limit: the next conflict gives up at once.
  SLockRecord(handle_, 0, 1, "DATA.DAT");
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(Retries().shown.size(), 45u);
  EXPECT_EQ(LoggedDescriptions().size(), 2u);
}

TEST_F(IsamLockTest, LockObtainedOnceTheHolderLetsGo) {
  ASSERT_EQ(dos::Dos().LockRegion(other_, 0, 1), 0);
  // The holder lets go during the second wait, so attempts one and two fail and the third
  // succeeds, which takes the counter from 2 back to 0.
  Retries().on_wait = [](std::size_t waits) {
    if (waits == 2) {
      ASSERT_EQ(dos::Dos().UnlockRegion(other_, 0, 1), 0);
    }
  };
  SLockRecord(handle_, 0, 1, "DATA.DAT");
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(Retries().shown,
            (std::vector<std::string>{"1 of 45 DATA.DAT", "2 of 45 DATA.DAT"}));
  EXPECT_EQ(RetryCount, 0);
  EXPECT_EQ(Retries().hides, 1);
  EXPECT_TRUE(LoggedDescriptions().empty());
}

TEST_F(IsamLockTest, FailedUnlockIsNeitherRetriedNorLogged) {
  // The unlock code is not in class 2, so the status step passes the retry as unwanted: one
  // attempt, no wait and no log entry.
  SUnLockRecord(999, 0, 1, "DATA.DAT");
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(IsamErrorCode, kUnlockAttemptFailed);
  EXPECT_TRUE(Retries().shown.empty());
  EXPECT_TRUE(Retries().waits.empty());
  EXPECT_TRUE(LoggedDescriptions().empty());
}

TEST_F(IsamLockTest, UninitialisedLibraryRefusesBothWrappersOnce) {
  isam::ExitIsam();
  // No fault is armed here; the object only counts calls, to show that no lock request reaches the
  // file services.
  dos::FaultInjectionDos counting(&clock_);
  dos::DosServices* previous = dos::SetDos(&counting);
  SLockRecord(handle_, 0, 1, "DATA.DAT");
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(IsamErrorCode, isam::kNotInitialised);
  SUnLockRecord(handle_, 0, 1, "DATA.DAT");
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(IsamErrorCode, isam::kNotInitialised);
  // The counting object is local, so the previous services must be back in place before it goes
  // out of scope.
  dos::SetDos(previous);
  EXPECT_EQ(counting.calls_of(dos::FileService::kLockRegion), 0u);
  EXPECT_TRUE(Retries().waits.empty());
  EXPECT_TRUE(LoggedDescriptions().empty());
}

TEST_F(IsamLockTest, RetryStepByErrorClass) {
  struct Case {
    bool retry_wanted;
    int16_t code;
    bool stops;
    int hides;
    const char* logged;  // nullptr: no entry
  } cases[] = {
      {false, 10335, true, 1, nullptr},
      {true, 10335, false, 0, nullptr},
      {true, 10005, true, 1, "Unable to execute (Op) for F.DAT"},
      {true, 10455, true, 1, "Unable to execute (Op) for F.DAT"},
      {true, 10210, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    WriteFile("ERROR.LOG", "");
    Retries() = testing::RetryRecord();
    // Below the limit, so a wanted class 2 retry is still granted: 10335 moves the counter from 3
    // to 4 and the step returns false.
    RetryCount = 3;
    IsamSuccess = false;
    IsamErrorCode = static_cast<isam::IsamCode>(c.code);
    EXPECT_EQ(IsamRetryStep(c.retry_wanted, "F.DAT", "Op"), c.stops) << c.code;
    // 10210 takes the default branch, which stops without calling the hide hook, hence 0 hides in
    // its row.
    EXPECT_EQ(Retries().hides, c.hides) << c.code;
    const std::vector<std::string> logged = LoggedDescriptions();
    if (c.logged == nullptr) {
      EXPECT_TRUE(logged.empty()) << c.code;
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{c.logged}) << c.code;
    }
    // Only a success or an unwanted retry resets the counter.
    EXPECT_EQ(RetryCount, !c.retry_wanted ? 0 : c.stops ? 3 : 4) << c.code;
  }
}

}  // namespace
}  // namespace renvola

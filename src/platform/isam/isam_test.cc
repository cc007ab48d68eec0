/*
 * Exercises the region-lock calls through two handles on one small file, so that one handle can
 * hold bytes the other wants. The fixture swaps the library's pause for a recorder, which makes
 * the number and length of waits checkable without sleeping. That swap also keeps BTIsamLockRecord
 * on plain tries with pauses between them, since its single long wait is taken only with the
 * library's own pause. Outcomes are read from both the return value and the global IsamSuccess and
 * IsamErrorCode, which the tests clear wherever an earlier result could mask a new one.
 */
#include <renvola/platform/isam/isam.h>

#include <fstream>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "tests/support/fault_injection.h"
#include "tests/support/scratch_dir.h"

namespace renvola::isam {
namespace {

// Pauses recorded instead of slept; a test may act at the n-th pause.
std::vector<uint16_t> pauses;
void (*on_pause)(std::size_t count) = nullptr;
void FakePause(uint16_t ms) {
  pauses.push_back(ms);
  // The pause is recorded first, so the hook sees 1 at the first pause.
  if (on_pause != nullptr) on_pause(pauses.size());
}

class IsamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    // The temporary stream closes at the end of this statement, so the ten bytes are in the file
    // before either handle opens it.
    std::ofstream("DATA.DAT") << "0123456789";
    ASSERT_EQ(dos::Dos().Open("DATA.DAT", 0x42, &mine_), 0);
    ASSERT_EQ(dos::Dos().Open("DATA.DAT", 0x42, &theirs_), 0);
    pauses.clear();
    on_pause = nullptr;
    previous_pause_ = SetIsamPause(FakePause);
    InitIsam();
    IsamClearStatus();
  }
  void TearDown() override {
    SetIsamPause(previous_pause_);
    ExitIsam();
    static_cast<void>(dos::Dos().Close(mine_));
    static_cast<void>(dos::Dos().Close(theirs_));
  }

  testing::ScratchDir scratch_;
  // Two open file descriptions: their region locks exclude each other as
  // two processes' locks do.
  dos::Handle mine_ = 0;
  // Static because on_pause is a plain function pointer: its lambdas cannot capture the fixture,
  // yet must reach this handle.
  static inline dos::Handle theirs_ = 0;
  IsamPauseProc previous_pause_ = nullptr;
};

TEST_F(IsamTest, LockExcludesOthersUntilUnlocked) {
  ASSERT_TRUE(BTIsamLockRecord(0, 1, mine_, 768, 64));
  EXPECT_TRUE(IsamSuccess);
  EXPECT_EQ(IsamErrorCode, 0);
  EXPECT_TRUE(pauses.empty());

  EXPECT_FALSE(BTIsamLockRecord(0, 1, theirs_, 768, 64));
  EXPECT_FALSE(IsamSuccess);
  EXPECT_EQ(IsamErrorCode, kLockFailed);
  EXPECT_EQ(IsamErrorClass(), 2);
  // Bytes beyond the locked one are free.
  EXPECT_TRUE(BTIsamLockRecord(1, 4, theirs_, 768, 64));

  ASSERT_TRUE(BTIsamUnLockRecord(0, 1, mine_));
  EXPECT_TRUE(BTIsamLockRecord(0, 1, theirs_, 768, 64));
}

TEST_F(IsamTest, ConflictIsTriedUntilTheTimeoutIsSpent) {
  // The expected count is timeout / delay in whole numbers: 768 / 64 = 12, 100 / 64 = 1, 63 / 64 =
  // 0. A delay of 0 means one try and no pause, whatever the timeout.
  struct Case {
    uint16_t timeout, delay;
    std::size_t pauses;
  } cases[] = {{768, 64, 12}, {100, 64, 1}, {63, 64, 0}, {768, 0, 0}};
  ASSERT_TRUE(BTIsamLockRecord(0, 1, theirs_, 0, 0));
  for (const Case& c : cases) {
    pauses.clear();
    EXPECT_FALSE(BTIsamLockRecord(0, 1, mine_, c.timeout, c.delay));
    EXPECT_EQ(pauses.size(), c.pauses) << c.timeout << "/" << c.delay;
    for (uint16_t ms : pauses) EXPECT_EQ(ms, c.delay);
  }
}

TEST_F(IsamTest, LockTakenWhenTheHolderLetsGoDuringThePauses) {
  ASSERT_TRUE(BTIsamLockRecord(0, 1, theirs_, 0, 0));
  // The holder lets go inside the third pause, so the fourth try succeeds and nine of the twelve
  // allowed pauses are never used.
  on_pause = [](std::size_t count) {
    if (count == 3) {
      ASSERT_EQ(dos::Dos().UnlockRegion(theirs_, 0, 1), 0);
    }
  };
  EXPECT_TRUE(BTIsamLockRecord(0, 1, mine_, 768, 64));
  EXPECT_TRUE(IsamSuccess);
  EXPECT_EQ(pauses.size(), 3u);
}

TEST_F(IsamTest, RefusalsOtherThanAConflictAreNotWaitedFor) {
  // Handle 999 passes the range check and is refused by the DOS layer with something other than a
  // lock conflict. The other rows fail ValidRange before any DOS call; their handle 0 stands for
  // mine_.
  struct Case {
    int32_t start, length;
    dos::Handle handle;
  } cases[] = {{0, 1, 999}, {-1, 1, 0}, {0, 0, 0}, {0, -5, 0}};
  for (const Case& c : cases) {
    const dos::Handle h = c.handle == 0 ? mine_ : c.handle;
    pauses.clear();
    IsamClearStatus();
    EXPECT_FALSE(BTIsamLockRecord(c.start, c.length, h, 768, 64));
    EXPECT_EQ(IsamErrorCode, kLockFailed);
    EXPECT_TRUE(pauses.empty());
    IsamClearStatus();
    EXPECT_FALSE(BTIsamUnLockRecord(c.start, c.length, h));
    EXPECT_FALSE(IsamSuccess);
    EXPECT_EQ(IsamErrorCode, kUnlockFailed);
  }
}

TEST_F(IsamTest, UninitialisedLibraryRefusesBeforeTrying) {
  ExitIsam();
  // Wraps the host's services to count calls, so a count of 0 shows that the refusal came before
  // any lock or unlock was attempted.
  dos::FaultInjectionDos counting(dos::HostDos());
  dos::DosServices* previous = dos::SetDos(&counting);
  // The refusal reports true with the failure in the status.
  EXPECT_TRUE(BTIsamLockRecord(0, 1, mine_, 768, 64));
  EXPECT_FALSE(IsamSuccess);
  EXPECT_EQ(IsamErrorCode, kNotInitialised);
  IsamClearStatus();
  EXPECT_TRUE(BTIsamUnLockRecord(0, 1, mine_));
  EXPECT_EQ(IsamErrorCode, kNotInitialised);
  EXPECT_EQ(counting.calls(), 0u);
  dos::SetDos(previous);
  InitIsam();
  EXPECT_TRUE(BTIsamLockRecord(0, 1, mine_, 768, 64));
  EXPECT_TRUE(IsamSuccess);
}

TEST_F(IsamTest, CallFromInsideAPauseIsRefused) {
  ASSERT_TRUE(BTIsamLockRecord(0, 1, theirs_, 0, 0));
  static bool inner_result = false;
  static int16_t inner_code = 0;
  on_pause = [](std::size_t count) {
    if (count != 1) return;
    inner_result = BTIsamUnLockRecord(0, 1, theirs_);
    // Saved here because the outer call overwrites the status with kLockFailed once its 128 / 64 =
    // 2 pauses are spent.
    inner_code = IsamErrorCode;
  };
  EXPECT_FALSE(BTIsamLockRecord(0, 1, mine_, 128, 64));
  EXPECT_TRUE(inner_result);
  EXPECT_EQ(inner_code, kRecursiveCall);
  // Still held by the other handle: the inner unlock was not performed.
  EXPECT_FALSE(BTIsamLockRecord(0, 1, mine_, 0, 0));
}

TEST(IsamErrorClassTest, Table) {
  // Both ends of the ranges 10200 to 10299 and 10001 to 10009 are listed with their outside
  // neighbours, which fall through to class 4.
  struct Case {
    int16_t code;
    int error_class;
  } cases[] = {{0, 0},     {9903, 1},  {10200, 1}, {10299, 1}, {10410, 1},
               {9900, 2},  {10065, 2}, {10110, 2}, {10306, 2}, {10330, 2},
               {10332, 2}, {10335, 2}, {10355, 2}, {10397, 2}, {10399, 2},
               {10001, 3}, {10009, 3}, {10000, 4}, {10010, 4}, {10199, 4},
               {10300, 4}, {10340, 4}, {10345, 4}, {10446, 4}, {10455, 4},
               {1, 4},     {-1, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsamErrorClassOf(static_cast<IsamCode>(c.code)), c.error_class)
        << c.code;
  }
  IsamErrorCode = static_cast<IsamCode>(10397);
  EXPECT_EQ(IsamErrorClass(), 2);
  IsamClearStatus();
  EXPECT_TRUE(IsamSuccess);
  EXPECT_EQ(IsamErrorClass(), 0);
}

}  // namespace
}  // namespace renvola::isam

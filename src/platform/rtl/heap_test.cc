/*
 * Tests the heap's accounting, its error handler protocol and its free-memory figure. Most cases
 * lower the limit to force a failure instead of exhausting real memory. The handlers record their
 * calls in globals, and cases that end the process or change its resource limits run in a child.
 */
#include "platform/rtl/heap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "tests/support/test_child.h"

namespace renvola::rtl {
namespace {

using testing::RunInChild;

int handler_calls = 0;
uint16_t last_size = 0;
int AnswerNoBlock(uint16_t size) {
  ++handler_calls;
  last_size = size;
  return 1;
}
int AnswerAlwaysRetry(uint16_t) {
  ++handler_calls;
  return 2;
}
// Makes room on its first call, as a handler that drops a cache would.
int MakeRoomThenRetry(uint16_t) {
  ++handler_calls;
  SetHeapLimit(SIZE_MAX);
  return 2;
}

// Handler and limit are global to the heap, so they are put back after each test; otherwise a low
// limit would fail later allocations.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetHeapErrorHandler();
    handler_calls = 0;
  }
  void TearDown() override {
    SetHeapLimit(SIZE_MAX);
    SetHeapErrorHandler(saved_);
  }
  HeapErrorHandler saved_ = nullptr;
};

TEST_F(HeapTest, LimitCountsBlocksInUse) {
  SetHeapErrorHandler(AnswerNoBlock);
  // Everything is measured from this base, so blocks already in use do not matter.
  const std::size_t base = HeapInUse();
  SetHeapLimit(base + 100);
  void* a = GetMem(60);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(HeapInUse(), base + 60);
  // With 60 of 100 bytes used, 41 is one too many, while the 40 below fits exactly.
  EXPECT_EQ(GetMem(41), nullptr);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(last_size, 41);
  void* b = GetMem(40);
  EXPECT_NE(b, nullptr);
  FreeMem(a, 60);
  FreeMem(b, 40);
  FreeMem(nullptr, 10);
  EXPECT_EQ(HeapInUse(), base);
}

TEST_F(HeapTest, SizeZeroYieldsNothingWithoutTheHandler) {
  SetHeapErrorHandler(AnswerNoBlock);
  EXPECT_EQ(GetMem(0), nullptr);
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(HeapTest, LargeRequestIsReportedAsFFFFh) {
  SetHeapErrorHandler(AnswerNoBlock);
  // A limit equal to the bytes in use leaves no room, so any nonzero request fails.
  SetHeapLimit(HeapInUse());
  EXPECT_EQ(GetMem(70000), nullptr);
  EXPECT_EQ(last_size, 0xFFFF);
}

TEST_F(HeapTest, RetryAnswerTriesAgainBoundedly) {
  SetHeapLimit(HeapInUse());
  SetHeapErrorHandler(AnswerAlwaysRetry);
  EXPECT_EQ(GetMem(8), nullptr);
  // The handler is asked once per failed attempt, and its last permitted answer ends the request
  // without another try.
  EXPECT_EQ(handler_calls, kHeapRetryLimit);

  handler_calls = 0;
  SetHeapErrorHandler(MakeRoomThenRetry);
  void* block = GetMem(8);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(handler_calls, 1);
  FreeMem(block, 8);
}

TEST_F(HeapTest, FatalAnswerIsRunError203) {
  // No handler, answer 0 and the unknown answer 7 must all be fatal.
  for (HeapErrorHandler handler :
       {static_cast<HeapErrorHandler>(nullptr), +[](uint16_t) { return 0; },
        +[](uint16_t) { return 7; }}) {
    const auto result = RunInChild([handler] {
      SetHeapErrorHandler(handler);
      SetHeapLimit(HeapInUse());
      (void)GetMem(16);
      // Reached only if GetMem returned, and then the code would be 50 instead of 203.
      _exit(50);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 203);
    EXPECT_EQ(result.err, "Runtime error 203 at 0000:0000.\r\n");
  }
}

TEST_F(HeapTest, MemAvailIsTheLimitsRemainderWhenSmaller) {
  const uint64_t unlimited = MemAvail();
  EXPECT_GT(unlimited, 4096u);
  SetHeapLimit(HeapInUse() + 1000);
  EXPECT_EQ(MemAvail(), 1000u);
  SetHeapLimit(0);  // below what is in use: nothing left, not a wrap-around
  EXPECT_EQ(MemAvail(), 0u);
}

TEST_F(HeapTest, MemAvailHonoursTheDataLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings do not fit under a data limit";
#endif
  constexpr uint64_t kRoom = 32u << 20;
  // The lowered data limit applies to the whole process, so it is set in a child.
  const auto result = RunInChild([] {
    struct rlimit unlimited;
    getrlimit(RLIMIT_DATA, &unlimited);
    // A cap a little above what the process uses now.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages[6] = {};
    if (statm == nullptr || std::fscanf(statm, "%llu %llu %llu %llu %llu %llu",
                                        &pages[0], &pages[1], &pages[2],
                                        &pages[3], &pages[4], &pages[5]) != 6) {
      _exit(60);
    }
    std::fclose(statm);
    struct rlimit cap = unlimited;
    // The sixth statm field counts data and stack pages; multiplied by the page size it gives
    // bytes, and kRoom adds 32 MiB.
    cap.rlim_cur = pages[5] * sysconf(_SC_PAGESIZE) + kRoom;
    if (setrlimit(RLIMIT_DATA, &cap) != 0) _exit(61);
    const uint64_t avail = MemAvail();
    // Only an upper bound is checked, because the system may report less free memory than the
    // limit leaves.
    _exit(avail > 0 && avail <= kRoom ? 0 : 62);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.code, 0);
}

}  // namespace
}  // namespace renvola::rtl

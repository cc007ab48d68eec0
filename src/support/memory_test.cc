#include <renvola/support/memory.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "platform/rtl/heap.h"

namespace renvola {
namespace {

int handler_calls = 0;
int CountingHandler(uint16_t) {
  ++handler_calls;
  return 1;
}

// Keeps the heap's handler and limit as each test found them.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_handler_ = rtl::GetHeapErrorHandler();
    handler_calls = 0;
  }
  void TearDown() override {
    rtl::SetHeapLimit(SIZE_MAX);
    rtl::SetHeapErrorHandler(saved_handler_);
  }

 private:
  rtl::HeapErrorHandler saved_handler_ = nullptr;
};

TEST(NilOnHeapErrorTest, AnswersTryAgainOnlyForSizeZero) {
  EXPECT_EQ(NilOnHeapError(0), 2);
  EXPECT_EQ(NilOnHeapError(1), 1);
  EXPECT_EQ(NilOnHeapError(65535), 1);
}

TEST_F(MemoryTest, SizeZeroYieldsNoBlockAndLeavesTheHeapAlone) {
  rtl::SetHeapErrorHandler(CountingHandler);
  int sentinel = 0;
  void* block = &sentinel;
  const std::size_t in_use = rtl::HeapInUse();
  EXPECT_FALSE(AllocZeroed(&block, 0));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(rtl::HeapInUse(), in_use);
  EXPECT_EQ(rtl::GetHeapErrorHandler(), &CountingHandler);
}

TEST_F(MemoryTest, NewBlockIsZeroWhateverTheHeapHeldBefore) {
  constexpr uint16_t kSize = 4096;
  void* dirty = rtl::GetMem(kSize);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xAA, kSize);
  rtl::FreeMem(dirty, kSize);

  void* block = nullptr;
  ASSERT_TRUE(AllocZeroed(&block, kSize));
  ASSERT_NE(block, nullptr);
  const std::vector<uint8_t> zeros(kSize, 0);
  EXPECT_EQ(std::memcmp(block, zeros.data(), kSize), 0);
  FreeAndClear(&block, kSize);
}

// The exchange of handlers must hold both when the process runs with a
// handler of its own and when none is installed (which would end the
// program on a failed request).
TEST_F(MemoryTest, ExhaustedHeapGivesFalseAndKeepsTheProcessHandler) {
  for (rtl::HeapErrorHandler installed :
       {rtl::HeapErrorHandler{nullptr}, &CountingHandler}) {
    rtl::SetHeapErrorHandler(installed);
    rtl::SetHeapLimit(rtl::HeapInUse());
    int sentinel = 0;
    void* block = &sentinel;
    EXPECT_FALSE(AllocZeroed(&block, 16));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(rtl::GetHeapErrorHandler(), installed);
    EXPECT_EQ(handler_calls, 0);
    rtl::SetHeapLimit(SIZE_MAX);
  }
}

TEST_F(MemoryTest, FreeAndClearReleasesOnceAndClears) {
  const std::size_t in_use = rtl::HeapInUse();
  void* block = nullptr;
  ASSERT_TRUE(AllocZeroed(&block, 100));
  EXPECT_EQ(rtl::HeapInUse(), in_use + 100);
  FreeAndClear(&block, 100);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(rtl::HeapInUse(), in_use);
  FreeAndClear(&block, 100);  // a second call finds nothing to release
  EXPECT_EQ(rtl::HeapInUse(), in_use);
}

TEST(SameBytesTest, ComparesUpToLength) {
  const uint8_t a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t last[12];
  std::memcpy(last, a, sizeof a);
  last[11] = 0;
  const uint8_t other[12] = {};
  EXPECT_TRUE(SameBytes(a, a, 12));
  EXPECT_FALSE(SameBytes(a, last, 12));
  EXPECT_TRUE(SameBytes(a, last, 11));
  EXPECT_TRUE(SameBytes(a, other, 0));
}

TEST(SameBytesTest, StopsAtTheFirstDifference) {
  // Both areas are one byte long on the heap: a comparison that read on
  // after the differing first byte would run out of them (the sanitizer
  // build reports it).
  std::vector<uint8_t> first(1, 'A');
  std::vector<uint8_t> second(1, 'B');
  EXPECT_FALSE(SameBytes(first.data(), second.data(), 65520));
}

}  // namespace
}  // namespace renvola

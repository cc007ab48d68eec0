#include "platform/rtl/random.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace renvola::rtl {
namespace {

TEST(RandomTest, SameSequenceFromTheFixedStart) {
  ResetRandom();
  std::vector<uint16_t> first;
  for (int i = 0; i < 50; ++i) first.push_back(Random(100));
  ResetRandom();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Random(100), first[i]) << i;
}

TEST(RandomTest, DegenerateRanges) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(1), 0);
    EXPECT_LT(Random(65535), 65535);
  }
}

TEST(RandomTest, EvenOverZeroTo99) {
  ResetRandom();
  constexpr int kDraws = 100000;
  std::array<int, 100> counts{};
  for (int i = 0; i < kDraws; ++i) {
    const uint16_t r = Random(100);
    ASSERT_LT(r, 100);
    ++counts[r];
  }
  // Chi-square with 99 degrees of freedom: 150 is far beyond the 99.9%
  // point (about 149), so only a biased generator fails.
  double chi2 = 0;
  for (int c : counts) {
    const double d = c - kDraws / 100.0;
    chi2 += d * d / (kDraws / 100.0);
  }
  EXPECT_LT(chi2, 150.0);
  // Consecutive draws are not locked together (a weak low-bit generator
  // with a remainder would alternate parity).
  int same_parity = 0;
  uint16_t prev = Random(100);
  for (int i = 0; i < 10000; ++i) {
    const uint16_t r = Random(100);
    same_parity += (r % 2) == (prev % 2);
    prev = r;
  }
  EXPECT_NEAR(same_parity, 5000, 300);
}

}  // namespace
}  // namespace renvola::rtl

#include "platform/rtl/random.h"

namespace renvola::rtl {
namespace {

// A full-period 32-bit linear congruential generator (multiplier 1664525,
// increment 1013904223). Its low bits are weak, so Random scales by the
// high bits instead of taking a remainder.
constexpr uint32_t kStartState = 0x5EED1234u;
uint32_t state = kStartState;

}  // namespace

uint16_t Random(uint16_t range) {
  state = state * 1664525u + 1013904223u;
  return static_cast<uint16_t>((uint64_t{state} * range) >> 32);
}

void ResetRandom() { state = kStartState; }

}  // namespace renvola::rtl

// The runtime's pseudo-random generator. It starts from the same fixed
// state in every run and is never seeded from the clock.
#ifndef RENVOLA_PLATFORM_RTL_RANDOM_H_
#define RENVOLA_PLATFORM_RTL_RANDOM_H_

#include <cstdint>

namespace renvola::rtl {

// A uniform integer in 0 .. range-1 (0 when range is 0).
uint16_t Random(uint16_t range);
// Puts the generator back to its fixed start state.
void ResetRandom();

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_RANDOM_H_

// Memory and byte helpers: a zero-filled allocation that reports failure as
// a result, a release that clears the caller's reference, and an equality
// test of two byte areas.
#ifndef RENVOLA_SUPPORT_MEMORY_H_
#define RENVOLA_SUPPORT_MEMORY_H_

#include <cstdint>

#pragma GCC visibility push(default)

namespace renvola {

// On success *block designates a new block of size bytes, all 00h, and the
// result is true; on failure (or size 0) *block is nullptr and the result is
// false, and the program goes on. Size 0 leaves the heap untouched. The
// process's heap-error handler is never called and is in force again when it
// returns. The caller owns the block and returns it with FreeAndClear.
// REQUIRES: block is not nullptr (a nullptr block gives false).
[[nodiscard]] bool AllocZeroed(void** block, uint16_t size);
// Returns *block (obtained with the same size) and sets it to nullptr;
// nothing when it is nullptr already.
void FreeAndClear(void** block, uint16_t size);
// True when both areas hold the same length bytes (true for length 0).
// Reads no byte after the first difference. REQUIRES: length <= 65520.
[[nodiscard]] bool SameBytes(const void* first, const void* second,
                             uint16_t length);
// The heap-error handler AllocZeroed uses: 2 for size 0, 1 otherwise.
int NilOnHeapError(uint16_t size);

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_SUPPORT_MEMORY_H_

// Memory and byte helpers: a zero-filled allocation that reports failure as
// a result, a release that clears the caller's reference, and an equality
// test of two byte areas.
#ifndef RENVOLA_SUPPORT_MEMORY_H_
#define RENVOLA_SUPPORT_MEMORY_H_

#include <cstdint>

namespace renvola {

// On success *block designates size zero bytes and the result is true; on
// failure (or size 0) *block is nullptr and the result is false. The
// process's heap-error handler is in force again when it returns.
bool AllocZeroed(void** block, uint16_t size);
// Returns *block (obtained with the same size) and sets it to nullptr;
// nothing when it is nullptr already.
void FreeAndClear(void** block, uint16_t size);
// True when both areas hold the same length bytes (true for length 0).
// REQUIRES: length <= 65520.
bool SameBytes(const void* first, const void* second, uint16_t length);
// The heap-error handler AllocZeroed uses: 2 for size 0, 1 otherwise.
int NilOnHeapError(uint16_t size);

}  // namespace renvola

#endif  // RENVOLA_SUPPORT_MEMORY_H_

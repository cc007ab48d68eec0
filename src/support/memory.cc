#include <renvola/support/memory.h>

#include <cstring>

#include "platform/rtl/heap.h"

namespace renvola {

int NilOnHeapError(uint16_t size) {
  // Size 0 is the heap's notice that its top moved; "try again" is the
  // answer the heap expects there and ignores.
  return size == 0 ? 2 : 1;
}

bool AllocZeroed(void** block, uint16_t size) {
  if (block == nullptr) return false;
  // Whatever handler the process runs with, a failed request here must
  // yield no block instead of ending the program.
  const rtl::HeapErrorHandler previous = rtl::GetHeapErrorHandler();
  rtl::SetHeapErrorHandler(NilOnHeapError);
  void* obtained = size == 0 ? nullptr : rtl::GetMem(size);
  if (obtained != nullptr) std::memset(obtained, 0, size);
  *block = obtained;
  rtl::SetHeapErrorHandler(previous);
  return obtained != nullptr;
}

void FreeAndClear(void** block, uint16_t size) {
  if (block == nullptr || *block == nullptr) return;
  rtl::FreeMem(*block, size);
  *block = nullptr;
}

bool SameBytes(const void* first, const void* second, uint16_t length) {
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  for (uint16_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace renvola

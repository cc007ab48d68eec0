/*
 * Hands out memory through malloc while counting the bytes in use against an optional limit. When
 * the limit or malloc refuses a request, GetMem asks the installed handler whether to give up, try
 * again or end the program. The count relies on FreeMem getting the same size as GetMem.
 */
#include "platform/rtl/heap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/machine.h"
#include <renvola/platform/rtl/exit_chain.h>

namespace renvola::rtl {
namespace {

HeapErrorHandler heap_error_handler = nullptr;
std::size_t heap_limit = SIZE_MAX;
std::size_t heap_in_use = 0;

}  // namespace

HeapErrorHandler GetHeapErrorHandler() { return heap_error_handler; }

void SetHeapErrorHandler(HeapErrorHandler handler) {
  heap_error_handler = handler;
}

void* GetMem(uint32_t size) {
  if (size == 0) return nullptr;
  int retries = 0;
  for (;;) {
    // Subtracting avoids the overflow that adding size could cause. The first test keeps the
    // subtraction from wrapping when the limit was set below the bytes in use.
    if (heap_in_use <= heap_limit && size <= heap_limit - heap_in_use) {
      void* block = std::malloc(size);
      if (block != nullptr) {
        heap_in_use += size;
        return block;
      }
    }
    const uint16_t reported = size > 0xFFFF ? 0xFFFF : size;
    const int answer =
        heap_error_handler == nullptr ? 0 : heap_error_handler(reported);
    if (answer == 1) return nullptr;
    if (answer == 2) {
      if (++retries >= kHeapRetryLimit) return nullptr;
      continue;
    }
    RunError(kHeapOverflow);
  }
}

void FreeMem(void* block, uint32_t size) {
  if (block == nullptr) return;
  std::free(block);
  // Stops at 0, since an unsigned wrap would make the heap look full.
  heap_in_use = size < heap_in_use ? heap_in_use - size : 0;
}

uint64_t MemAvail() {
  constexpr uint64_t kUnknown = UINT64_MAX;
  uint64_t result = kUnknown;
  if (!host::CurrentMachine()->MemoryAvailable(&result)) result = kUnknown;
  if (heap_limit != SIZE_MAX) {
    const uint64_t rest =
        heap_in_use < heap_limit ? heap_limit - heap_in_use : 0;
    result = std::min(result, rest);
  }
  // Nothing could be measured: say nothing is known to be free rather than
  // report an absurd figure.
  return result == kUnknown ? 0 : result;
}

void SetHeapLimit(std::size_t limit) { heap_limit = limit; }

std::size_t HeapInUse() { return heap_in_use; }

}  // namespace renvola::rtl

// The runtime's heap.
//
// Allocation goes through a replaceable heap-error handler, which the heap
// calls with the size requested when it cannot satisfy a request: its
// answer 0 ends the program with run-time error 203, 1 makes the request
// yield no block, 2 makes the heap try again. A limit (for tests) caps the
// bytes the heap hands out.
#ifndef RENVOLA_PLATFORM_RTL_HEAP_H_
#define RENVOLA_PLATFORM_RTL_HEAP_H_

#include <cstddef>
#include <cstdint>

namespace renvola::rtl {

using HeapErrorHandler = int (*)(uint16_t size);

// The handler in force; nullptr answers 0 (fatal).
HeapErrorHandler GetHeapErrorHandler();
void SetHeapErrorHandler(HeapErrorHandler handler);

// A block of size bytes, or nullptr (after the handler answered 1). The
// contents are undefined. Size 0 yields nullptr without calling the handler.
void* GetMem(uint32_t size);
// Returns a block obtained from GetMem with the same size; nullptr is
// ignored.
void FreeMem(void* block, uint32_t size);

// Free memory in bytes: what the process could still obtain (the limit's
// remainder when a limit is set).
uint64_t MemAvail();

// Caps the bytes in use at limit (SIZE_MAX: no cap). For tests.
void SetHeapLimit(std::size_t limit);
std::size_t HeapInUse();

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_HEAP_H_

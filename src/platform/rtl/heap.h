// The runtime's heap.
//
// Allocation goes through a replaceable heap-error handler, which the heap
// calls with the size requested when it cannot satisfy a request: its
// answer 0 ends the program with run-time error 203, 1 makes the request
// yield no block, 2 makes the heap try again. A limit (for tests) caps the
// bytes the heap hands out.
//
// Single-threaded, like the rest of the runtime.
#ifndef RENVOLA_PLATFORM_RTL_HEAP_H_
#define RENVOLA_PLATFORM_RTL_HEAP_H_

#include <cstddef>
#include <cstdint>

namespace renvola::rtl {

using HeapErrorHandler = int (*)(uint16_t size);

// The run-time error that a fatal heap-error answer raises.
inline constexpr uint16_t kHeapOverflow = 203;
// How many answers 2 (try again) in a row one request accepts. A handler
// that keeps answering 2 without freeing anything would otherwise hang the
// program; after this many the request yields no block, as if the handler
// had answered 1.
inline constexpr int kHeapRetryLimit = 16;

// The handler in force; nullptr answers 0 (fatal).
HeapErrorHandler GetHeapErrorHandler();
void SetHeapErrorHandler(HeapErrorHandler handler);

// A block of size bytes, or nullptr (after the handler answered 1, or after
// kHeapRetryLimit answers 2). An answer other than 1 or 2 is fatal: the
// program ends with RunError(kHeapOverflow) and GetMem does not return. The
// handler receives size cut to 16 bits (FFFFh for larger requests). The
// contents are undefined. Size 0 yields nullptr without calling the handler.
void* GetMem(uint32_t size);
// Returns a block obtained from GetMem with the same size; nullptr is
// ignored.
void FreeMem(void* block, uint32_t size);

// Free memory in bytes: what the process could still obtain. The smallest
// of the limit's remainder (when a limit is set), the remainders of the
// address-space and data-segment resource limits, and the memory the system
// reports available; never negative. Reads /proc; costs a few system calls.
uint64_t MemAvail();

// Caps the bytes in use at limit (SIZE_MAX: no cap). For tests.
void SetHeapLimit(std::size_t limit);
// Bytes handed out by GetMem and not yet returned.
std::size_t HeapInUse();

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_HEAP_H_

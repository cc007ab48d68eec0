#include "platform/rtl/heap.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/exit_chain.h"

namespace renvola::rtl {
namespace {

HeapErrorHandler heap_error_handler = nullptr;
std::size_t heap_limit = SIZE_MAX;
std::size_t heap_in_use = 0;

constexpr uint64_t kUnknown = UINT64_MAX;

// Reads "/proc/meminfo"'s MemAvailable in bytes; kUnknown when absent.
uint64_t SystemAvailable() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return kUnknown;
  char line[256];
  uint64_t result = kUnknown;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      result = static_cast<uint64_t>(kib) * 1024;
      break;
    }
  }
  (void)std::fclose(file);  // read only: nothing is lost
  return result;
}

// The process's virtual size and data size in bytes (statm fields 1 and 6).
bool ProcessSizes(uint64_t* virtual_bytes, uint64_t* data_bytes) {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return false;
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0,
                     data = 0;
  const int got = std::fscanf(file, "%llu %llu %llu %llu %llu %llu", &size,
                              &resident, &shared, &text, &lib, &data);
  (void)std::fclose(file);  // read only: nothing is lost
  if (got != 6) return false;
  const long page = sysconf(_SC_PAGESIZE);
  const uint64_t page_bytes = page > 0 ? static_cast<uint64_t>(page) : 4096;
  *virtual_bytes = size * page_bytes;
  *data_bytes = data * page_bytes;
  return true;
}

// What remains under a resource limit, given what is used; kUnknown when
// the limit is infinite or cannot be read.
uint64_t LimitRemainder(int resource, uint64_t used) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kUnknown;
  }
  const uint64_t cap = limit.rlim_cur;
  return cap > used ? cap - used : 0;
}

}  // namespace

HeapErrorHandler GetHeapErrorHandler() { return heap_error_handler; }

void SetHeapErrorHandler(HeapErrorHandler handler) {
  heap_error_handler = handler;
}

void* GetMem(uint32_t size) {
  if (size == 0) return nullptr;
  int retries = 0;
  for (;;) {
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
  heap_in_use = size < heap_in_use ? heap_in_use - size : 0;
}

uint64_t MemAvail() {
  uint64_t result = SystemAvailable();
  uint64_t virtual_bytes = 0, data_bytes = 0;
  if (ProcessSizes(&virtual_bytes, &data_bytes)) {
    result = std::min(result, LimitRemainder(RLIMIT_AS, virtual_bytes));
    result = std::min(result, LimitRemainder(RLIMIT_DATA, data_bytes));
  }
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

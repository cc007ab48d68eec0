// The POSIX machine's facts on Linux (posix_machine_facts.h): memory
// figures from /proc, the vectors from what glibc's loader found.
#include <unistd.h>

#include "platform/host/posix_machine_facts.h"
#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// The header is written in C: its _Bool is GCC's extension in C++, and
// clang needs to be told.
#if defined(__clang__)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#define RENVOLA_HAS_CPU_FEATURES 1
#endif

#include <cstdio>

namespace renvola::host {

// "/proc/meminfo"'s MemAvailable.
bool SystemMemoryAvailable(uint64_t* bytes) {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      *bytes = static_cast<uint64_t>(kib) * 1024;
      found = true;
      break;
    }
  }
  (void)std::fclose(file);  // read only: nothing is lost
  return found;
}

// statm's fields 1 and 6, in pages.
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

// The loader asked the processor once already; its answer (which also says
// whether the system saves the vector state) is read back here without a
// CPUID, which under a hypervisor costs microseconds a time.
bool LoaderSawWideVectors() {
#if defined(RENVOLA_HAS_CPU_FEATURES)
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;
#endif
}

}  // namespace renvola::host

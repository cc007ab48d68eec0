// What the POSIX machine (posix_machine.cc) asks of the one system it runs
// on, beyond POSIX: memory figures and the processor's vectors. One file
// per system answers (linux_machine_facts.cc).
#ifndef RENVOLA_PLATFORM_HOST_POSIX_MACHINE_FACTS_H_
#define RENVOLA_PLATFORM_HOST_POSIX_MACHINE_FACTS_H_

#include <cstdint>

namespace renvola::host {

// The bytes the machine has free for a new allocation; false (and *bytes
// untouched) when the system does not say.
bool SystemMemoryAvailable(uint64_t* bytes);

// This process's virtual size and data size in bytes; false when the
// system does not say.
bool ProcessSizes(uint64_t* virtual_bytes, uint64_t* data_bytes);

// True where this process may use 32-byte vectors (x86-64 AVX2, with the
// system saving their state), as the loader found when it loaded the
// program: the processor is not asked again.
bool LoaderSawWideVectors();

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_POSIX_MACHINE_FACTS_H_

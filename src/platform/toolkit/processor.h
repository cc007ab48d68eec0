// What the processor offers the program's own code paths, as the host
// answers it once.
#ifndef RENVOLA_PLATFORM_TOOLKIT_PROCESSOR_H_
#define RENVOLA_PLATFORM_TOOLKIT_PROCESSOR_H_

namespace renvola {

// True when the processor and the system run 256-bit vector instructions
// (x86-64 with AVX2). The host is asked once, at the first call; false
// where it cannot tell.
[[nodiscard]] bool ProcessorHasWideVectors();

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_TOOLKIT_PROCESSOR_H_

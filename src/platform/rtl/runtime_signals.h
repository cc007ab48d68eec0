// Flags that the runtime's signal handlers set, shared by the exit chain
// (which installs the handlers) and the console (which acts on a break).
// Private to the runtime.
#ifndef RENVOLA_PLATFORM_RTL_RUNTIME_SIGNALS_H_
#define RENVOLA_PLATFORM_RTL_RUNTIME_SIGNALS_H_

#include <atomic>

namespace renvola::rtl::internal {

// Lock-free atomics, which signal handlers may set.
// Set to 1 by SIGINT and SIGQUIT; the console clears it when it acts.
extern std::atomic<int> break_flag;
// The host's number of the first routed termination signal, or 0.
extern std::atomic<int> termination_signal;
// A face session routes the termination signals (SignalMode::kFaceRouted):
// a pending one ends the process by itself, SIGINT included.
extern bool face_routing;

}  // namespace renvola::rtl::internal

#endif  // RENVOLA_PLATFORM_RTL_RUNTIME_SIGNALS_H_

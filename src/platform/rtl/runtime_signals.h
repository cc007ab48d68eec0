// Flags that the runtime's signal handlers set, shared by the exit chain
// (which installs the handlers) and the console (which acts on a break).
// Private to the runtime.
#ifndef RENVOLA_PLATFORM_RTL_RUNTIME_SIGNALS_H_
#define RENVOLA_PLATFORM_RTL_RUNTIME_SIGNALS_H_

#include <csignal>

namespace renvola::rtl::internal {

// Set to 1 by SIGINT and SIGQUIT; the console clears it when it acts.
extern volatile std::sig_atomic_t break_flag;
// The first routed termination signal, or 0.
extern volatile std::sig_atomic_t termination_signal;

}  // namespace renvola::rtl::internal

#endif  // RENVOLA_PLATFORM_RTL_RUNTIME_SIGNALS_H_

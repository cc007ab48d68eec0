// Fault injection at the DOS seam, for tests and for end-to-end sweeps of
// the real programs.
//
// FaultInjectionDos counts the file service calls made through it (those
// dos_services.inc marks COUNTED; the others pass through uncounted) and can
// make the k-th of them fail with a chosen DOS code, once or from then on,
// end the process there as a crash would, or stop the process there until
// another sends it SIGCONT.
// A sweep first runs a program in counting mode to learn N, then once for
// every k from 1 to N.
//
// Counting starts at 1 with the first counted call after the mode is set.
#ifndef RENVOLA_TESTS_SUPPORT_FAULT_INJECTION_H_
#define RENVOLA_TESTS_SUPPORT_FAULT_INJECTION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace renvola::dos {

// The counted services, in the order of dos_services.inc.
#define RENVOLA_DOS_SERVICE(kind, attributes, result, name, ...) \
  RENVOLA_FAULT_ENUM_##kind(name)
#define RENVOLA_FAULT_ENUM_COUNTED(name) k##name,
#define RENVOLA_FAULT_ENUM_PASSED(name)
enum class FileService : uint8_t {
#include "platform/dos/dos_services.inc"
  kCount,
};
#undef RENVOLA_FAULT_ENUM_PASSED
#undef RENVOLA_FAULT_ENUM_COUNTED
#undef RENVOLA_DOS_SERVICE
inline constexpr int kFileServiceCount = static_cast<int>(FileService::kCount);

// The service's name as the interface spells it ("Open", "FindFirst").
std::string_view FileServiceName(FileService service);

class FaultInjectionDos : public DosWrapper {
 public:
  enum class Mode : uint8_t {
    kCount,     // count only
    kFailOnce,  // the k-th call fails
    kFailFrom,  // the k-th call and every one after it fail
    kCrash,     // the process ends at the k-th call
    kPause,     // the process stops itself at the k-th call (SIGSTOP)
  };

  // Forwards to target, which must outlive this wrapper. Starts counting
  // only.
  explicit FaultInjectionDos(DosServices* target);

  // Each of these resets the count to 0.
  void CountOnly();
  // The k-th counted call (k >= 1) returns code without being performed
  // (a Read or Write reports 0 bytes done); with Mode::kFailFrom, every
  // counted call from the k-th on. code should be a DOS error code, not 0.
  void FailAt(uint64_t k, DosCode code, Mode mode = Mode::kFailOnce);
  // The k-th counted call ends the process with _exit(status) before it is
  // performed: no exit chain, no flushing of any buffer, handles closed
  // only by the host, as in a crash or a power cut of the program.
  void CrashAt(uint64_t k, int status);
  // The k-th counted call stops the process with SIGSTOP before it is
  // performed, so that another process can change the files or send
  // signals at a known point; after SIGCONT the call goes on as usual. A
  // host without SIGSTOP (Windows) waits there instead until a signal (a
  // console event) has been handled, with every signal deferred from
  // before the count is written.
  void PauseAt(uint64_t k);

  // Restricts counting (and so failing) to the named services, given as a
  // list separated by commas or blanks ("Open,Rename"). An empty list
  // counts every file service. Returns false, changing nothing, when a
  // name is unknown.
  bool RestrictTo(std::string_view names);

  // Writes the count after every counted call into the file fd, as ten
  // decimal digits and a newline at its start, so it survives an end of
  // the process that runs no exit code (the runtime ends through _exit).
  // fd stays owned by the caller; -1 stops.
  void SetCountFile(int fd) { count_fd_ = fd; }

  // Counted calls so far (the failing or crashing one included).
  uint64_t calls() const { return calls_; }
  // Calls made to fail so far.
  uint64_t failures() const { return failures_; }
  // Counted calls of one service so far.
  uint64_t calls_of(FileService s) const {
    return per_service_[static_cast<int>(s)];
  }

  // Each counted service: counted, then failed, crashed or paused at as
  // the mode says; an injected failure leaves the service's outputs empty.
#define RENVOLA_DOS_SERVICE(kind, attributes, result, name, parameters, \
                            arguments)                                  \
  RENVOLA_FAULT_OVERRIDE_##kind(result, name, parameters, arguments)
#define RENVOLA_FAULT_OVERRIDE_COUNTED(result, name, parameters, arguments) \
  result name parameters override {                                         \
    DosCode e;                                                              \
    if (Intercept(FileService::k##name, &e)) {                              \
      ClearOutputs arguments;                                               \
      return e;                                                             \
    }                                                                       \
    return DosWrapper::name arguments;                                      \
  }
#define RENVOLA_FAULT_OVERRIDE_PASSED(result, name, parameters, arguments)
#include "platform/dos/dos_services.inc"
#undef RENVOLA_FAULT_OVERRIDE_PASSED
#undef RENVOLA_FAULT_OVERRIDE_COUNTED
#undef RENVOLA_DOS_SERVICE

 private:
  // Counts a call of service; true (with *code set) when it must fail.
  // Does not return when the call is the crash point.
  bool Intercept(FileService service, DosCode* code);
  void Reset(Mode mode, uint64_t k);

  // What a failed service reports beside its code: no bytes moved, no
  // entry described. Inputs, buffers and handles are left alone.
  template <typename... Arguments>
  static void ClearOutputs(Arguments&&... arguments) {
    (Clear(arguments), ...);
  }
  template <typename T>
  static void Clear(const T&) {}
  static void Clear(uint32_t* value) { *value = 0; }
  static void Clear(uint8_t* value) { *value = 0; }
  static void Clear(EntryInfo* info) { *info = EntryInfo(); }
  static void Clear(FindData* found) { *found = FindData(); }

  Mode mode_ = Mode::kCount;
  uint64_t at_ = 0;
  DosCode code_ = kOk;
  int status_ = 0;
  uint32_t counted_mask_ = ~0u;
  int count_fd_ = -1;
  uint64_t calls_ = 0;
  uint64_t failures_ = 0;
  uint64_t per_service_[kFileServiceCount] = {};
};

// A test hook for the real programs, inert unless asked for: when
// RENVOLA_FAULT_MODE or RENVOLA_FAULT_AT is set in the environment, puts a
// FaultInjectionDos over the services in force and returns it; otherwise
// changes nothing and returns nullptr. Call it once, early in main, before
// any file service is used.
//   RENVOLA_FAULT_MODE        count | fail | fail-from | crash | pause
//                             (default fail)
//   RENVOLA_FAULT_AT          k, the 1-based call to fail, crash or pause at
//   RENVOLA_FAULT_CODE        DOS code of a failure (default 5)
//   RENVOLA_FAULT_STATUS      exit status of a crash (default 99)
//   RENVOLA_FAULT_ONLY        services to count, e.g. "Rename,Erase"
//   RENVOLA_FAULT_COUNT_FILE  file that receives the count (SetCountFile),
//                             created or emptied at installation
// A setting it cannot use is reported in one line on standard error and
// leaves the services as they were (nullptr).
// The wrapper lives until the process ends.
FaultInjectionDos* InstallFaultInjectionFromEnvironment();

}  // namespace renvola::dos

#endif  // RENVOLA_TESTS_SUPPORT_FAULT_INJECTION_H_

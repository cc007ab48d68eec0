#include "tests/support/fault_injection.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/host/machine.h"

// The Windows build of the test wrapper: no descriptor inheritance to
// prevent and no stop signal to pause with.
#ifdef _WIN32
#define O_CLOEXEC 0
#endif

namespace renvola::dos {
namespace {

// Only COUNTED entries yield a string. A FileService value is used directly as an index here, so
// the enum must follow the same order as the list.
constexpr std::string_view kServiceNames[] = {
#define RENVOLA_DOS_SERVICE(kind, attributes, result, name, ...) \
  RENVOLA_FAULT_NAME_##kind(name)
#define RENVOLA_FAULT_NAME_COUNTED(name) #name,
#define RENVOLA_FAULT_NAME_PASSED(name)
#include "platform/dos/dos_services.inc"
#undef RENVOLA_FAULT_NAME_PASSED
#undef RENVOLA_FAULT_NAME_COUNTED
#undef RENVOLA_DOS_SERVICE
};
static_assert(std::size(kServiceNames) == kFileServiceCount);

void WriteCount(int fd, uint64_t count) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%010llu\n",
                              static_cast<unsigned long long>(count));
  // Each write starts at offset 0 and the number is padded to ten digits, so a new count fully
  // covers the old one: 7 becomes 0000000007 and a newline.
  if (n > 0 && lseek(fd, 0, SEEK_SET) == 0) {
    (void)!write(fd, text, static_cast<size_t>(n));
  }
}

// Parses a whole decimal number; false for anything else.
bool ParseNumber(const char* text, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the result, so "-1" would otherwise pass as the
  // largest value.
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *value = v;
  return true;
}

FaultInjectionDos* Refuse(const char* why) {
  (void)std::fprintf(stderr, "RENVOLA_FAULT settings ignored: %s\n", why);
  return nullptr;
}

}  // namespace

std::string_view FileServiceName(FileService service) {
  return kServiceNames[static_cast<int>(service)];
}

FaultInjectionDos::FaultInjectionDos(DosServices* target)
    : DosWrapper(target) {}

void FaultInjectionDos::Reset(Mode mode, uint64_t k) {
  mode_ = mode;
  at_ = k;
  calls_ = 0;
  failures_ = 0;
  for (uint64_t& c : per_service_) c = 0;
}

void FaultInjectionDos::CountOnly() { Reset(Mode::kCount, 0); }

void FaultInjectionDos::FailAt(uint64_t k, DosCode code, Mode mode) {
  // Any mode other than kFailFrom is taken as kFailOnce.
  Reset(mode == Mode::kFailFrom ? Mode::kFailFrom : Mode::kFailOnce, k);
  code_ = code;
}

void FaultInjectionDos::CrashAt(uint64_t k, int status) {
  Reset(Mode::kCrash, k);
  status_ = status;
}

void FaultInjectionDos::PauseAt(uint64_t k) { Reset(Mode::kPause, k); }

// Takes names separated by commas, spaces or tabs. The mask is stored only after the whole list
// has matched, so an unknown name leaves the earlier restriction in force.
bool FaultInjectionDos::RestrictTo(std::string_view names) {
  uint32_t mask = 0;
  while (!names.empty()) {
    const size_t start = names.find_first_not_of(", \t");
    if (start == std::string_view::npos) break;
    names.remove_prefix(start);
    const size_t end = names.find_first_of(", \t");
    const std::string_view name = names.substr(0, end);
    int i = 0;
    while (i < kFileServiceCount && kServiceNames[i] != name) ++i;
    if (i == kFileServiceCount) return false;
    mask |= 1u << i;
    names.remove_prefix(end == std::string_view::npos ? names.size() : end);
  }
  // A list without names lifts the restriction and counts all services.
  counted_mask_ = mask == 0 ? ~0u : mask;
  return true;
}

// Returns true with *code set when this call is to fail; otherwise *code is left untouched.
// Services outside the mask return early and do not use up call numbers.
bool FaultInjectionDos::Intercept(FileService service, DosCode* code) {
  const int index = static_cast<int>(service);
  if ((counted_mask_ & (1u << index)) == 0) return false;
  ++calls_;
  ++per_service_[index];
  const bool pause_here = mode_ == Mode::kPause && calls_ == at_;
#ifndef SIGSTOP
  // Without a stop signal the pause lasts until a signal is handled. The
  // signals wait from before the count is written, so one sent as soon as
  // the count shows is not missed.
  host::SignalSet before;
  if (pause_here) {
    host::CurrentMachine()->DeferSignals(
        host::SignalSet::FromBits((1u << host::kSignalCount) - 1), &before);
  }
#endif
  // Written before the mode acts, so a crash at call 5 leaves 5 in the file.
  if (count_fd_ >= 0) WriteCount(count_fd_, calls_);
  switch (mode_) {
    case Mode::kCount:
      return false;
    case Mode::kCrash:
      // _exit skips exit handlers and stdio flushing, so buffered output is lost as in a real
      // crash.
      if (calls_ == at_) _exit(status_);
      return false;
    case Mode::kPause:
#ifdef SIGSTOP
      if (pause_here) (void)raise(SIGSTOP);
#else
      if (pause_here) {
        host::CurrentMachine()->WaitForSignal(before);
        host::CurrentMachine()->SetDeferredSignals(before);
      }
#endif
      return false;
    case Mode::kFailOnce:
      if (calls_ != at_) return false;
      break;
    case Mode::kFailFrom:
      // With at_ 3, this mode fails calls 3, 4, 5 and onward, while kFailOnce fails call 3 alone.
      if (calls_ < at_) return false;
      break;
  }
  ++failures_;
  *code = code_;
  return true;
}

FaultInjectionDos* InstallFaultInjectionFromEnvironment() {
  const char* mode_text = std::getenv("RENVOLA_FAULT_MODE");
  const char* at_text = std::getenv("RENVOLA_FAULT_AT");
  if (mode_text == nullptr && at_text == nullptr) return nullptr;

  const std::string mode = mode_text != nullptr ? mode_text : "fail";
  uint64_t at = 0;
  // Count mode needs no call number, so RENVOLA_FAULT_AT is not even parsed for it.
  if (mode != "count" && (!ParseNumber(at_text, &at) || at == 0)) {
    return Refuse("RENVOLA_FAULT_AT must be a call number from 1");
  }
  uint64_t code = kAccessDenied;
  if (const char* t = std::getenv("RENVOLA_FAULT_CODE")) {
    // Zero is refused because it is the success code.
    if (!ParseNumber(t, &code) || code == 0 || code > 0xFFFF) {
      return Refuse("RENVOLA_FAULT_CODE must be a DOS error code from 1");
    }
  }
  uint64_t status = 99;
  if (const char* t = std::getenv("RENVOLA_FAULT_STATUS")) {
    if (!ParseNumber(t, &status) || status > 255) {
      return Refuse("RENVOLA_FAULT_STATUS must be an exit status 0-255");
    }
  }
  if (mode != "count" && mode != "fail" && mode != "fail-from" &&
      mode != "crash" && mode != "pause") {
    return Refuse(
        "RENVOLA_FAULT_MODE must be count, fail, fail-from, crash or pause");
  }

  // Built only once the settings are known good; lives until the end.
  auto wrapper = std::make_unique<FaultInjectionDos>(&Dos());
  if (const char* only = std::getenv("RENVOLA_FAULT_ONLY")) {
    if (!wrapper->RestrictTo(only)) {
      return Refuse("RENVOLA_FAULT_ONLY names an unknown service");
    }
  }
  if (const char* path = std::getenv("RENVOLA_FAULT_COUNT_FILE")) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      return Refuse("RENVOLA_FAULT_COUNT_FILE cannot be created");
    }
    // Kept open for the life of the process.
    wrapper->SetCountFile(fd);
    // Leaves a readable zero even if no counted call follows.
    WriteCount(fd, 0);
  }
  if (mode == "count") {
    wrapper->CountOnly();
  } else if (mode == "crash") {
    wrapper->CrashAt(at, static_cast<int>(status));
  } else if (mode == "pause") {
    wrapper->PauseAt(at);
  } else {
    wrapper->FailAt(at, static_cast<DosCode>(code),
                    mode == "fail-from" ? FaultInjectionDos::Mode::kFailFrom
                                        : FaultInjectionDos::Mode::kFailOnce);
  }
  // The wrapper took its target from Dos() before this switch, so forwarded calls reach the
  // earlier services and not itself. Any refusal above returns first and frees the wrapper
  // uninstalled.
  SetDos(wrapper.get());
  return wrapper.release();
}

}  // namespace renvola::dos

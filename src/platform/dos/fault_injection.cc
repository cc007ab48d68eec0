/*
 * Counts calls to the DOS file services and, at a chosen call number, makes one fail, ends the
 * process or pauses it. The overrides ask Intercept first and reach the wrapped services only when
 * it returns false. One counter runs across the counted services, so a call number is a position
 * in the whole sequence, not within one service. The behaviour is set by CountOnly, FailAt,
 * CrashAt or PauseAt, or from environment variables by InstallFaultInjectionFromEnvironment, which
 * puts a configured wrapper in front of the current services.
 */
#include "platform/dos/fault_injection.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/host/host.h"

// The Windows build of the test wrapper: no descriptor inheritance to
// prevent and no stop signal to pause with.
#ifdef _WIN32
#define O_CLOEXEC 0
#endif

namespace renvola::dos {
namespace {

// Indexed by the numeric value of FileService, so the order must follow that enum. RestrictTo also
// uses the position as a bit number in a 32-bit mask, which limits the table to 32 names.
constexpr std::string_view kServiceNames[kFileServiceCount] = {
    "Open",          "Create",          "CreateNew",     "Close",
    "Read",          "Write",           "Seek",          "Truncate",
    "Commit",        "CommitDirectory", "LockRegion",    "UnlockRegion",
    "GetFileTime",   "SetFileTime",     "Erase",         "Rename",
    "GetAttributes", "FindFirst",       "HoldExclusive", "CopyAccess",
    "RemoveEntry",   "Inspect",         "LockRegionShared",
    "SetExactFileTime", "InspectOpen", "CloneFile",     "LockRegionWithin",
};

// Rewrites the count in place. The zero padding keeps the text at 11 bytes up to ten digits (7
// gives 0000000007 and a newline), so a new count covers the old one without truncating the file.
void WriteCount(int fd, uint64_t count) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%010llu\n",
                              static_cast<unsigned long long>(count));
  // When the descriptor cannot seek, as with a pipe, nothing is written, and a failed write is
  // ignored: the count file must not change the result of the call being counted.
  if (n > 0 && lseek(fd, 0, SEEK_SET) == 0) {
    (void)!write(fd, text, static_cast<size_t>(n));
  }
}

// Parses a whole decimal number; false for anything else.
bool ParseNumber(const char* text, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // The end check refuses trailing text such as "12x" and text without digits. The sign is checked
  // separately because strtoull accepts "-1" and wraps it to the largest value.
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *value = v;
  return true;
}

// Returns null so that callers can report and leave in one statement. The program then runs on
// without fault injection.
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

// Starts a new run with call numbers from 1 again. The service mask and the count descriptor are
// not touched, so a restriction or count file set earlier stays in force.
void FaultInjectionDos::Reset(Mode mode, uint64_t k) {
  mode_ = mode;
  at_ = k;
  calls_ = 0;
  failures_ = 0;
  for (uint64_t& c : per_service_) c = 0;
}

void FaultInjectionDos::CountOnly() { Reset(Mode::kCount, 0); }

// Any mode other than kFailFrom is taken as kFailOnce. The code should not be 0: the caller would
// read success although the service was never called.
void FaultInjectionDos::FailAt(uint64_t k, DosCode code, Mode mode) {
  Reset(mode == Mode::kFailFrom ? Mode::kFailFrom : Mode::kFailOnce, k);
  code_ = code;
}

void FaultInjectionDos::CrashAt(uint64_t k, int status) {
  Reset(Mode::kCrash, k);
  status_ = status;
}

void FaultInjectionDos::PauseAt(uint64_t k) { Reset(Mode::kPause, k); }

// Takes names separated by commas, spaces or tabs, matched exactly and with case. "Read,Write"
// sets bits 4 and 5, a mask of 0x30. An unknown name returns false and leaves the previous mask in
// place, because the member is assigned only at the end.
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
  // A list without names selects all services rather than none.
  counted_mask_ = mask == 0 ? ~0u : mask;
  return true;
}

// Returns true when the call must fail, and sets *code only then, so the overrides may leave their
// variable uninitialized. With k = 3, kFailOnce fails call 3 alone, while kFailFrom fails call 3
// and those after it.
bool FaultInjectionDos::Intercept(FileService service, DosCode* code) {
  const int index = static_cast<int>(service);
  // Services outside the mask are not counted either, so k refers to the selected services only.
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
    host::Current()->DeferSignals(
        host::SignalSet::FromBits((1u << host::kSignalCount) - 1), &before);
  }
#endif
  // Written before the mode acts, so after a crash or during a pause at call k the file already
  // shows k. A negative descriptor means no count file.
  if (count_fd_ >= 0) WriteCount(count_fd_, calls_);
  switch (mode_) {
    case Mode::kCount:
      return false;
    case Mode::kCrash:
      // _exit runs no exit handlers and flushes no stdio buffers, so the process ends abruptly,
      // with call k counted but not passed on.
      if (calls_ == at_) _exit(status_);
      return false;
    case Mode::kPause:
#ifdef SIGSTOP
      // The process stops here, before the service runs. Once continued, it returns false and the
      // call goes through normally.
      if (pause_here) (void)raise(SIGSTOP);
#else
      if (pause_here) {
        host::Current()->WaitForSignal(before);
        // Puts back the signal set that was in force before the pause.
        host::Current()->SetDeferredSignals(before);
      }
#endif
      return false;
    case Mode::kFailOnce:
      if (calls_ != at_) return false;
      break;
    case Mode::kFailFrom:
      if (calls_ < at_) return false;
      break;
  }
  ++failures_;
  *code = code_;
  return true;
}

DosCode FaultInjectionDos::Open(std::string_view name, uint8_t mode,
                                Handle* h) {
  DosCode e;
  // An injected failure leaves the handle unset, as nothing was opened.
  if (Intercept(FileService::kOpen, &e)) return e;
  // The qualified name selects the base version; a plain Open would call this override again
  // without end.
  return DosWrapper::Open(name, mode, h);
}
DosCode FaultInjectionDos::Create(std::string_view name, uint8_t attr,
                                  Handle* h) {
  DosCode e;
  if (Intercept(FileService::kCreate, &e)) return e;
  return DosWrapper::Create(name, attr, h);
}
DosCode FaultInjectionDos::CreateNew(std::string_view name, uint8_t attr,
                                     Handle* h) {
  DosCode e;
  if (Intercept(FileService::kCreateNew, &e)) return e;
  return DosWrapper::CreateNew(name, attr, h);
}
DosCode FaultInjectionDos::Close(Handle h) {
  DosCode e;
  // The target never sees a failed Close, so the handle stays open there.
  if (Intercept(FileService::kClose, &e)) return e;
  return DosWrapper::Close(h);
}
DosCode FaultInjectionDos::Read(Handle h, void* b, uint32_t n, uint32_t* done) {
  DosCode e;
  if (Intercept(FileService::kRead, &e)) {
    *done = 0;
    return e;
  }
  return DosWrapper::Read(h, b, n, done);
}
DosCode FaultInjectionDos::Write(Handle h, const void* b, uint32_t n,
                                 uint32_t* done) {
  DosCode e;
  // No bytes reach the target on an injected failure, so a count of 0 is exact, not a partial
  // write.
  if (Intercept(FileService::kWrite, &e)) {
    *done = 0;
    return e;
  }
  return DosWrapper::Write(h, b, n, done);
}
DosCode FaultInjectionDos::Seek(Handle h, int32_t off, SeekOrigin o,
                                uint32_t* p) {
  DosCode e;
  if (Intercept(FileService::kSeek, &e)) return e;
  return DosWrapper::Seek(h, off, o, p);
}
DosCode FaultInjectionDos::Truncate(Handle h) {
  DosCode e;
  if (Intercept(FileService::kTruncate, &e)) return e;
  return DosWrapper::Truncate(h);
}
DosCode FaultInjectionDos::Commit(Handle h) {
  DosCode e;
  if (Intercept(FileService::kCommit, &e)) return e;
  return DosWrapper::Commit(h);
}
DosCode FaultInjectionDos::CommitDirectory(std::string_view name) {
  DosCode e;
  if (Intercept(FileService::kCommitDirectory, &e)) return e;
  return DosWrapper::CommitDirectory(name);
}
DosCode FaultInjectionDos::LockRegion(Handle h, uint32_t off, uint32_t len) {
  DosCode e;
  if (Intercept(FileService::kLockRegion, &e)) return e;
  return DosWrapper::LockRegion(h, off, len);
}
DosCode FaultInjectionDos::UnlockRegion(Handle h, uint32_t off, uint32_t len) {
  DosCode e;
  // As with Close, the region stays locked in the target after an injected failure.
  if (Intercept(FileService::kUnlockRegion, &e)) return e;
  return DosWrapper::UnlockRegion(h, off, len);
}
DosCode FaultInjectionDos::GetFileTime(Handle h, uint32_t* t) {
  DosCode e;
  if (Intercept(FileService::kGetFileTime, &e)) return e;
  return DosWrapper::GetFileTime(h, t);
}
DosCode FaultInjectionDos::SetFileTime(Handle h, uint32_t t) {
  DosCode e;
  if (Intercept(FileService::kSetFileTime, &e)) return e;
  return DosWrapper::SetFileTime(h, t);
}
DosCode FaultInjectionDos::Erase(std::string_view name) {
  DosCode e;
  if (Intercept(FileService::kErase, &e)) return e;
  return DosWrapper::Erase(name);
}
DosCode FaultInjectionDos::Rename(std::string_view from, std::string_view to) {
  DosCode e;
  if (Intercept(FileService::kRename, &e)) return e;
  return DosWrapper::Rename(from, to);
}
DosCode FaultInjectionDos::GetAttributes(std::string_view name, uint8_t* attr) {
  DosCode e;
  if (Intercept(FileService::kGetAttributes, &e)) return e;
  return DosWrapper::GetAttributes(name, attr);
}
DosCode FaultInjectionDos::FindFirst(std::string_view pattern, uint8_t mask,
                                     FindData* found) {
  DosCode e;
  if (Intercept(FileService::kFindFirst, &e)) return e;
  return DosWrapper::FindFirst(pattern, mask, found);
}

DosCode FaultInjectionDos::HoldExclusive(std::string_view name, Handle* h) {
  DosCode e;
  if (Intercept(FileService::kHoldExclusive, &e)) return e;
  return DosWrapper::HoldExclusive(name, h);
}
DosCode FaultInjectionDos::CopyAccess(Handle from, Handle to) {
  DosCode e;
  if (Intercept(FileService::kCopyAccess, &e)) return e;
  return DosWrapper::CopyAccess(from, to);
}
DosCode FaultInjectionDos::RemoveEntry(std::string_view name) {
  DosCode e;
  if (Intercept(FileService::kRemoveEntry, &e)) return e;
  return DosWrapper::RemoveEntry(name);
}
DosCode FaultInjectionDos::Inspect(std::string_view name, EntryInfo* info) {
  DosCode e;
  // The result is reset so that a caller does not find fields of an earlier look-up in it.
  if (Intercept(FileService::kInspect, &e)) {
    *info = EntryInfo();
    return e;
  }
  return DosWrapper::Inspect(name, info);
}
DosCode FaultInjectionDos::LockRegionShared(Handle h, uint32_t off,
                                            uint32_t len) {
  DosCode e;
  if (Intercept(FileService::kLockRegionShared, &e)) return e;
  return DosWrapper::LockRegionShared(h, off, len);
}
DosCode FaultInjectionDos::SetExactFileTime(Handle h, const ExactTime& t) {
  DosCode e;
  if (Intercept(FileService::kSetExactFileTime, &e)) return e;
  return DosWrapper::SetExactFileTime(h, t);
}
DosCode FaultInjectionDos::InspectOpen(Handle h, EntryInfo* info) {
  DosCode e;
  if (Intercept(FileService::kInspectOpen, &e)) {
    *info = EntryInfo();
    return e;
  }
  return DosWrapper::InspectOpen(h, info);
}

DosCode FaultInjectionDos::CloneFile(Handle from, Handle to) {
  DosCode e;
  if (Intercept(FileService::kCloneFile, &e)) return e;
  return DosWrapper::CloneFile(from, to);
}
DosCode FaultInjectionDos::LockRegionWithin(Handle h, uint32_t off,
                                            uint32_t len,
                                            uint32_t milliseconds) {
  DosCode e;
  // An injected failure comes back at once, without using up the waiting time.
  if (Intercept(FileService::kLockRegionWithin, &e)) return e;
  return DosWrapper::LockRegionWithin(h, off, len, milliseconds);
}

// Returns null both when nothing is set and when a setting is refused; only the message on stderr
// tells them apart. The checks run before SetDos, so a refused setting leaves the current services
// installed.
FaultInjectionDos* InstallFaultInjectionFromEnvironment() {
  const char* mode_text = std::getenv("RENVOLA_FAULT_MODE");
  const char* at_text = std::getenv("RENVOLA_FAULT_AT");
  // The other variables alone do not switch injection on.
  if (mode_text == nullptr && at_text == nullptr) return nullptr;

  const std::string mode = mode_text != nullptr ? mode_text : "fail";
  uint64_t at = 0;
  // Counting needs no call number, so RENVOLA_FAULT_AT is ignored in that mode. In the others a
  // missing value is refused too, since ParseNumber returns false for null.
  if (mode != "count" && (!ParseNumber(at_text, &at) || at == 0)) {
    return Refuse("RENVOLA_FAULT_AT must be a call number from 1");
  }
  uint64_t code = kAccessDenied;
  if (const char* t = std::getenv("RENVOLA_FAULT_CODE")) {
    if (!ParseNumber(t, &code) || code == 0 || code > 0xFFFF) {
      return Refuse("RENVOLA_FAULT_CODE must be a DOS error code from 1");
    }
  }
  uint64_t status = 99;
  if (const char* t = std::getenv("RENVOLA_FAULT_STATUS")) {
    // A parent process sees only the low 8 bits of an exit status, so 256 would arrive as 0.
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
  // Checked before the count file is opened, so an unknown service name does not empty an existing
  // file.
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
    // Gives a reader a valid number before the first counted call.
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
  // Installed last, when the mode is set. The release below keeps the wrapper from being destroyed
  // on return while it is still in use.
  SetDos(wrapper.get());
  return wrapper.release();
}

}  // namespace renvola::dos

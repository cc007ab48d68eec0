// The machine half of the host on Windows. Ctrl-C and Ctrl-Break arrive
// through a console control handler and are delivered as signals, a child
// runs in a job object that ends it with this process, and arguments,
// variables and console text are UTF-8 (or, where that does not decode,
// the OEM code page) and become UTF-16 only here.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/machine.h"
#include "platform/host/windows_error.h"
#include "platform/host/windows_shared.h"

namespace renvola::host {
namespace {

// The standard streams carry the bytes written, as on Linux: the programs
// write their own CR LF where their console lines need it. Set before main,
// for whatever the programs print before they first use the host.
const bool g_binary_streams = [] {
  for (int fd = 0; fd <= 2; ++fd) (void)_setmode(fd, _O_BINARY);
  return true;
}();

// Signal numbers as POSIX hosts give them, for 128 + n exit codes.
constexpr int kSignalNumbers[kSignalCount] = {2, 3, 15, 1, 13, 17, 29};

// --- Console control events, delivered as signals. ---
//
// Windows calls the control handler on a thread of its own. A handled
// signal runs its handler there with the main thread suspended, which is
// what a POSIX signal handler sees; a deferred one stays pending until the
// main thread stops deferring it.
std::atomic<uint8_t> g_actions[kSignalCount];  // SignalAction values
std::atomic<SignalHandler> g_handlers[kSignalCount];
std::atomic<uint32_t> g_deferred{0};
std::atomic<uint32_t> g_pending{0};
std::atomic<bool> g_in_wait{false};
HANDLE g_main_thread = nullptr;
HANDLE g_signalled = nullptr;  // set whenever a handler has run

void RunHandler(Signal signal) {
  SignalHandler handler = g_handlers[static_cast<int>(signal)].load();
  if (handler != nullptr) handler(signal);
  SetEvent(g_signalled);
}

// Runs the pending signals that are no longer deferred, on the main thread.
void DeliverPending() {
  for (;;) {
    const uint32_t ready = g_pending.load() & ~g_deferred.load();
    if (ready == 0) return;
    for (int i = 0; i < kSignalCount; ++i) {
      const uint32_t bit = uint32_t{1} << i;
      if ((ready & bit) != 0 && (g_pending.fetch_and(~bit) & bit) != 0) {
        RunHandler(static_cast<Signal>(i));
      }
    }
  }
}

void RaiseFromOutside(Signal signal);

// --- The ending (SignalAction::kEnd), on the control handler's thread. ---
//
// Windows runs the control handler on a thread of its own, so the ending's
// steps are ordinary calls there; they use only the handle opened for the
// give-back, never the library's state, which the main thread may be in
// the middle of changing.

std::atomic<int> g_ending_holds{0};
std::atomic<bool> g_ending_noted{false};
std::atomic<bool> g_ending_begun{false};

enum GiveBack : int { kNoGiveBack, kArmed, kTaken, kGivenBack };
std::atomic<int> g_give_back{kNoGiveBack};
HANDLE g_give_back_file = INVALID_HANDLE_VALUE;
uint32_t g_give_back_offset = 0;
uint8_t g_give_back_clear = 0;
uint32_t g_give_back_lock = 0;
int64_t g_give_back_timeout = 0;

std::atomic<HANDLE> g_restore_stream{nullptr};
std::atomic<const char*> g_restore_data{nullptr};
std::atomic<size_t> g_restore_size{0};

void GiveBackNow() {
  int armed = kArmed;
  if (!g_give_back.compare_exchange_strong(armed, kTaken)) return;
  const HANDLE f = g_give_back_file;
  OVERLAPPED lock_at = {};
  lock_at.Offset = g_give_back_lock;
  const int64_t deadline = MonotonicNow() + g_give_back_timeout;
  while (!LockFileEx(f, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0,
                     1, 0, &lock_at)) {
    if (GetLastError() != ERROR_LOCK_VIOLATION || MonotonicNow() >= deadline) {
      return;  // the node is left stale
    }
    ::Sleep(2);
  }
  if (g_give_back.load() == kGivenBack) return;
  OVERLAPPED at = {};
  at.Offset = g_give_back_offset;
  uint8_t byte = 0;
  DWORD done = 0;
  if (!ReadFile(f, &byte, 1, &done, &at) || done != 1) return;
  byte = static_cast<uint8_t>(byte & ~g_give_back_clear);
  at = {};
  at.Offset = g_give_back_offset;
  if (!WriteFile(f, &byte, 1, &done, &at) || done != 1) return;
  FlushFileBuffers(f);
}

[[noreturn]] void EndNow() {
  if (!g_ending_begun.exchange(true)) {
    GiveBackNow();
    const HANDLE stream = g_restore_stream.load();
    DWORD put = 0;
    if (stream != nullptr) {
      (void)WriteFile(stream, g_restore_data.load(),
                      static_cast<DWORD>(g_restore_size.load()), &put, nullptr);
    }
    // What the default action of a console event ends a program with.
    TerminateProcess(GetCurrentProcess(),
                     static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI OnControl(DWORD event) {
  Signal signal;
  switch (event) {
    case CTRL_C_EVENT:
      signal = Signal::kInterrupt;
      break;
    case CTRL_BREAK_EVENT:
      signal = Signal::kQuit;
      break;
    case CTRL_CLOSE_EVENT:
      signal = Signal::kHangup;
      break;
    default:
      signal = Signal::kTerminate;
      break;
  }
  switch (
      static_cast<SignalAction>(g_actions[static_cast<int>(signal)].load())) {
    case SignalAction::kDefault:
      return FALSE;  // the next handler: the default ends the process
    case SignalAction::kIgnore:
      return TRUE;
    case SignalAction::kHandle:
      break;
    case SignalAction::kEnd:
      g_ending_noted.store(true);
      if (g_ending_holds.load() == 0 && g_ending_noted.exchange(false)) {
        EndNow();
      }
      return TRUE;
  }
  RaiseFromOutside(signal);
  return TRUE;
}

// A handled signal arriving on another thread than the main one: pending
// while deferred, else run with the main thread suspended.
void RaiseFromOutside(Signal signal) {
  const int i = static_cast<int>(signal);
  if (static_cast<SignalAction>(g_actions[i].load()) != SignalAction::kHandle) {
    return;
  }
  const uint32_t bit = uint32_t{1} << i;
  if ((g_deferred.load() & bit) != 0) {
    g_pending.fetch_or(bit);
    SetEvent(g_signalled);
    return;
  }
  const bool suspended = SuspendThread(g_main_thread) != static_cast<DWORD>(-1);
  RunHandler(signal);
  if (suspended) ResumeThread(g_main_thread);
  // A main thread blocked reading its input learns of the signal.
  if (g_in_wait.load()) CancelSynchronousIo(g_main_thread);
}

// Watches one child and raises kChild when it ends, as SIGCHLD does.
DWORD WINAPI WatchChild(void* process) {
  WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
  CloseHandle(static_cast<HANDLE>(process));
  RaiseFromOutside(Signal::kChild);
  return 0;
}

// Quotes one argument the way the C runtime's command-line parser reads it.
void AppendArgument(std::wstring* line, const std::wstring& arg) {
  if (!line->empty()) line->push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line->append(backslashes * 2 + 1, L'\\');
    else
      line->append(backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

// Splits a command line as the C runtime does for main's argv: the
// program's name up to the first blank, or between quotes without any
// escapes; then arguments between blanks, where quotes group, 2n
// backslashes before a quote are n and the quote groups, 2n + 1 are n and a
// literal quote, other backslashes stand as they are, and "" inside quotes
// is a literal quote.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line) {
  std::vector<std::wstring> args;
  if (line == nullptr) return args;
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::wstring name;
  if (*line == L'"') {
    for (++line; *line != L'\0' && *line != L'"'; ++line) name.push_back(*line);
    if (*line == L'"') ++line;
  } else {
    for (; *line != L'\0' && !blank(*line); ++line) name.push_back(*line);
  }
  args.push_back(name);
  for (;;) {
    while (blank(*line)) ++line;
    if (*line == L'\0') break;
    std::wstring arg;
    bool quoted = false;
    for (;;) {
      size_t backslashes = 0;
      while (*line == L'\\') {
        ++backslashes;
        ++line;
      }
      if (*line == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg.push_back(L'"');
        } else if (quoted && line[1] == L'"') {
          arg.push_back(L'"');
          ++line;
        } else {
          quoted = !quoted;
        }
        ++line;
        continue;
      }
      arg.append(backslashes, L'\\');
      if (*line == L'\0' || (!quoted && blank(*line))) break;
      arg.push_back(*line++);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

class WindowsMachine final : public Machine {
 public:
  WindowsMachine() {
    for (auto& a : g_actions)
      a.store(static_cast<uint8_t>(SignalAction::kDefault));
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(),
                    GetCurrentProcess(), &g_main_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    g_signalled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
    // Children live no longer than this process, however it ends.
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_ != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      limits.BasicLimitInformation.LimitFlags =
          JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits,
                              sizeof limits);
    }
  }

  void WallClock(int64_t* seconds, int32_t* nanoseconds) override {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    const int64_t ticks = static_cast<int64_t>(v.QuadPart) - kUnixEpochIn100ns;
    *seconds = ticks / 10000000;
    *nanoseconds = static_cast<int32_t>((ticks % 10000000) * 100);
  }

  int64_t MonotonicNanoseconds() override { return MonotonicNow(); }

  bool ToLocal(int64_t seconds, CivilTime* local) override {
    const FILETIME ft = FileTimeOf(seconds);
    SYSTEMTIME utc, here;
    if (!FileTimeToSystemTime(&ft, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here)) {
      return false;
    }
    local->year = here.wYear;
    local->month = here.wMonth;
    local->day = here.wDay;
    local->hour = here.wHour;
    local->minute = here.wMinute;
    local->second = here.wSecond;
    local->day_of_week = here.wDayOfWeek;
    return true;
  }

  bool FromLocal(const CivilTime& local, int64_t* seconds) override {
    if (local.year < 1601 || local.year > 30827) return false;
    SYSTEMTIME here = {}, utc;
    here.wYear = static_cast<WORD>(local.year);
    here.wMonth = static_cast<WORD>(local.month);
    here.wDay = static_cast<WORD>(local.day);
    here.wHour = static_cast<WORD>(local.hour);
    here.wMinute = static_cast<WORD>(local.minute);
    here.wSecond = static_cast<WORD>(std::min(local.second, 59));
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &here, &utc) ||
        !SystemTimeToFileTime(&utc, &ft)) {
      return false;
    }
    *seconds = UnixSeconds(ft) + (local.second > 59 ? 1 : 0);
    return true;
  }

  void Sleep(int64_t nanoseconds) override { SleepAtLeast(nanoseconds); }

  void SetSignal(Signal signal, SignalAction action, SignalHandler handler,
                 bool, SavedSignal* saved) override {
    const int i = static_cast<int>(signal);
    if (saved != nullptr) {
      saved->signal = signal;
      saved->slot = static_cast<int>(saved_.size());
      saved_.push_back(Saved{static_cast<SignalAction>(g_actions[i].load()),
                             g_handlers[i].load()});
    }
    if (action == SignalAction::kHandle) g_handlers[i].store(handler);
    g_actions[i].store(static_cast<uint8_t>(action));
    // Only the console's own events reach this process from outside.
    if (signal == Signal::kInterrupt) {
      SetConsoleCtrlHandler(nullptr, action == SignalAction::kIgnore);
    }
  }

  PriorAction TakeSignal(Signal signal, SignalAction action,
                         SignalHandler handler, bool restart,
                         bool keep) override {
    const SignalAction before =
        static_cast<SignalAction>(g_actions[static_cast<int>(signal)].load());
    // A program's own control handler is not seen here: Windows calls the
    // newest handler first, which is this one.
    const PriorAction prior =
        before == SignalAction::kDefault  ? PriorAction::kDefault
        : before == SignalAction::kIgnore ? PriorAction::kIgnored
                                          : PriorAction::kLibrary;
    if (keep && prior == PriorAction::kIgnored) return prior;
    SetSignal(signal, action, handler, restart, nullptr);
    return prior;
  }

  void HoldEnding() override { g_ending_holds.fetch_add(1); }

  void ReleaseEnding() override {
    if (g_ending_holds.fetch_sub(1) == 1 && g_ending_noted.exchange(false)) {
      EndNow();
    }
  }

  HostError ArmGiveBack(const std::string& path, uint64_t volume, uint64_t file,
                        uint32_t offset, uint8_t clear_bits,
                        uint32_t lock_offset, int64_t timeout_ns) override {
    DisarmGiveBack();
    const HANDLE f =
        CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION by = {};
    if (!GetFileInformationByHandle(f, &by) ||
        by.dwVolumeSerialNumber != volume ||
        ((static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow) !=
            file) {
      CloseHandle(f);
      return HostError::kInvalid;
    }
    g_give_back_file = f;
    g_give_back_offset = offset;
    g_give_back_clear = clear_bits;
    g_give_back_lock = lock_offset;
    g_give_back_timeout = timeout_ns;
    g_give_back.store(kArmed);
    return HostError::kOk;
  }

  void DisarmGiveBack() override {
    int armed = kArmed;
    if (g_give_back.compare_exchange_strong(armed, kNoGiveBack)) {
      CloseHandle(g_give_back_file);
      g_give_back_file = INVALID_HANDLE_VALUE;
    } else if (armed == kTaken) {
      g_give_back.store(kGivenBack);
    }
  }

  void SetEndingRestore(FileHandle stream, std::string_view bytes) override {
    g_restore_stream.store(nullptr);
    if (bytes.empty()) return;
    g_restore_data.store(bytes.data());
    g_restore_size.store(bytes.size());
    g_restore_stream.store(H(stream));
  }

  void RestoreSignal(const SavedSignal& saved) override {
    if (saved.slot < 0 || saved.slot >= static_cast<int>(saved_.size())) {
      return;
    }
    const Saved& s = saved_[saved.slot];
    const int i = static_cast<int>(saved.signal);
    g_handlers[i].store(s.handler);
    g_actions[i].store(static_cast<uint8_t>(s.action));
    if (saved.signal == Signal::kInterrupt) {
      SetConsoleCtrlHandler(nullptr, s.action == SignalAction::kIgnore);
    }
    if (saved.slot + 1 == static_cast<int>(saved_.size())) saved_.pop_back();
  }

  bool SignalIgnored(Signal signal) override {
    return static_cast<SignalAction>(
               g_actions[static_cast<int>(signal)].load()) ==
           SignalAction::kIgnore;
  }

  void DeferSignals(SignalSet set, SignalSet* before) override {
    const uint32_t previous = g_deferred.fetch_or(set.bits());
    if (before != nullptr) *before = SignalSet::FromBits(previous);
  }

  void SetDeferredSignals(SignalSet set) override {
    g_deferred.store(set.bits());
    if (GetCurrentThreadId() == GetThreadId(g_main_thread)) DeliverPending();
  }

  void WaitForSignal(SignalSet set) override {
    ResetEvent(g_signalled);
    const uint32_t before = g_deferred.exchange(set.bits());
    if ((g_pending.load() & ~set.bits()) != 0) {
      DeliverPending();
    } else {
      WaitForSingleObject(g_signalled, INFINITE);
    }
    g_deferred.store(before);
  }

  void EndBySignal(int number) override {
    // Ctrl-C's and Ctrl-Break's default action ends a console program with
    // STATUS_CONTROL_C_EXIT. Windows ends no process by the other signals:
    // the code a shell gives for one.
    const UINT code = IsConsoleEvent(number)
                          ? static_cast<UINT>(STATUS_CONTROL_C_EXIT)
                          : static_cast<UINT>(128 + number);
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);
  }

  int SignalNumber(Signal signal) const override {
    return kSignalNumbers[static_cast<int>(signal)];
  }

  void ExitNow(int code) override {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
  }

  // A console process without a standard handle gets none from files it
  // opens later: Windows does not hand out the standard handles' numbers.
  uint8_t OpenClosedStandardStreams() override { return 0; }

  FileHandle StandardInput() const override {
    return F(GetStdHandle(STD_INPUT_HANDLE));
  }
  FileHandle StandardOutput() const override {
    return F(GetStdHandle(STD_OUTPUT_HANDLE));
  }
  FileHandle StandardError() const override {
    return F(GetStdHandle(STD_ERROR_HANDLE));
  }

  bool IsTerminal(FileHandle stream) override {
    DWORD mode;
    return GetConsoleMode(H(stream), &mode) != 0;
  }

  bool TerminalSize(FileHandle stream, int* rows, int* columns) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(H(stream), &info)) return false;
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    *columns = info.srWindow.Right - info.srWindow.Left + 1;
    return *rows > 0 && *columns > 0;
  }

  bool WriteAll(FileHandle stream, std::string_view data) override {
    DWORD mode;
    if (GetConsoleMode(H(stream), &mode)) return WriteConsoleText(stream, data);
    size_t done = 0;
    return WriteFully(stream, data.data(), data.size(), &done) ==
               HostError::kOk &&
           done == data.size();
  }

  HostError WaitAndRead(FileHandle stream, SignalSet deferred, void* buffer,
                        size_t count, bool* signalled, size_t* done) override {
    *signalled = false;
    *done = 0;
    const uint32_t before = g_deferred.exchange(deferred.bits());
    if ((g_pending.load() & ~deferred.bits()) != 0) {
      DeliverPending();
      g_deferred.store(before);
      *signalled = true;
      return HostError::kOk;
    }
    ResetEvent(g_signalled);
    g_in_wait.store(true);
    DWORD got = 0;
    const BOOL ok = ReadFile(
        H(stream), buffer, static_cast<DWORD>(std::min<size_t>(count, 1 << 30)),
        &got, nullptr);
    const DWORD err = ok ? NO_ERROR : GetLastError();
    g_in_wait.store(false);
    g_deferred.store(before);
    if (!ok && (err == ERROR_OPERATION_ABORTED ||
                WaitForSingleObject(g_signalled, 0) == WAIT_OBJECT_0)) {
      *signalled = true;
      return HostError::kOk;
    }
    if (!ok && err != ERROR_BROKEN_PIPE && err != ERROR_HANDLE_EOF) {
      return ErrorOfWindows(err);
    }
    *done = got;
    return HostError::kOk;
  }

  HostError Spawn(const SpawnRequest& request, ProcessId* child) override {
    if (request.argv.empty()) return HostError::kInvalid;
    std::wstring line;
    for (const std::string& arg : request.argv)
      AppendArgument(&line, Wide(arg));
    std::wstring environment;
    for (const std::string& e : request.environment) {
      environment += Wide(e);
      environment.push_back(L'\0');
    }
    environment.push_back(L'\0');
    // The child gets this process's standard streams.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h :
         {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      }
    }
    // Whether Ctrl-C is ignored is the one disposition a child inherits.
    const bool was_ignored = SignalIgnored(Signal::kInterrupt);
    const bool ignore_interrupt =
        request.ignored.Has(Signal::kInterrupt) ||
        (was_ignored && !request.defaulted.Has(Signal::kInterrupt));
    SetConsoleCtrlHandler(nullptr, ignore_interrupt ? TRUE : FALSE);
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                       environment.data(), nullptr, &startup, &process);
    const DWORD err = started ? NO_ERROR : GetLastError();
    SetConsoleCtrlHandler(nullptr, was_ignored ? TRUE : FALSE);
    if (!started) {
      return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                 ? HostError::kNotFound
                 : ErrorOfWindows(err);
    }
    if (job_ != nullptr) AssignProcessToJobObject(job_, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    children_[process.dwProcessId] = process.hProcess;
    HANDLE watched = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), process.hProcess,
                        GetCurrentProcess(), &watched, SYNCHRONIZE, FALSE, 0)) {
      HANDLE watcher =
          CreateThread(nullptr, 64 * 1024, WatchChild, watched, 0, nullptr);
      if (watcher != nullptr) {
        CloseHandle(watcher);
      } else {
        CloseHandle(watched);
      }
    }
    *child = process.dwProcessId;
    return HostError::kOk;
  }

  HostError PollChild(ProcessId child, ChildEnd* end) override {
    *end = ChildEnd();
    const auto it = children_.find(child);
    if (it == children_.end()) return HostError::kInvalid;
    if (WaitForSingleObject(it->second, 0) != WAIT_OBJECT_0) {
      return HostError::kOk;
    }
    DWORD code = 0;
    GetExitCodeProcess(it->second, &code);
    CloseHandle(it->second);
    children_.erase(it);
    end->ended = true;
    // What the default action of a console event leaves: the child was
    // ended by Ctrl-C or Ctrl-Break.
    if (code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) {
      end->by_signal = true;
      end->signal_number = SignalNumber(Signal::kInterrupt);
    } else {
      end->exit_code = static_cast<int>(code);
    }
    return HostError::kOk;
  }

  HostError SendSignal(ProcessId process, Signal signal) override {
    if (process == CurrentProcess()) {
      const int i = static_cast<int>(signal);
      switch (static_cast<SignalAction>(g_actions[i].load())) {
        case SignalAction::kIgnore:
          return HostError::kOk;
        case SignalAction::kDefault:
          EndBySignal(SignalNumber(signal));
          return HostError::kOk;
        case SignalAction::kHandle:
          g_pending.fetch_or(uint32_t{1} << i);
          DeliverPending();
          return HostError::kOk;
        case SignalAction::kEnd:
          g_ending_noted.store(true);
          if (g_ending_holds.load() == 0 && g_ending_noted.exchange(false)) {
            EndNow();
          }
          return HostError::kOk;
      }
    }
    const auto it = children_.find(process);
    if (it == children_.end()) return HostError::kInvalid;
    // Console events reach every program of the console; what is left for
    // one child is to end it as that signal would.
    return TerminateProcess(it->second,
                            128 + kSignalNumbers[static_cast<int>(signal)])
               ? HostError::kOk
               : LastError();
  }

  HostError Kill(ProcessId process) override {
    const auto it = children_.find(process);
    if (it == children_.end()) return HostError::kInvalid;
    return TerminateProcess(it->second, 128 + 9) ? HostError::kOk : LastError();
  }

  ProcessId CurrentProcess() override { return GetCurrentProcessId(); }

  // Windows has no fork.
  void OnForkedChild(void (*)()) override {}

  std::vector<std::string> Arguments(int, char**) override {
    std::vector<std::string> args;
    for (const std::wstring& arg : SplitCommandLine(GetCommandLineW())) {
      args.push_back(Narrow(arg.data(), static_cast<int>(arg.size())));
    }
    return args;
  }

  bool GetVariable(const std::string& name, std::string* value) override {
    const std::wstring wide = Wide(name);
    SetLastError(NO_ERROR);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND && Empty(value);
    std::wstring text(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), text.data(), n);
    *value = Narrow(text.data(), static_cast<int>(got));
    return true;
  }

  std::vector<std::string> Environment() override {
    std::vector<std::string> all;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return all;
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      // Drive-letter entries ("=C:=C:\...") are the shell's, not variables.
      if (*e != L'=') all.push_back(Narrow(e));
    }
    FreeEnvironmentStringsW(block);
    return all;
  }

  bool MemoryAvailable(uint64_t* bytes) override {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return false;
    *bytes = std::min<uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
    return true;
  }

  // The scan's wide path is built for Linux alone; Windows takes the
  // 16-byte one.
  bool HasWideVectors() const override { return false; }

 private:
  static bool IsConsoleEvent(int number) {
    return number == kSignalNumbers[static_cast<int>(Signal::kInterrupt)] ||
           number == kSignalNumbers[static_cast<int>(Signal::kQuit)];
  }

  // Writes text to a console as its characters, through the wide call: a
  // console shows bytes in its own code page, not as UTF-8. Converted in
  // pieces on the stack (no allocation: this may run while a signal's
  // handler holds the main thread), never splitting a UTF-8 sequence.
  static bool WriteConsoleText(FileHandle stream, std::string_view data) {
    const bool utf8 =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data.data(),
                            static_cast<int>(data.size()), nullptr, 0) > 0;
    const UINT page = utf8 ? CP_UTF8 : CP_OEMCP;
    constexpr size_t kPiece = 1024;
    wchar_t wide[kPiece];
    while (!data.empty()) {
      size_t n = std::min(data.size(), kPiece);
      while (utf8 && n < data.size() && n > 1 &&
             (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) {
        --n;
      }
      const int count = MultiByteToWideChar(page, 0, data.data(),
                                            static_cast<int>(n), wide, kPiece);
      for (int at = 0; at < count;) {
        DWORD put = 0;
        if (!WriteConsoleW(H(stream), wide + at, static_cast<DWORD>(count - at),
                           &put, nullptr) ||
            put == 0) {
          return false;
        }
        at += static_cast<int>(put);
      }
      data.remove_prefix(n);
    }
    return true;
  }

  static bool Empty(std::string* value) {
    value->clear();
    return true;
  }

  struct Saved {
    SignalAction action;
    SignalHandler handler;
  };
  std::vector<Saved> saved_;
  std::map<ProcessId, HANDLE> children_;
  HANDLE job_ = nullptr;
};

}  // namespace

Machine* DefaultMachine() {
  static WindowsMachine* const machine = new WindowsMachine;
  return machine;
}

}  // namespace renvola::host

// The host on Windows, both halves in one object. Files are opened with CreateFileW and native
// share modes (NativeSharing), byte ranges locked with LockFileEx, renames
// made with MoveFileExW, Ctrl-C and Ctrl-Break arrive through a console
// control handler, and a child runs in a job object that ends it with this
// process. Paths, arguments and console text are UTF-8 (or, where that
// does not decode, the OEM code page) and become UTF-16 only here; a path
// too long for the plain file calls is given to them in its "\\?\" form.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include "platform/host/machine.h"
#include "platform/host/own_locks.h"
#include "platform/host/windows_error.h"

namespace renvola::host {
namespace {

HostError LastError() { return ErrorOfWindows(GetLastError()); }

// The standard streams carry the bytes written, as on Linux: the programs
// write their own CR LF where their console lines need it. Set before main,
// for whatever the programs print before they first use the host.
const bool g_binary_streams = [] {
  for (int fd = 0; fd <= 2; ++fd) (void)_setmode(fd, _O_BINARY);
  return true;
}();

HANDLE H(FileHandle file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}
FileHandle F(HANDLE handle) {
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  for (UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_OEMCP)}) {
    const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int n = MultiByteToWideChar(
        page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) continue;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
    return wide;
  }
  return std::wstring();
}

std::string Narrow(const wchar_t* text, int length = -1) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), n, nullptr,
                      nullptr);
  if (length < 0 && !narrow.empty()) narrow.pop_back();  // the NUL
  return narrow;
}

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Where the component that starts at `from` ends (at a slash or the end).
size_t ComponentEnd(std::string_view path, size_t from) {
  while (from < path.size() && !IsSlash(path[from])) ++from;
  return from;
}

// The root of "\\server\share\..." from the server's first character on:
// server and share, with the slash after them.
size_t ShareRootLength(std::string_view path, size_t server) {
  const size_t share = ComponentEnd(path, server);
  if (share >= path.size()) return path.size();
  const size_t end = ComponentEnd(path, share + 1);
  return end < path.size() ? end + 1 : end;
}

size_t RootLength(std::string_view p) {
  const auto letter = [&](size_t i) {
    return i + 1 < p.size() && p[i + 1] == ':' &&
           ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'));
  };
  const auto drive = [&](size_t i) {
    return i + 2 + (i + 2 < p.size() && IsSlash(p[i + 2]) ? 1 : 0);
  };
  if (p.size() >= 2 && IsSlash(p[0]) && IsSlash(p[1])) {
    // "\\?\" and "\\.\": a drive, a share or a device after them.
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && IsSlash(p[3])) {
      if (letter(4)) return drive(4);
      if (p.size() >= 8 && (p[4] == 'U' || p[4] == 'u') &&
          (p[5] == 'N' || p[5] == 'n') && (p[6] == 'C' || p[6] == 'c') &&
          IsSlash(p[7])) {
        return ShareRootLength(p, 8);
      }
      const size_t end = ComponentEnd(p, 4);
      return end < p.size() ? end + 1 : end;
    }
    return ShareRootLength(p, 2);
  }
  if (letter(0)) return drive(0);
  return !p.empty() && IsSlash(p[0]) ? 1 : 0;
}

// Device names that Windows finds in any folder, extension or not.
bool IsDeviceName(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
      base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 &&
         (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// The plain file calls take paths of fewer than MAX_PATH characters, less
// room for a file name in a folder (the limit CreateDirectory keeps).
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// path as the file calls take it: a long one made absolute and given the
// "\\?\" prefix (which also turns off the name rewriting of the plain
// form, so only a full path may have it). Others stay as they are, so a
// relative path keeps its meaning and a device name its device.
std::wstring HostPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() >= 4 && IsSlash(wide[0]) && IsSlash(wide[1]) &&
      (wide[2] == L'?' || wide[2] == L'.') && IsSlash(wide[3])) {
    return wide;
  }
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0 || n <= kPlainPathLimit) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    return L"\\\\?\\UNC" + full.substr(1);
  }
  return L"\\\\?\\" + full;
}

// FILETIME counts 100 ns steps from 1601-01-01 UTC.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

int64_t UnixSeconds(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  const int64_t ticks = static_cast<int64_t>(v.QuadPart) - kUnixEpochIn100ns;
  return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

// The rest of ft beyond UnixSeconds(ft), in nanoseconds.
int32_t UnixNanoseconds(int64_t ticks_since_1601) {
  const int64_t ticks = ticks_since_1601 - kUnixEpochIn100ns;
  const int64_t rest = ((ticks % 10000000) + 10000000) % 10000000;
  return static_cast<int32_t>(rest * 100);
}

int32_t UnixNanoseconds(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  return UnixNanoseconds(static_cast<int64_t>(v.QuadPart));
}

FILETIME FileTimeOf(int64_t seconds, int32_t nanoseconds = 0) {
  ULARGE_INTEGER v;
  v.QuadPart = static_cast<ULONGLONG>(seconds * 10000000 + nanoseconds / 100 +
                                      kUnixEpochIn100ns);
  FILETIME ft;
  ft.dwLowDateTime = v.LowPart;
  ft.dwHighDateTime = v.HighPart;
  return ft;
}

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

class WindowsHost final : public FileSystem, public Machine {
 public:
  WindowsHost() {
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

  size_t PathRootLength(std::string_view path) const override {
    return RootLength(path);
  }

  char PathSeparator() const override { return '\\'; }

  bool TakesPathAsWritten(std::string_view path) const override {
    for (size_t at = RootLength(path); at < path.size();) {
      const size_t end = ComponentEnd(path, at);
      const std::string_view part = path.substr(at, end - at);
      if (part != "." && part != ".." && !part.empty() &&
          (part.back() == '.' || part.back() == ' ' || IsDeviceName(part))) {
        return false;
      }
      at = end + 1;
    }
    return true;
  }

  HostError Open(const std::string& path, const OpenRequest& request,
                 FileHandle* file) override {
    *file = kNoFile;
    DWORD access = 0;
    switch (request.access) {
      case Access::kRead:
        access = GENERIC_READ;
        break;
      case Access::kWrite:
        access = GENERIC_WRITE;
        break;
      case Access::kReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    // Renames and removals by the holder of a file stay possible.
    DWORD share = FILE_SHARE_DELETE;
    switch (request.share) {
      case Share::kDenyNone:
        share |= FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
      case Share::kDenyRead:
        share |= FILE_SHARE_WRITE;
        break;
      case Share::kDenyWrite:
        share |= FILE_SHARE_READ;
        break;
      case Share::kDenyAll:
        break;
    }
    const DWORD disposition =
        request.disposition == Disposition::kCreateExclusive ? CREATE_NEW
                                                             : OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (request.disposition == Disposition::kCreateExclusive &&
        request.read_only) {
      flags = FILE_ATTRIBUTE_READONLY;
    }
    if (request.directory) flags |= FILE_FLAG_BACKUP_SEMANTICS;
    const std::wstring name = HostPath(path);
    // The file's time may be set through any handle, as on DOS; where the
    // attributes may not be written, the open goes on without.
    HANDLE h = CreateFileW(name.c_str(), access | FILE_WRITE_ATTRIBUTES, share,
                           nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      h = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags,
                      nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return LastError();
    if (!request.directory && GetFileType(h) == FILE_TYPE_DISK) {
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileInformationByHandle(h, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return HostError::kIsDirectory;
      }
    }
    if (request.describe != nullptr) {
      if (InspectFile(F(h), request.describe) != HostError::kOk) {
        CloseHandle(h);
        return HostError::kStale;
      }
    }
    *file = F(h);
    if (request.share == Share::kDenyAll) exclusive_.push_back(*file);
    return HostError::kOk;
  }

  bool NativeSharing() const override { return true; }
  // A range this handle locked itself can only be tried by the handle.
  bool ProbesPastOwnLocks() const override { return false; }

  HostError Close(FileHandle file) override {
    exclusive_.erase(std::remove(exclusive_.begin(), exclusive_.end(), file),
                     exclusive_.end());
    own_locks_.Forget(file);
    return CloseHandle(H(file)) ? HostError::kOk : LastError();
  }

  HostError Read(FileHandle file, void* buffer, size_t count,
                 size_t* done) override {
    *done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (*done < count) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(count - *done, 1 << 30));
      DWORD got = 0;
      if (!ReadFile(H(file), bytes + *done, chunk, &got, nullptr)) {
        const DWORD err = GetLastError();
        // The writer of a pipe has gone: the end of the input.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
        return *done > 0 ? HostError::kOk : ErrorOfWindows(err);
      }
      if (got == 0) break;
      *done += got;
      // A console or pipe gives what it has; only a file is read on.
      if (GetFileType(H(file)) != FILE_TYPE_DISK) break;
    }
    return HostError::kOk;
  }

  HostError Write(FileHandle file, const void* buffer, size_t count,
                  size_t* done) override {
    *done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (*done < count) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(count - *done, 1 << 30));
      DWORD put = 0;
      if (!WriteFile(H(file), bytes + *done, chunk, &put, nullptr)) {
        return LastError();
      }
      if (put == 0) return HostError::kNoSpace;
      *done += put;
    }
    return HostError::kOk;
  }

  HostError Seek(FileHandle file, int64_t offset, Whence whence,
                 int64_t* position) override {
    LARGE_INTEGER distance, now;
    distance.QuadPart = offset;
    const DWORD method = whence == Whence::kStart     ? FILE_BEGIN
                         : whence == Whence::kCurrent ? FILE_CURRENT
                                                      : FILE_END;
    if (GetFileType(H(file)) != FILE_TYPE_DISK) return HostError::kNotSeekable;
    if (!SetFilePointerEx(H(file), distance, &now, method)) return LastError();
    *position = now.QuadPart;
    return HostError::kOk;
  }

  HostError Truncate(FileHandle file, uint64_t length) override {
    LARGE_INTEGER zero, saved, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(H(file), zero, &saved, FILE_CURRENT)) {
      return LastError();
    }
    at.QuadPart = static_cast<LONGLONG>(length);
    HostError result = HostError::kOk;
    if (!SetFilePointerEx(H(file), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(H(file))) {
      result = LastError();
    }
    SetFilePointerEx(H(file), saved, nullptr, FILE_BEGIN);
    return result;
  }

  HostError Sync(FileHandle file, SyncKind) override {
    if (FlushFileBuffers(H(file))) return HostError::kOk;
    DWORD err = GetLastError();
    // FlushFileBuffers needs write access: a file opened for reading only
    // is flushed through a second handle with write access reopened from
    // it, which writes nothing. Where Windows refuses that handle (another
    // open denies writing), nothing can be flushed this way.
    if (err == ERROR_ACCESS_DENIED && GetFileType(H(file)) == FILE_TYPE_DISK) {
      const HANDLE writable = ReOpenFile(
          H(file), GENERIC_WRITE,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
      if (writable != INVALID_HANDLE_VALUE) {
        const bool flushed = FlushFileBuffers(writable) != 0;
        err = flushed ? NO_ERROR : GetLastError();
        CloseHandle(writable);
        if (flushed) return HostError::kOk;
      }
    }
    // A directory or a console: nothing Windows can flush.
    if (err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_HANDLE ||
        err == ERROR_INVALID_FUNCTION) {
      return HostError::kInvalid;
    }
    return ErrorOfWindows(err);
  }

  HostError InspectFile(FileHandle file, FileInfo* info) override {
    *info = FileInfo();
    switch (GetFileType(H(file))) {
      case FILE_TYPE_CHAR:
        info->type = EntryType::kDevice;
        return HostError::kOk;
      case FILE_TYPE_PIPE:
        info->type = EntryType::kFifo;
        return HostError::kOk;
      case FILE_TYPE_DISK:
        break;
      default:
        if (GetLastError() != NO_ERROR) return LastError();
        info->type = EntryType::kOther;
        return HostError::kOk;
    }
    BY_HANDLE_FILE_INFORMATION by;
    if (!GetFileInformationByHandle(H(file), &by)) return LastError();
    info->type = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? EntryType::kDirectory
                     : EntryType::kRegular;
    if ((by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        no_follow_) {
      info->type = EntryType::kSymbolicLink;
    }
    info->size =
        (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
    info->links = by.nNumberOfLinks;
    info->volume = by.dwVolumeSerialNumber;
    info->file =
        (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    info->read_only = (by.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info->modified = UnixSeconds(by.ftLastWriteTime);
    info->modified_nanoseconds = UnixNanoseconds(by.ftLastWriteTime);
    info->changed = info->modified;
    info->changed_nanoseconds = info->modified_nanoseconds;
    // The change time, where the filesystem keeps one.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(H(file), FileBasicInfo, &basic,
                                     sizeof basic) &&
        basic.ChangeTime.QuadPart != 0) {
      FILETIME ct;
      ct.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.LowPart);
      ct.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.HighPart);
      info->changed = UnixSeconds(ct);
      info->changed_nanoseconds = UnixNanoseconds(ct);
    }
    return HostError::kOk;
  }

  HostError InspectPath(const std::string& path, bool follow_link,
                        FileInfo* info) override {
    *info = FileInfo();
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Reading attributes is no data access: no share mode refuses it.
    HANDLE h =
        CreateFileW(HostPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    no_follow_ = !follow_link;
    const HostError result = InspectFile(F(h), info);
    no_follow_ = false;
    CloseHandle(h);
    return result;
  }

  HostError Rename(const std::string& from, const std::string& to,
                   RenameMode mode) override {
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH |
        (mode == RenameMode::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(HostPath(from).c_str(), HostPath(to).c_str(), flags)
               ? HostError::kOk
               : LastError();
  }

  HostError Link(const std::string& from, const std::string& to) override {
    return CreateHardLinkW(HostPath(to).c_str(), HostPath(from).c_str(),
                           nullptr)
               ? HostError::kOk
               : LastError();
  }

  HostError Remove(const std::string& path) override {
    const std::wstring name = HostPath(path);
    const DWORD attr = GetFileAttributesW(name.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return LastError();
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostError::kIsDirectory;
    // A file still open elsewhere keeps its name on Windows until the last
    // handle closes; moved aside first, the name is free at once, as on
    // POSIX, and the moved entry goes with the last handle.
    const std::wstring aside = name + L".~" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(++removals_);
    if (!MoveFileExW(name.c_str(), aside.c_str(), 0)) return LastError();
    // The read-only attribute guards the data, not the name, as on POSIX.
    if ((attr & FILE_ATTRIBUTE_READONLY) != 0) {
      (void)SetFileAttributesW(aside.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
    }
    if (DeleteFileW(aside.c_str())) return HostError::kOk;
    const HostError e = LastError();
    (void)SetFileAttributesW(aside.c_str(), attr);
    (void)MoveFileExW(aside.c_str(), name.c_str(), 0);
    return e;
  }

  HostError ListDirectory(const std::string& path,
                          std::vector<std::string>* names) override {
    names->clear();
    std::wstring pattern = HostPath(path);
    // A drive's current folder ("C:") takes the pattern as it stands.
    const bool drive_folder = path.size() == 2 && path[1] == ':';
    if (!pattern.empty() && !IsSlash(pattern.back()) && !drive_folder) {
      pattern.push_back(L'\\');
    }
    pattern.push_back(L'*');
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      return err == ERROR_FILE_NOT_FOUND ? HostError::kOk : ErrorOfWindows(err);
    }
    do {
      names->push_back(Narrow(found.cFileName));
    } while (FindNextFileW(find, &found));
    const DWORD err = GetLastError();
    FindClose(find);
    return err == ERROR_NO_MORE_FILES ? HostError::kOk : ErrorOfWindows(err);
  }

  HostError SetFileTime(FileHandle file, int64_t seconds,
                        int32_t nanoseconds) override {
    const FILETIME ft = FileTimeOf(seconds, nanoseconds);
    return ::SetFileTime(H(file), nullptr, &ft, &ft) ? HostError::kOk
                                                     : LastError();
  }

  HostError CopyOwnerAndMode(FileHandle, FileHandle) override {
    // A new file takes its folder's permissions, as Windows programs'
    // files do; the read-only attribute is the caller's to give.
    return HostError::kOk;
  }

  // Block cloning (FSCTL_DUPLICATE_EXTENTS_TO_FILE) exists only on ReFS;
  // the caller copies instead.
  HostError CloneFile(FileHandle, FileHandle) override {
    return HostError::kNotSupported;
  }

  HostError GetFilesystemKind(FileHandle file, FilesystemKind* kind) override {
    *kind = FilesystemKind::kLocal;
    // Asked for its length first: a path may be longer than MAX_PATH.
    const DWORD length =
        GetFinalPathNameByHandleW(H(file), nullptr, 0, VOLUME_NAME_DOS);
    if (length == 0) return HostError::kOk;
    std::wstring p(length, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(H(file), p.data(), length,
                                              VOLUME_NAME_DOS);
    if (n == 0 || n >= length) return HostError::kOk;
    p.resize(n);
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      *kind = FilesystemKind::kShared;
    } else if (p.size() >= 7 && p[5] == L':') {
      const std::wstring root = p.substr(4, 3);
      if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) {
        *kind = FilesystemKind::kShared;
      }
    }
    return HostError::kOk;
  }

  // The Windows network redirector keeps clients coherent itself.
  void FetchSizeFromServer(FileHandle) override {}
  void DropCachedData(FileHandle) override {}

  HostError LockRange(FileHandle file, uint64_t offset, uint64_t length,
                      LockKind kind, bool wait) override {
    if (length == 0) length = UINT64_MAX - offset;
    const HostError e = RawLock(file, offset, length, kind, wait);
    if (e != HostError::kOk) return e;
    if (kind == LockKind::kUnlock) {
      own_locks_.Remove(file, offset, length);
    } else {
      own_locks_.Add(file, offset, length);
    }
    return HostError::kOk;
  }

  // Timed tries, as RawLock's wait makes them: under wine a Linux
  // program's lock gives no notice when it goes, so a wait on the lock
  // would not wake for it. The pauses grow from 1 ms to 20 ms, the last
  // one cut at the time limit, where one more try is made.
  HostError LockRangeWithin(FileHandle file, uint64_t offset, uint64_t length,
                            LockKind kind, int64_t timeout_ns) override {
    const int64_t until = MonotonicNanoseconds() + timeout_ns;
    for (int64_t pause = 1000000;; pause = std::min<int64_t>(pause * 2, 20000000)) {
      const HostError e = LockRange(file, offset, length, kind, /*wait=*/false);
      if (e != HostError::kWouldBlock && e != HostError::kAccessDenied) {
        return e;
      }
      const int64_t left = until - MonotonicNanoseconds();
      if (left <= 0) return e;
      Sleep(std::min(pause, left));
    }
  }

  // Windows cannot name a lock's holder, and a handle's own locks stand in
  // the way of its own tries. So a range that overlaps one of them is
  // answered as such, never tried; any other range is tried and let go,
  // and so are the bytes beside it that no own lock covers, to tell
  // whether the lock found reaches beyond.
  HostError ProbeLock(FileHandle file, uint64_t offset, uint64_t length,
                      LockKind kind, LockProbe* probe) override {
    *probe = LockProbe();
    if (length == 0) length = UINT64_MAX - offset;
    if (own_locks_.Overlaps(file, offset, length)) {
      probe->answer = LockAnswer::kOverlapsOwn;
      return HostError::kOk;
    }
    const auto held_at = [&](uint64_t at, uint64_t len) {
      if (own_locks_.Overlaps(file, at, len)) return false;
      if (RawLock(file, at, len, kind, false) != HostError::kOk) return true;
      (void)RawLock(file, at, len, LockKind::kUnlock, false);
      return false;
    };
    if (!held_at(offset, length)) return HostError::kOk;
    probe->answer = LockAnswer::kHeldByOther;
    probe->beyond =
        (offset > 0 && held_at(offset - 1, 1)) ||
        (length < UINT64_MAX - offset && held_at(offset + length, 1));
    return HostError::kOk;
  }

  HostError RawLock(FileHandle file, uint64_t offset, uint64_t length,
                    LockKind kind, bool wait) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD low = static_cast<DWORD>(length);
    const DWORD high = static_cast<DWORD>(length >> 32);
    if (kind == LockKind::kUnlock) {
      if (UnlockFileEx(H(file), 0, low, high, &at)) return HostError::kOk;
      // Nothing held there: as on POSIX, no failure.
      return GetLastError() == ERROR_NOT_LOCKED ? HostError::kOk : LastError();
    }
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY |
        (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // A wait is a series of tries: a lock held by a program outside Windows
    // (a Linux program on a share, or beside wine) sends no word when it
    // goes, so a waiting LockFileEx would never wake for it.
    for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 20)) {
      if (LockFileEx(H(file), flags, 0, low, high, &at)) return HostError::kOk;
      const DWORD err = GetLastError();
      if (!wait || err != ERROR_LOCK_VIOLATION) return ErrorOfWindows(err);
      ::Sleep(pause);
    }
  }

  HostError TryExclusiveUse(FileHandle file, bool, bool* kept) override {
    *kept = false;
    // An open that denies all sharing is exclusive use on Windows: no other
    // open with data access can exist beside it.
    if (std::find(exclusive_.begin(), exclusive_.end(), file) !=
        exclusive_.end()) {
      return HostError::kOk;
    }
    return HostError::kNotSupported;
  }

  void ReleaseExclusiveUse(FileHandle) override {}

  HostError ScanForOtherOpens(FileHandle, bool* open_elsewhere) override {
    *open_elsewhere = false;
    return HostError::kNotSupported;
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

  int64_t MonotonicNanoseconds() override {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const int64_t f = frequency.QuadPart;
    return now.QuadPart / f * 1000000000 + now.QuadPart % f * 1000000000 / f;
  }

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

  void Sleep(int64_t nanoseconds) override {
    if (nanoseconds <= 0) return;
    const int64_t until = MonotonicNanoseconds() + nanoseconds;
    for (int64_t left = nanoseconds; left > 0;
         left = until - MonotonicNanoseconds()) {
      ::Sleep(static_cast<DWORD>((left + 999999) / 1000000));
    }
  }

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
    return Write(stream, data.data(), data.size(), &done) == HostError::kOk &&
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
      const int count = MultiByteToWideChar(
          page, 0, data.data(), static_cast<int>(n), wide, kPiece);
      for (int at = 0; at < count;) {
        DWORD put = 0;
        if (!WriteConsoleW(H(stream), wide + at,
                           static_cast<DWORD>(count - at), &put, nullptr) ||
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

  // The locks each handle holds, which ProbeLock must not try.
  OwnLocks own_locks_;

  struct Saved {
    SignalAction action;
    SignalHandler handler;
  };
  std::vector<Saved> saved_;
  std::vector<FileHandle> exclusive_;  // opens that deny all sharing
  std::map<ProcessId, HANDLE> children_;
  HANDLE job_ = nullptr;
  unsigned removals_ = 0;   // names for files moved aside to be removed
  bool no_follow_ = false;  // InspectPath of a link itself
};

WindowsHost* TheHost() {
  static WindowsHost* const host = new WindowsHost;
  return host;
}

}  // namespace

FileSystem* DefaultFileSystem() { return TheHost(); }

Machine* DefaultMachine() { return TheHost(); }

}  // namespace renvola::host

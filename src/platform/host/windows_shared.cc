// The pieces both Windows halves use (windows_shared.h).
#include "platform/host/windows_shared.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace renvola::host {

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

std::string Narrow(const wchar_t* text, int length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), n, nullptr,
                      nullptr);
  if (length < 0 && !narrow.empty()) narrow.pop_back();  // the NUL
  return narrow;
}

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

FILETIME FileTimeOf(int64_t seconds, int32_t nanoseconds) {
  ULARGE_INTEGER v;
  v.QuadPart = static_cast<ULONGLONG>(seconds * 10000000 + nanoseconds / 100 +
                                      kUnixEpochIn100ns);
  FILETIME ft;
  ft.dwLowDateTime = v.LowPart;
  ft.dwHighDateTime = v.HighPart;
  return ft;
}

int64_t MonotonicNow() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const int64_t f = frequency.QuadPart;
  return now.QuadPart / f * 1000000000 + now.QuadPart % f * 1000000000 / f;
}

void SleepAtLeast(int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  const int64_t until = MonotonicNow() + nanoseconds;
  for (int64_t left = nanoseconds; left > 0; left = until - MonotonicNow()) {
    ::Sleep(static_cast<DWORD>((left + 999999) / 1000000));
  }
}

HostError WriteFully(FileHandle file, const void* buffer, size_t count,
                     size_t* done) {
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

}  // namespace renvola::host

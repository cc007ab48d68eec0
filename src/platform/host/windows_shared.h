// What the Windows machine (windows_machine.cc) and the Windows file system
// (windows_file_system.cc) share: handles as the interfaces' numbers, the
// last error's kind, UTF-8 and UTF-16 text, FILETIME and Unix time, the
// clock and the sleep, and the write loop.
#ifndef RENVOLA_PLATFORM_HOST_WINDOWS_SHARED_H_
#define RENVOLA_PLATFORM_HOST_WINDOWS_SHARED_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/host.h"
#include "platform/host/windows_error.h"

namespace renvola::host {

inline HostError LastError() { return ErrorOfWindows(GetLastError()); }

inline HANDLE H(FileHandle file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}
inline FileHandle F(HANDLE handle) {
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

// text as UTF-16: from UTF-8, or where that does not decode from the OEM
// code page.
std::wstring Wide(const std::string& text);

// text as UTF-8; length -1: up to its NUL.
std::string Narrow(const wchar_t* text, int length = -1);

// FILETIME counts 100 ns steps from 1601-01-01 UTC.
inline constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

// Seconds since 1970 UTC of ft, rounded down.
int64_t UnixSeconds(const FILETIME& ft);

// The rest of a time beyond its UnixSeconds, in nanoseconds.
int32_t UnixNanoseconds(int64_t ticks_since_1601);
int32_t UnixNanoseconds(const FILETIME& ft);

FILETIME FileTimeOf(int64_t seconds, int32_t nanoseconds = 0);

// The performance counter in nanoseconds.
int64_t MonotonicNow();

// Sleeps at least nanoseconds.
void SleepAtLeast(int64_t nanoseconds);

// Writes count bytes to file, going on after short writes: on failure
// *done bytes were written and the error says why the rest were not.
HostError WriteFully(FileHandle file, const void* buffer, size_t count,
                     size_t* done);

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_WINDOWS_SHARED_H_

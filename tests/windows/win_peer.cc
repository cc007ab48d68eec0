// The Windows side of the tests' shared-file cases, run under wine:
//   win_peer share FILE MARKER RELEASE
//     opens FILE for reading with only reading shared (writing denied to
//     everyone else), creates MARKER once it is open, and keeps it open
//     until RELEASE exists.
//   win_peer lock FILE OFFSET MARKER RELEASE
//     locks the byte at OFFSET with LockFileEx (exclusive, waiting), then
//     as above.
//   win_peer trylock FILE OFFSET
//     tries that lock without waiting; prints the Win32 error, 0 if taken.
// Exit codes: 0 done, 1 usage, 2 FILE not opened, 3 MARKER not created,
// 4 never released (two minutes), 5 lock failed.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

HANDLE OpenShared(const wchar_t* name, DWORD access, DWORD share) {
  return CreateFileW(name, access, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD LockByte(HANDLE file, const wchar_t* offset_text, DWORD flags) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(std::wcstoul(offset_text, nullptr, 10));
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at)) {
    return 0;
  }
  return GetLastError();
}

int HoldUntilReleased(HANDLE file, const wchar_t* marker_name,
                      const wchar_t* release_name) {
  HANDLE marker = CreateFileW(marker_name, GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(marker);
  for (int waited = 0; waited < 120000; waited += 20) {
    if (GetFileAttributesW(release_name) != INVALID_FILE_ATTRIBUTES) {
      CloseHandle(file);
      return 0;
    }
    Sleep(20);
  }
  CloseHandle(file);
  return 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool share = argc == 5 && std::wcscmp(argv[1], L"share") == 0;
  const bool lock = argc == 6 && std::wcscmp(argv[1], L"lock") == 0;
  const bool trylock = argc == 4 && std::wcscmp(argv[1], L"trylock") == 0;
  if (!share && !lock && !trylock) {
    std::fputs(
        "usage: win_peer share FILE MARKER RELEASE\n"
        "       win_peer lock FILE OFFSET MARKER RELEASE\n"
        "       win_peer trylock FILE OFFSET\n",
        stderr);
    return 1;
  }
  HANDLE file = share ? OpenShared(argv[2], GENERIC_READ, FILE_SHARE_READ)
                      : OpenShared(argv[2], GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "win_peer: open failed, error %lu\n", GetLastError());
    return 2;
  }
  if (trylock) {
    std::printf("%lu\n", LockByte(file, argv[3], LOCKFILE_FAIL_IMMEDIATELY));
    CloseHandle(file);
    return 0;
  }
  if (lock) {
    const DWORD error = LockByte(file, argv[3], 0);
    if (error != 0) {
      std::fprintf(stderr, "win_peer: lock failed, error %lu\n", error);
      return 5;
    }
    return HoldUntilReleased(file, argv[4], argv[5]);
  }
  return HoldUntilReleased(file, argv[3], argv[4]);
}

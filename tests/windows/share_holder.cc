// share_holder FILE MARKER RELEASE: opens FILE for reading with only
// reading shared (writing denied to everyone else), creates MARKER once the
// file is open, and keeps it open until RELEASE exists. The other side of
// the in-use cases of the Windows programs' tests. Exit codes: 0 released,
// 2 FILE not opened, 3 MARKER not created, 4 never released (two minutes).
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: share_holder FILE MARKER RELEASE\n", stderr);
    return 1;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "share_holder: open failed, error %lu\n",
                 GetLastError());
    return 2;
  }
  HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(marker);
  for (int waited = 0; waited < 120000; waited += 20) {
    if (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES) {
      CloseHandle(file);
      return 0;
    }
    Sleep(20);
  }
  CloseHandle(file);
  return 4;
}

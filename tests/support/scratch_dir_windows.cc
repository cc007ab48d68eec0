// The scratch directory on Windows: under %TEMP%, removed with everything
// in it, read-only files included.
#include <windows.h>

#include <string>

#include "tests/support/scratch_dir.h"

namespace renvola::testing {

bool RemoveTree(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  (void)SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // attr was read before the reset above, so its directory bit still holds; the reset is needed
  // because DeleteFileA refuses read-only files.
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return DeleteFileA(path.c_str()) != 0;
  }
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") (void)RemoveTree(path + "\\" + name);
    } while (FindNextFileA(find, &found));
    // An open search handle can keep the directory from being removed, so it is closed first.
    FindClose(find);
  }
  return RemoveDirectoryA(path.c_str()) != 0;
}

ScratchDir::ScratchDir() {
  char here[MAX_PATH], temp[MAX_PATH];
  if (GetCurrentDirectoryA(MAX_PATH, here) == 0 ||
      GetTempPathA(MAX_PATH, temp) == 0) {
    return;
  }
  // A name already taken makes CreateDirectoryA fail and the loop try another: process 42 at tick
  // 5000 tries renvola_42_5000, then renvola_42_5001 if the tick has not moved. GetTempPathA's
  // result already ends in a backslash.
  for (unsigned i = 0; i < 1000 && path_.empty(); ++i) {
    const std::string candidate = std::string(temp) + "renvola_" +
                                  std::to_string(GetCurrentProcessId()) + "_" +
                                  std::to_string(GetTickCount() + i);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) path_ = candidate;
  }
  if (path_.empty()) return;
  if (!SetCurrentDirectoryA(path_.c_str())) {
    (void)RemoveTree(path_);
    path_.clear();
    return;
  }
  previous_ = here;
  entered_ = true;
}

// Leaving comes first, as Windows does not remove a directory that is a process's current one.
ScratchDir::~ScratchDir() {
  if (!entered_) return;
  (void)SetCurrentDirectoryA(previous_.c_str());
  (void)RemoveTree(path_);
}

}  // namespace renvola::testing

/*
 * Makes a uniquely named directory, moves the process into it and, on destruction, moves back
 * before deleting the tree. The current directory belongs to the whole process, so helpers whose
 * lives overlap must end in reverse order of construction. RemoveTree ignores failures on single
 * children, because anything left behind makes the final rmdir fail.
 */
#include "tests/support/scratch_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace renvola::testing {

bool RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // lstat describes a link itself, so a link to a directory is unlinked here and its target stays.
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  (void)chmod(path.c_str(), 0700);
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path;
      child += '/';
      child += name;
      (void)RemoveTree(child);
    }
    closedir(d);
  }
  return rmdir(path.c_str()) == 0;
}

ScratchDir::ScratchDir() {
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/renvola_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  path_ = pattern;
  if (chdir(path_.c_str()) != 0) {
    (void)RemoveTree(path_);
    path_.clear();
    return;
  }
  previous_ = here;
  entered_ = true;
}

ScratchDir::~ScratchDir() {
  if (!entered_) return;
  (void)!chdir(previous_.c_str());
  (void)RemoveTree(path_);
}

}  // namespace renvola::testing

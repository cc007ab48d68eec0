// A scratch directory for tests that work on real files: a fresh, empty
// directory that is the current directory for the helper's life, removed
// with everything in it afterwards (read-only files and directories without
// permissions included), with the previous current directory restored.
#ifndef RENVOLA_TESTS_SUPPORT_SCRATCH_DIR_H_
#define RENVOLA_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <string>

namespace renvola::testing {

class ScratchDir {
 public:
  // Creates the directory under $TMPDIR (or /tmp) and enters it. ok() is
  // false when either step failed; the current directory is then unchanged.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return entered_; }
  // Absolute path of the directory.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool entered_ = false;
};

// Removes path and everything below it, making directories searchable and
// writable on the way so that no permission stops it. Symbolic links are
// removed, never followed. True when nothing is left.
bool RemoveTree(const std::string& path);

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_SCRATCH_DIR_H_

// One scratch directory for a whole fuzzing process, on /dev/shm when it
// can be written (the file work then costs almost nothing).
//
// The code under test works on names in the current directory, but
// libFuzzer reads and writes its corpus and crash files relative to the
// directory it was started in: each input runs inside the scratch
// directory (an InScratch on the stack, which also empties it) and steps
// back out.
#ifndef RENVOLA_FUZZ_FUZZ_SCRATCH_H_
#define RENVOLA_FUZZ_FUZZ_SCRATCH_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "tests/support/scratch_dir.h"

namespace renvola::fuzz {

namespace fs = std::filesystem;

inline renvola::testing::ScratchDir*& Scratch() {
  static renvola::testing::ScratchDir* scratch = nullptr;
  return scratch;
}
inline fs::path& Home() {
  static fs::path home;
  return home;
}

// Creates the directory and arranges its removal at exit. False when it
// could not be made.
inline bool MakeScratch() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) &&
      (fs::status("/dev/shm", ec).permissions() & fs::perms::others_write) !=
          fs::perms::none) {
    setenv("TMPDIR", "/dev/shm", 1);
  }
  Home() = fs::current_path();
  Scratch() = new renvola::testing::ScratchDir();
  if (!Scratch()->ok()) return false;
  fs::current_path(Home());
  std::atexit([] {
    delete Scratch();
    Scratch() = nullptr;
  });
  return true;
}

class InScratch {
 public:
  InScratch() {
    fs::current_path(Scratch()->path());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec)) {
      fs::remove_all(entry.path(), ec);
    }
  }
  ~InScratch() { fs::current_path(Home()); }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;
};

inline std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace renvola::fuzz

#endif  // RENVOLA_FUZZ_FUZZ_SCRATCH_H_

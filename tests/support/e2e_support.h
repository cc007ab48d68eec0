// Helpers for end-to-end runs of the real renvola binary: a scratch board
// directory, a run of the program in it through the shell, and file
// helpers. Runs go through /bin/sh so that a test can give the program
// arguments, an environment and a working directory exactly as an operator
// would.
#ifndef RENVOLA_TESTS_SUPPORT_E2E_SUPPORT_H_
#define RENVOLA_TESTS_SUPPORT_E2E_SUPPORT_H_

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/patch_model.h"
#include "tests/support/scratch_dir.h"

namespace renvola::e2e {

namespace fs = std::filesystem;

// Where CMake put the program under test, and its build with the
// environment-driven fault injection of the sweeps.
inline fs::path RenvolaBinary() { return fs::path(RENVOLA_BINARY); }
inline fs::path FaultInjectingBinary() {
  return fs::path(RENVOLA_FAULT_BINARY);
}
#ifdef RENVOLA_NODECLAIM_BINARY
inline fs::path NodeclaimBinary() { return fs::path(RENVOLA_NODECLAIM_BINARY); }
#endif

inline std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

using testing::Bytes;
using testing::kReplace;
using testing::kSearch;
using testing::Patched;

// Random bytes (stray 01h bytes included) with the search sequence at the
// given offsets.
inline std::string Executable(std::size_t size,
                              const std::vector<std::size_t>& at,
                              unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  for (std::size_t a : at) s.replace(a, kSearch.size(), kSearch);
  return s;
}

// Holds QUORLEX.EXE open from a plain shell, a process that knows nothing
// of this program's sharing rules, until Release.
class Holder {
 public:
  explicit Holder(const fs::path& board) : pid_file_(board / ".." / "pid") {
    const std::string command =
        "cd " + Quoted(board.string()) + " && exec 3<QUORLEX.EXE && echo $$ >" +
        Quoted(pid_file_.string()) + ".tmp && mv " +
        Quoted(pid_file_.string() + ".tmp") + " " + Quoted(pid_file_.string()) +
        " && exec sleep 30";
    const std::string background =
        "sh -c " + Quoted(command) + " </dev/null >/dev/null 2>&1 &";
    if (std::system(background.c_str()) != 0) return;
    for (int i = 0; i < 500 && pid_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string text = ReadFile(pid_file_);
      if (!text.empty() && text.back() == '\n') {
        pid_ = text.substr(0, text.size() - 1);
      }
    }
  }
  ~Holder() { Release(); }
  bool holding() const { return !pid_.empty(); }
  void Release() {
    if (pid_.empty()) return;
    const std::string kill = "kill " + pid_ + " 2>/dev/null";
    (void)std::system(kill.c_str());
    pid_.clear();
  }

 private:
  fs::path pid_file_;
  std::string pid_;
};

struct ProgramRun {
  int exit_code = -1;  // 128 + n when signal n ended it
  std::string out;
  std::string err;
};

// A fresh scratch directory per test: board/ is the board's home
// directory, the run's captured output lives beside it. Other users may
// pass through it to a board folder they own.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    root_ = scratch_.path();
    fs::permissions(root_, fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    board_ = root_ / "board";
    fs::create_directories(board_);
  }

  // The program RunProgram starts.
  fs::path binary_ = RenvolaBinary();

  // Runs the program in board/ with args, after the shell assignments in
  // env (e.g. "NAME=value "). Standard output goes to stdout_path when one
  // is given (run.out is then empty).
  ProgramRun RunProgram(const std::string& args = "",
                        const std::string& env = "",
                        const std::string& stdout_path = "") {
    const fs::path out = root_ / "out", err = root_ / "err", rc = root_ / "rc";
    std::error_code ignored;
    fs::remove(out, ignored);
    const std::string command =
        "cd " + Quoted(board_.string()) + " && " + env +
        "exec timeout -s KILL 120 " + Quoted(binary_.string()) + " " + args +
        " >" + Quoted(stdout_path.empty() ? out.string() : stdout_path) +
        " 2>" + Quoted(err.string());
    const std::string wrapped = "sh -c " + Quoted(command) +
                                " </dev/null; echo $? >" + Quoted(rc.string());
    ProgramRun run;
    if (std::system(wrapped.c_str()) != 0) return run;
    run.exit_code = std::atoi(ReadFile(rc).c_str());
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  // The console lines the program shows, CR LF included.
  static std::string Console(const std::string& result) {
    return "\r\nRenvola v2.00 - Patch Utility for Quorlex! v4\r\n"
           "Copyright (c) Renvola developers. Run from the Quorlex! home "
           "directory while the board is down.\r\n\r\n" +
           result + "\r\n";
  }

  fs::path File(const std::string& name) const { return board_ / name; }
  std::string Read(const std::string& name) const {
    return ReadFile(File(name));
  }
  void Write(const std::string& name, const std::string& bytes) const {
    WriteFile(File(name), bytes);
  }
  bool Has(const std::string& name) const { return fs::exists(File(name)); }
  // The names in board/, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(board_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The "Error Desc: " values of ERROR.LOG, in order.
  std::vector<std::string> LoggedDescriptions() const {
    std::vector<std::string> out;
    const std::string log = Read("ERROR.LOG");
    std::size_t start = 0;
    while (start < log.size()) {
      std::size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      if (line.rfind("Error Desc: ", 0) == 0) out.push_back(line.substr(12));
      start = end + 2;
    }
    return out;
  }

  testing::ScratchDir scratch_;
  fs::path root_;
  fs::path board_;
};

}  // namespace renvola::e2e

#endif  // RENVOLA_TESTS_SUPPORT_E2E_SUPPORT_H_

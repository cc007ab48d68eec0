// Test fixtures shared by the support tests: a scratch directory as the
// current directory, a fixed clock, and the error log read back.
#ifndef RENVOLA_TESTS_SUPPORT_STATUS_FIXTURE_H_
#define RENVOLA_TESTS_SUPPORT_STATUS_FIXTURE_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "tests/support/scratch_dir.h"
#include <renvola/platform/rtl/file_var.h>
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>

namespace renvola::testing {

// Answers a fixed date and time and, when set, a fixed environment block;
// everything else goes to the host.
class FixedClockDos : public dos::DosWrapper {
 public:
  FixedClockDos() : dos::DosWrapper(dos::HostDos()) {}
  dos::DateTime Now() override { return now; }
  bool EnvironmentBlock(std::string* block) override {
    if (!use_environment) return DosWrapper::EnvironmentBlock(block);
    *block = environment;
    return true;
  }
  dos::DateTime now{2024, 3, 7, 4, 13, 5, 9, 0};
  bool use_environment = false;
  std::string environment;
};

// Runs each test in a fresh directory with a fixed clock, the status block
// reset and the default log settings.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    previous_dos_ = dos::SetDos(&clock_);
    ResetIoStatus();
    rtl::IOResult();
    rtl::OpenMode = 2;
    LogFileName = "ERROR.LOG";
    InitErrorLog();
  }
  void TearDown() override { dos::SetDos(previous_dos_); }

  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  }
  static bool Exists(const std::string& name) {
    return std::filesystem::exists(name);
  }
  static void MakeReadOnly(const std::string& name) {
    std::filesystem::permissions(name,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
  // The log's lines (without CR LF).
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const std::string log = ReadFile("ERROR.LOG");
    std::size_t start = 0;
    while (start < log.size()) {
      std::size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      lines.push_back(log.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  // The "Error Desc: " values of all entries, in order.
  static std::vector<std::string> LoggedDescriptions() {
    std::vector<std::string> out;
    for (const std::string& line : LogLines()) {
      if (line.rfind("Error Desc: ", 0) == 0) out.push_back(line.substr(12));
    }
    return out;
  }
  static std::vector<std::string> LoggedCodes() {
    std::vector<std::string> out;
    for (const std::string& line : LogLines()) {
      if (line.rfind("Error Code: ", 0) == 0) out.push_back(line.substr(12));
    }
    return out;
  }

  FixedClockDos clock_;

 private:
  ScratchDir scratch_;
  dos::DosServices* previous_dos_ = nullptr;
};

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_STATUS_FIXTURE_H_

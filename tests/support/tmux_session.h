// Test support: runs a program in a detached tmux pane of 80 by 25 cells,
// feeds it commands through a FIFO and reads the pane back, so that what a
// real terminal shows can be checked. Tests derived from TmuxTest are
// skipped where tmux is not installed.
#ifndef RENVOLA_TESTS_SUPPORT_TMUX_SESSION_H_
#define RENVOLA_TESTS_SUPPORT_TMUX_SESSION_H_

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace renvola::screen::testing {

using PaneRows = std::vector<std::string>;

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed";
    }
    // Unique across test processes running side by side.
    const std::string tag =
        std::to_string(
            std::chrono::steady_clock::now().time_since_epoch().count()) +
        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    socket_ = "renvola-tmux-" + tag;
    dir_ = "/tmp/renvola-tmux-" + tag;
    ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()),
              0);
    fifo_ = dir_ + "/commands";
    ASSERT_EQ(std::system(("mkfifo " + fifo_).c_str()), 0);
  }
  void TearDown() override {
    if (commands_ != nullptr) std::fclose(commands_);
    if (!socket_.empty()) Tmux("kill-server");
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // Runs "program FIFO" in dir_ under the given locale, with shell
  // redirections appended when given, and waits until it has opened the
  // FIFO.
  void Start(const std::string& program, const std::string& locale,
             const std::string& redirect = "") {
    const std::string command = "cd " + dir_ + " && env LC_ALL=" + locale +
                                " LANG=" + locale + " " + program + " " +
                                fifo_ + redirect + "; sleep 60";
    ASSERT_EQ(Tmux("new-session -d -x 80 -y 25 -s demo '" + command + "'"), 0);
    commands_ = std::fopen(fifo_.c_str(), "w");  // waits for the program
    ASSERT_NE(commands_, nullptr);
  }
  void Send(const std::string& command) {
    std::fprintf(commands_, "%s\n", command.c_str());
    std::fflush(commands_);
  }
  // The pane's rows as text (trailing blanks dropped by tmux).
  PaneRows Pane() {
    PaneRows rows;
    const std::string text = TmuxOutput("capture-pane -p -t demo");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      rows.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return rows;
  }
  // A tmux format of the pane, e.g. "#{cursor_flag}".
  std::string Flag(const char* format) {
    std::string v =
        TmuxOutput(std::string("display -p -t demo '") + format + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // Polls the pane until pred holds (the program runs on its own time);
  // false after ten seconds.
  bool WaitFor(const std::function<bool(const PaneRows&)>& pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred(Pane())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&](const PaneRows& rows) { return Has(rows, text); });
  }
  static bool Has(const PaneRows& rows, const std::string& s) {
    for (const std::string& row : rows) {
      if (row.find(s) != std::string::npos) return true;
    }
    return false;
  }

  std::string dir_;

 private:
  // The client runs under a UTF-8 locale too, or tmux replaces in its
  // output what it believes the client cannot show.
  std::string Command(const std::string& args) const {
    return "LC_ALL=C.UTF-8 tmux -L " + socket_ + " -f /dev/null " + args;
  }
  int Tmux(const std::string& args) {
    return std::system((Command(args) + " >/dev/null 2>&1").c_str());
  }
  std::string TmuxOutput(const std::string& args) {
    std::string out;
    std::FILE* p = popen((Command(args) + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
      out.append(buffer, n);
    }
    pclose(p);
    return out;
  }

  std::string socket_, fifo_;
  std::FILE* commands_ = nullptr;
};

}  // namespace renvola::screen::testing

#endif  // RENVOLA_TESTS_SUPPORT_TMUX_SESSION_H_

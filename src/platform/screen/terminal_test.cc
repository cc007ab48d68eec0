#include "platform/screen/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/screen/screen.h"
#include "platform/screen/window.h"

namespace renvola::screen {
namespace {

TEST(TerminalTest, LocaleDecidesUtf8) {
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, "C.UTF-8", "C", true},
      {"C", "C.UTF-8", "en_US.UTF-8", false},  // LC_ALL wins
      {"", "", "en_GB.UTF-8", true},           // empty means not set
      {nullptr, "POSIX", "en_US.UTF-8", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
        << " " << (c.lang ? c.lang : "-");
  }
}

TEST(TerminalTest, GlyphsInBothCharacterSets) {
  const struct {
    uint8_t c;
    const char* utf8;
    const char* ascii;
  } cases[] = {
      {0xD5, "\u2552", "+"}, {0xB8, "\u2555", "+"}, {0xD4, "\u2558", "+"},
      {0xBE, "\u255B", "+"}, {0xCD, "\u2550", "="}, {0xB3, "\u2502", "|"},
      {0xC4, "\u2500", "-"}, {0xB0, "\u2591", "#"}, {'A', "A", "A"},
      {' ', " ", " "},       {0x82, "\u00E9", "?"}, {0xE1, "\u00DF", "?"},
      {0x00, " ", " "},      {0x01, "\u263A", "?"}, {0xFF, "\u00A0", " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalGlyph(c.c, true), c.utf8) << int{c.c};
    EXPECT_EQ(TerminalGlyph(c.c, false), c.ascii) << int{c.c};
  }
}

TEST(TerminalTest, AttributesMapDosColoursToAnsi) {
  EXPECT_EQ(AttributeSequence(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(AttributeSequence(0x0F), "\x1b[0;97;40m");
  EXPECT_EQ(AttributeSequence(0x1E), "\x1b[0;93;44m");  // yellow on blue
  EXPECT_EQ(AttributeSequence(0x4C), "\x1b[0;91;41m");  // light red on red
  EXPECT_EQ(AttributeSequence(0xB1), "\x1b[0;34;46m");  // blink ignored
}

// Reads what a display wrote into a pipe.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int write_end() const { return fds_[1]; }
  std::string Drain() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

std::unique_ptr<Window> SmallWindow(Screen& screen) {
  std::unique_ptr<Window> w =
      Window::Create(screen, 3, 2, 6, 2, kWindowBordered, kDefaultColors,
                     kDoubleAcrossFrame, nullptr);
  w->SetHeader("Hi");
  return w;
}

const std::string kSave = "\x1b\x37";     // ESC 7
const std::string kRestore = "\x1b\x38";  // ESC 8

TEST(TerminalTest, FirstWindowEntersAlternateScreenLastOneLeavesIt) {
  Pipe out;
  Screen screen;
  TerminalDisplay display =
      TerminalDisplay::ForTesting(out.write_end(), true, 25, 80);
  screen.SetDisplay(&display);

  std::unique_ptr<Window> w = SmallWindow(screen);
  w->Draw();
  const std::string shown = out.Drain();
  EXPECT_EQ(shown.rfind("\x1b[?1049h" + kSave, 0), 0u) << shown;
  // Top-left corner at row 1, column 2, then the line runs on unmoved.
  EXPECT_NE(shown.find("\x1b[1;2H" + AttributeSequence(0x0B) + "\u2552\u2550"),
            std::string::npos);
  EXPECT_NE(shown.find(AttributeSequence(0x0E) + "Hi"), std::string::npos);
  // Blank interior cells match the blank alternate screen: not drawn.
  EXPECT_NE(shown.find("\x1b[2;2H\u2502\x1b[2;7H\u2502\x1b[3;2H"
                       "\u2558\u2550\u2550\u2550\u2550\u255B"),
            std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - 6), "\x1b[0m" + kRestore);

  // A change draws only the changed cells.
  w->WriteAt(1, 2, "X", 0x0F);
  EXPECT_EQ(out.Drain(), kSave + "\x1b[2;4H" + AttributeSequence(0x0F) +
                             "X\x1b[0m" + kRestore);
  screen.SetCursorVisible(false);
  screen.Refresh();
  EXPECT_EQ(out.Drain(), kSave + "\x1b[0m" + kRestore + "\x1b[?25l");

  w.reset();
  EXPECT_EQ(out.Drain(), "\x1b[?1049l\x1b[?25h");
  display.Restore();  // nothing more once back
  EXPECT_EQ(out.Drain(), "");
  screen.SetDisplay(nullptr);
}

TEST(TerminalTest, CellsOutsideASmallTerminalAreNotDrawn) {
  Pipe out;
  Screen screen;
  TerminalDisplay display =
      TerminalDisplay::ForTesting(out.write_end(), false, 2, 5);
  screen.SetDisplay(&display);
  std::unique_ptr<Window> w = SmallWindow(screen);
  w->Draw();
  const std::string shown = out.Drain();
  EXPECT_NE(shown.find("\x1b[1;2H"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b[3;"), std::string::npos) << "row 3 is off";
  EXPECT_EQ(shown.find(";6H"), std::string::npos) << "column 6 is off";
  EXPECT_NE(shown.find("+=" + AttributeSequence(0x0E) + "Hi\x1b[2;2H"),
            std::string::npos)
      << "ASCII frame, cut after column 5";
  screen.SetDisplay(nullptr);
}

TEST(TerminalTest, NothingIsDrawnWhenTheOutputIsNoTerminal) {
  Pipe out;
  Screen screen;
  TerminalDisplay display(out.write_end(), true);
  EXPECT_FALSE(display.drawing());
  screen.SetDisplay(&display);
  std::unique_ptr<Window> w = SmallWindow(screen);
  w->Draw();
  w->WriteAt(1, 1, "text", 0x07);
  w.reset();
  display.Restore();
  EXPECT_EQ(out.Drain(), "");
  screen.SetDisplay(nullptr);
}

// --- On a real terminal: the demo program inside tmux. ---

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed";
    }
    const std::string tag =
        std::to_string(getpid()) + "-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    socket_ = "renvola-screen-" + tag;
    dir_ = "/tmp/renvola-screen-" + tag;
    ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()),
              0);
    fifo_ = dir_ + "/commands";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // The capturing client must speak UTF-8 too, or tmux replaces what it
    // cannot show.
    setenv("LC_ALL", "C.UTF-8", 1);
  }
  void TearDown() override {
    if (commands_ != nullptr) std::fclose(commands_);
    if (!socket_.empty()) Tmux("kill-server");
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  int Tmux(const std::string& args) {
    return std::system(
        ("tmux -L " + socket_ + " -f /dev/null " + args + " >/dev/null 2>&1")
            .c_str());
  }
  std::string TmuxOutput(const std::string& args) {
    std::string out;
    std::FILE* p =
        popen(("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null")
                  .c_str(),
              "r");
    if (p == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
      out.append(buffer, n);
    }
    pclose(p);
    return out;
  }

  // Starts the demo in an 80 by 25 pane with the given locale, standard
  // error redirected when redirect is not empty.
  void Start(const std::string& locale, const std::string& redirect = "") {
    const std::string command = "env LC_ALL=" + locale + " LANG=" + locale +
                                " " RENVOLA_TERMINAL_DEMO " " + fifo_ +
                                redirect + "; sleep 60";
    ASSERT_EQ(Tmux("new-session -d -x 80 -y 25 -s demo '" + command + "'"), 0);
    commands_ = std::fopen(fifo_.c_str(), "w");  // waits for the demo
    ASSERT_NE(commands_, nullptr);
    ASSERT_TRUE(WaitFor([](const std::vector<std::string>& rows) {
      return rows.size() > 2 && rows[2] == "before 3";
    }));
  }
  void Send(const std::string& command) {
    std::fprintf(commands_, "%s\n", command.c_str());
    std::fflush(commands_);
  }
  std::vector<std::string> Pane() {
    std::vector<std::string> rows;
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
  std::string Flag(const char* format) {
    std::string v =
        TmuxOutput(std::string("display -p -t demo '") + format + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // Polls the pane until pred holds (the demo runs on its own time); false
  // after ten seconds.
  bool WaitFor(
      const std::function<bool(const std::vector<std::string>&)>& pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred(Pane())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static bool Has(const std::vector<std::string>& rows, const std::string& s) {
    for (const std::string& row : rows) {
      if (row.find(s) != std::string::npos) return true;
    }
    return false;
  }

  std::string socket_, dir_, fifo_;
  std::FILE* commands_ = nullptr;
};

TEST_F(TmuxTest, WindowAppearsInPlaceAndLeavesNoMarks) {
  Start("C.UTF-8");
  const std::vector<std::string> before = Pane();

  Send("show");
  ASSERT_TRUE(WaitFor([](const std::vector<std::string>& rows) {
    return Has(rows, "Lock Status");
  }));
  std::vector<std::string> shown = Pane();
  ASSERT_GE(shown.size(), 15u);
  // Rows 11 to 15 (1-based), the frame from column 26.
  EXPECT_EQ(shown[10], std::string(25, ' ') + "╒══════ Lock Status ═══════╕");
  EXPECT_EQ(shown[11], std::string(25, ' ') + "│ File Name : NODES.DAT    │░░");
  EXPECT_EQ(shown[12], std::string(25, ' ') + "│ Lock Retry: 1 of 45      │░░");
  EXPECT_EQ(shown[13], std::string(25, ' ') + "╘══════════════════════════╛░░");
  EXPECT_EQ(
      shown[14], std::string(27, ' ') + [] {
        std::string shade;
        for (int i = 0; i < 28; ++i) shade += "░";
        return shade;
      }());
  EXPECT_EQ(Flag("#{cursor_flag}"), "0") << "cursor hidden";

  Send("update");
  ASSERT_TRUE(WaitFor([](const std::vector<std::string>& rows) {
    return Has(rows, "2 of 45");
  }));

  Send("hide");
  Send("print after");
  ASSERT_TRUE(WaitFor(
      [](const std::vector<std::string>& rows) { return Has(rows, "after"); }));
  std::vector<std::string> expected = before;
  expected.resize(25);
  expected[3] = "after";
  std::vector<std::string> after = Pane();
  after.resize(25);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(Flag("#{cursor_flag}"), "1") << "cursor shown again";
}

TEST_F(TmuxTest, AsciiFrameOnATerminalWithoutUtf8) {
  Start("C");
  Send("show");
  ASSERT_TRUE(WaitFor([](const std::vector<std::string>& rows) {
    return Has(rows, "Lock Status");
  }));
  std::vector<std::string> shown = Pane();
  ASSERT_GE(shown.size(), 14u);
  EXPECT_EQ(shown[10], std::string(25, ' ') + "+====== Lock Status =======+");
  EXPECT_EQ(shown[11], std::string(25, ' ') + "| File Name : NODES.DAT    |##");
  Send("hide");
  Send("print after");
  ASSERT_TRUE(WaitFor(
      [](const std::vector<std::string>& rows) { return Has(rows, "after"); }));
  EXPECT_FALSE(Has(Pane(), "Lock Status"));
}

TEST_F(TmuxTest, RedirectedStandardErrorGetsNothing) {
  const std::string errors = dir_ + "/stderr.txt";
  Start("C.UTF-8", " 2>" + errors);
  Send("show");
  Send("update");
  Send("print shown");
  ASSERT_TRUE(WaitFor(
      [](const std::vector<std::string>& rows) { return Has(rows, "shown"); }));
  EXPECT_FALSE(Has(Pane(), "Lock Status"));
  Send("hide");
  Send("quit");
  std::ifstream in(errors, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

}  // namespace
}  // namespace renvola::screen

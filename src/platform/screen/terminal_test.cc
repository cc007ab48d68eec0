/*
 * Tests the renderer at three levels: the pure helpers against tables, the exact bytes a display
 * writes into a pipe, and the picture a demo program leaves in a tmux pane. In the pipe tests
 * window operations render at once, so draining after each step yields that step's bytes alone.
 * The tmux tests send commands to the demo and wait for text to appear before they look at the
 * pane.
 */
#include "platform/screen/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/screen/screen.h"
#include "platform/screen/window.h"
#include "tests/support/tmux_session.h"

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

// The rows reach every branch of the ASCII fallback. 0x82 and 0xE1 lie on either side of the
// corner range and both give a question mark; 0xFF is a no-break space in UTF-8 but a plain one in
// ASCII.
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
  // Without its top bit 0xB is 3, which maps to 6 and gives 46; foreground 1 maps to 4 and gives
  // 34.
  EXPECT_EQ(AttributeSequence(0xB1), "\x1b[0;34;46m");  // blink ignored
}

// Reads what a display wrote into a pipe.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(pipe(fds_), 0);
    // The write end stays open, so an empty pipe never reports its end; without this flag the last
    // read in Drain would wait for ever. Writing can still block, so the output between two drains
    // must fit in the pipe.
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

// The numbers give the interior, columns 3 to 6 of row 2. The border goes round it, so the frame
// covers rows 1 to 3 and columns 2 to 7. Nothing is drawn until the caller calls Draw.
std::unique_ptr<Window> SmallWindow(Screen& screen) {
  std::unique_ptr<Window> w =
      Window::Create(screen, 3, 2, 6, 2, kWindowBordered, kDefaultColors,
                     kDoubleAcrossFrame, nullptr);
  w->SetHeader("Hi");
  return w;
}

// Spelled out again because terminal.cc keeps its own constants in an unnamed namespace.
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
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(shown.rfind("\x1b[?1049h" + kSave, 0), 0u) << shown;
  // Top-left corner at row 1, column 2, then the line runs on unmoved.
  EXPECT_NE(shown.find("\x1b[1;2H" + AttributeSequence(0x0B) + "\u2552\u2550"),
            std::string::npos);
  EXPECT_NE(shown.find(AttributeSequence(0x0E) + "Hi"), std::string::npos);
  // Blank interior cells match the blank alternate screen: not drawn.
  EXPECT_NE(shown.find("\x1b[2;2H\u2502\x1b[2;7H\u2502\x1b[3;2H"
                       "\u2558\u2550\u2550\u2550\u2550\u255B"),
            std::string::npos);
  // Four bytes of attribute reset and two of cursor restore make the six.
  EXPECT_EQ(shown.substr(shown.size() - 6), "\x1b[0m" + kRestore);

  // A change draws only the changed cells.
  w->WriteAt(1, 2, "X", 0x0F);
  // WriteAt counts from the interior's corner: its row 1, column 2 is row 2, column 4 of the
  // screen.
  EXPECT_EQ(out.Drain(), kSave + "\x1b[2;4H" + AttributeSequence(0x0F) +
                             "X\x1b[0m" + kRestore);
  screen.SetCursorVisible(false);
  // Setting the flag does not render by itself. No cell has changed, so only the wrapping and the
  // hide sequence are expected.
  screen.Refresh();
  EXPECT_EQ(out.Drain(), kSave + "\x1b[0m" + kRestore + "\x1b[?25l");

  // Destroying the window brings the shown count to 0, so the rendering that follows goes to
  // Restore.
  w.reset();
  const std::string hidden = out.Drain();
  // Blanks over the window (for terminals without an alternate screen),
  // then back to the normal screen.
  EXPECT_EQ(hidden.rfind(kSave + "\x1b[0m\x1b[1;2H \x1b[1;3H ", 0), 0u)
      << hidden;
  // This interior cell stayed blank throughout, so there is nothing to blank; the X was written
  // one column further on.
  EXPECT_EQ(hidden.find("\x1b[2;3H"), std::string::npos) << "never drawn";
  // The cursor is switched on last, and only because it was hidden above.
  const std::string leave = kRestore + "\x1b[?1049l\x1b[?25h";
  EXPECT_EQ(hidden.substr(hidden.size() - leave.size()), leave);
  display.Restore();  // nothing more once back
  EXPECT_EQ(out.Drain(), "");
  // The screen is declared first and so outlives the display; it must not keep a pointer to it.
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
  // Columns 2 to 5 hold the corner, one line cell and the two header letters. The rest of the top
  // line is cut, so the next bytes already address row 2.
  EXPECT_NE(shown.find("+=" + AttributeSequence(0x0E) + "Hi\x1b[2;2H"),
            std::string::npos)
      << "ASCII frame, cut after column 5";
  // The window is still shown and is destroyed after this, when no display is in force to draw its
  // removal.
  screen.SetDisplay(nullptr);
}

TEST(TerminalTest, NothingIsDrawnWhenTheOutputIsNoTerminal) {
  Pipe out;
  Screen screen;
  // Uses the public constructor, which checks the descriptor; a pipe is no terminal, so TERM does
  // not matter here.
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

class DemoTest : public testing::TmuxTest {
 protected:
  void StartDemo(const std::string& locale, const std::string& redirect = "") {
    Start(RENVOLA_TERMINAL_DEMO, locale, redirect);
    // The third line shows that the demo has printed its opening lines, so a pane captured from
    // now on is a steady starting point. The size check keeps the index in range.
    ASSERT_TRUE(WaitFor([](const testing::PaneRows& rows) {
      return rows.size() > 2 && rows[2] == "before 3";
    }));
  }
};

TEST_F(DemoTest, WindowAppearsInPlaceAndLeavesNoMarks) {
  StartDemo("C.UTF-8");
  const std::vector<std::string> before = Pane();

  Send("show");
  ASSERT_TRUE(WaitForText("Lock Status"));
  std::vector<std::string> shown = Pane();
  ASSERT_GE(shown.size(), 15u);
  // Rows 11 to 15 (1-based), the frame from column 26.
  EXPECT_EQ(shown[10], std::string(25, ' ') + "╒══════ Lock Status ═══════╕");
  EXPECT_EQ(shown[11], std::string(25, ' ') + "│ File Name : NODES.DAT    │░░");
  EXPECT_EQ(shown[12], std::string(25, ' ') + "│ Lock Retry: 1 of 45      │░░");
  EXPECT_EQ(shown[13], std::string(25, ' ') + "╘══════════════════════════╛░░");
  // The frame is 28 columns wide, 26 to 53, and its shadow lies two columns to the right, 28 to
  // 55; hence 27 spaces here and two shade cells after the rows above.
  std::string shadow_row(27, ' ');
  // Appended in a loop because the shade character takes several bytes, which the repeat
  // constructor of std::string cannot repeat.
  for (int i = 0; i < 28; ++i) shadow_row += "░";
  EXPECT_EQ(shown[14], shadow_row);
  EXPECT_EQ(Flag("#{cursor_flag}"), "0") << "cursor hidden";

  Send("update");
  ASSERT_TRUE(WaitForText("2 of 45"));

  // Hiding has no text of its own to wait for; the line printed by the next command shows that it
  // has been carried out.
  Send("hide");
  Send("print after");
  ASSERT_TRUE(WaitForText("after"));
  std::vector<std::string> expected = before;
  // Both pictures are brought to 25 rows, so that a difference in trailing empty rows does not
  // count.
  expected.resize(25);
  // The new line must land right below "before 3", which also proves that the cursor came back to
  // its old place.
  expected[3] = "after";
  std::vector<std::string> after = Pane();
  after.resize(25);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(Flag("#{cursor_flag}"), "1") << "cursor shown again";
}

TEST_F(DemoTest, AsciiFrameOnATerminalWithoutUtf8) {
  StartDemo("C");
  Send("show");
  ASSERT_TRUE(WaitForText("Lock Status"));
  std::vector<std::string> shown = Pane();
  ASSERT_GE(shown.size(), 14u);
  // The text sits at the same columns as in the UTF-8 test, since each look-alike takes one cell
  // just as the original does.
  EXPECT_EQ(shown[10], std::string(25, ' ') + "+====== Lock Status =======+");
  EXPECT_EQ(shown[11], std::string(25, ' ') + "| File Name : NODES.DAT    |##");
  Send("hide");
  Send("print after");
  ASSERT_TRUE(WaitForText("after"));
  EXPECT_FALSE(Has(Pane(), "Lock Status"));
}

TEST_F(DemoTest, RedirectedStandardErrorGetsNothing) {
  const std::string errors = dir_ + "/stderr.txt";
  StartDemo("C.UTF-8", " 2>" + errors);
  Send("show");
  Send("update");
  Send("print shown");
  // Once this line appears, the show and update commands before it have been handled, so a missing
  // window is not merely late.
  ASSERT_TRUE(WaitForText("shown"));
  EXPECT_FALSE(Has(Pane(), "Lock Status"));
  Send("hide");
  Send("quit");
  std::ifstream in(errors, std::ios::binary);
  // Not even a cursor or screen switch may reach the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

}  // namespace
}  // namespace renvola::screen

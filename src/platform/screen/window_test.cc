/*
 * Tests windows by comparing screen cells before, during and after they are shown. The fixture
 * fills the screen with a pattern that differs from cell to cell nearby, so a cell restored to the
 * wrong place or left painted shows up in a comparison of whole-screen snapshots. Make creates
 * windows that are expected to succeed; the heap test calls Create directly to see the failure
 * status.
 */
#include "platform/screen/window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/rtl/heap.h"
#include "platform/screen/screen.h"

namespace renvola::screen {
namespace {

// Counts renders and remembers the windows shown at the last one.
class CountingDisplay : public Display {
 public:
  void Render(const Screen& screen) override {
    ++renders;
    windows = screen.windows_shown();
  }
  int renders = 0;
  int windows = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The letter follows the column and the attribute is the row number, so a cell betrays where
    // it came from. Column 1 holds 'b' and column 26 holds 'a'; letters repeat after 26 columns.
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int col = 1; col <= kScreenColumns; ++col) {
        screen_.Put(row, col,
                    Cell{static_cast<uint8_t>('a' + col % 26),
                         static_cast<uint8_t>(row)});
      }
    }
    screen_.SetDisplay(&display_);
  }
  // The heap limit outlives the fixture, so it is lifted here even if a test stops early at a
  // failed assertion.
  void TearDown() override { rtl::SetHeapLimit(SIZE_MAX); }

  std::unique_ptr<Window> Make(int left, int top, int right, int bottom,
                               uint32_t options = kWindowBordered) {
    // Starts as 1, which is neither kWindowOk nor kWindowInitError, so the check below proves that
    // Create wrote the status.
    auto status = static_cast<WindowStatus>(1);
    std::unique_ptr<Window> w =
        Window::Create(screen_, left, top, right, bottom, options,
                       kDefaultColors, kDoubleAcrossFrame, &status);
    EXPECT_EQ(status, kWindowOk);
    return w;
  }
  std::vector<Cell> Cells() const {
    std::vector<Cell> cells;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int col = 1; col <= kScreenColumns; ++col) {
        cells.push_back(screen_.At(row, col));
      }
    }
    return cells;
  }
  std::string Row(int row, int from, int to) const {
    std::string s;
    for (int col = from; col <= to; ++col) {
      s.push_back(static_cast<char>(screen_.At(row, col).ch));
    }
    return s;
  }

  Screen screen_;
  CountingDisplay display_;
};

TEST_F(WindowTest, ScreenIgnoresCellsOutsideIt) {
  screen_.Put(0, 1, Cell{'x', 1});
  screen_.Put(26, 1, Cell{'x', 1});
  screen_.Put(1, 81, Cell{'x', 1});
  EXPECT_EQ(screen_.At(0, 1), kBlankCell);
  EXPECT_EQ(screen_.At(1, 81), kBlankCell);
  EXPECT_EQ(screen_.At(25, 80).ch, 'a' + 80 % 26);
}

TEST_F(WindowTest, HeaderIsCentredAndCut) {
  // The literals are split after \xCD because a hex escape takes in every hex digit that follows,
  // and the header's first letters are hex digits themselves.
  const struct {
    const char* header;
    int width;
    std::string top;  // the border line between the corners
  } cases[] = {
      {"ab", 6,
       "\xCD\xCD"
       "ab\xCD\xCD"},
      {"abc", 6,
       "\xCD"
       "abc\xCD\xCD"},  // odd room: the extra cell right
      {"abcdefgh", 6, "abcdef"},
      {"", 4, "\xCD\xCD\xCD\xCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The interior starts at column 10 and row 5, which puts the header line in row 4 and the
    // corners at columns 9 and 10 + width. Each window is erased at the end of its pass.
    std::unique_ptr<Window> w = Make(10, 5, 10 + c.width - 1, 6);
    w->SetHeader(c.header);
    w->Draw();
    EXPECT_EQ(Row(4, 10, 10 + c.width - 1), c.top);
    EXPECT_EQ(screen_.At(4, 9).ch, 0xD5);
    EXPECT_EQ(screen_.At(4, 10 + c.width).ch, 0xB8);
  }
}

TEST_F(WindowTest, EraseRestoresEverythingAndOnlyWhatItCovered) {
  const std::vector<Cell> before = Cells();
  std::unique_ptr<Window> w = Make(2, 2, 5, 3);
  w->AddShadow();
  w->Draw();
  // Had it saved again, the buffer would hold the window itself and the final comparison would
  // fail.
  w->Draw();  // a second draw saves nothing anew
  EXPECT_EQ(screen_.windows_shown(), 1);
  // Cells beside the shadow, inside the saved rectangle, change meanwhile.
  screen_.Put(1, 8, Cell{'Z', 0x4F});  // right of the top-right corner
  screen_.Put(5, 2, Cell{'Y', 0x4F});  // left of the bottom shadow
  w->Erase();
  EXPECT_EQ(screen_.windows_shown(), 0);
  EXPECT_EQ(screen_.At(1, 8), (Cell{'Z', 0x4F}));
  EXPECT_EQ(screen_.At(5, 2), (Cell{'Y', 0x4F}));
  // Snapshots run row by row from index 0, so (1, 8) is at 7 and (5, 2) at 4 * 80 + 1. With the
  // two foreign cells undone, the whole screen can be compared.
  screen_.Put(1, 8, before[7]);
  screen_.Put(5, 2, before[4 * 80 + 1]);
  EXPECT_TRUE(Cells() == before);
}

TEST_F(WindowTest, OverlappingWindowsRestoreInStackOrder) {
  const std::vector<Cell> before = Cells();
  std::unique_ptr<Window> lower = Make(5, 5, 20, 10);
  lower->AddShadow();
  lower->Draw();
  lower->WriteAt(2, 2, "lower", 0x07);
  const std::vector<Cell> with_lower = Cells();
  std::unique_ptr<Window> upper = Make(10, 8, 30, 12);
  upper->AddShadow();
  upper->Draw();
  EXPECT_EQ(screen_.windows_shown(), 2);
  // The upper window goes first because its saved cells contain parts of the lower one. In the
  // other order they would be written back after the lower window was gone.
  upper.reset();
  EXPECT_TRUE(Cells() == with_lower);
  lower.reset();
  EXPECT_TRUE(Cells() == before);
  // The display took this count during the last refresh, so Erase must have lowered it before
  // refreshing.
  EXPECT_EQ(display_.windows, 0);
}

TEST_F(WindowTest, WriteAtStaysInTheInterior) {
  std::unique_ptr<Window> w = Make(10, 5, 15, 6);  // 6 by 2
  w->WriteAt(1, 1, "early", 0x0F);                 // not drawn: ignored
  w->Draw();
  EXPECT_EQ(Row(5, 10, 15), "      ");
  w->WriteAt(1, 3, "abcdefgh", 0x0F);
  // Reads one column past the interior to show that the cut text left the right border alone.
  EXPECT_EQ(Row(5, 10, 16), "  abcd\xB3");
  EXPECT_EQ(screen_.At(5, 12).attr, 0x0F);
  EXPECT_EQ(screen_.At(5, 10).attr, kDefaultColors.text.color);
  // Each place is one step outside the 6 by 2 interior: above, below, left and right. Unchecked,
  // each would land on the border, which is why all four border sides are read afterwards.
  for (auto [row, col] : {std::pair{0, 1}, {3, 1}, {1, 0}, {1, 7}}) {
    w->WriteAt(row, col, "x", 0x0F);
  }
  EXPECT_EQ(Row(4, 9, 16), "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xB8");
  EXPECT_EQ(Row(5, 9, 16), "\xB3  abcd\xB3");
  EXPECT_EQ(Row(6, 9, 16), "\xB3      \xB3");
  EXPECT_EQ(Row(7, 9, 16), "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xBE");
}

TEST_F(WindowTest, BorderlessWindowAndMonochromeAttributes) {
  // Set before Draw, which picks the attributes at that moment. Without a border the frame is
  // columns 10 to 12 of row 5, so the shadow is only row 6, columns 12 to 14.
  screen_.set_color(false);
  std::unique_ptr<Window> w = Make(10, 5, 12, 5, kWindowDefaults);
  w->SetHeader("hidden");
  w->AddShadow();
  w->Draw();
  EXPECT_EQ(Row(5, 10, 12), "   ");
  EXPECT_EQ(screen_.At(5, 9).ch, 'a' + 9 % 26) << "no border";
  EXPECT_EQ(screen_.At(5, 10).attr, kDefaultColors.text.mono);
  EXPECT_EQ(screen_.At(6, 13).attr, kDefaultColors.shadow.mono);
  EXPECT_EQ(screen_.At(6, 12).attr, kDefaultColors.shadow.mono);
  EXPECT_EQ(screen_.At(6, 11).attr, 6) << "shadow starts two columns in";
}

TEST_F(WindowTest, ShadowDarkensWhatIsBeneath) {
  // This blank lies in the second column of the right shadow strip, which spans columns 13 to 14
  // and rows 5 to 7.
  screen_.Put(6, 14, Cell{' ', 0x1F});
  std::unique_ptr<Window> w = Make(10, 5, 11, 5);  // frame 9..12, 4..6
  w->AddShadow();
  w->Draw();
  const uint8_t shadow = kDefaultColors.shadow.color;
  EXPECT_EQ(screen_.At(5, 13), (Cell{'a' + 13 % 26, shadow}));
  EXPECT_EQ(screen_.At(6, 14), (Cell{0xB0, shadow})) << "blank shows shade";
  EXPECT_EQ(screen_.At(4, 13).attr, 4) << "top row has no shadow";
  EXPECT_EQ(screen_.At(7, 10).attr, 7) << "bottom shadow starts at 11";
  EXPECT_EQ(screen_.At(7, 11).attr, shadow);
}

TEST_F(WindowTest, CreateFailsCleanlyWhenTheHeapIsExhausted) {
  // Even under the fatal heap-error answer, a window that cannot be had is
  // a status, not the end of the program.
  rtl::SetHeapErrorHandler(nullptr);
  // With the limit at what is already in use, the request for the saved cells cannot be met.
  rtl::SetHeapLimit(rtl::HeapInUse());
  WindowStatus status = kWindowOk;
  std::unique_ptr<Window> w =
      Window::Create(screen_, 10, 5, 20, 6, kWindowBordered, kDefaultColors,
                     kDoubleAcrossFrame, &status);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(status, kWindowInitError);
  EXPECT_EQ(rtl::GetHeapErrorHandler(), nullptr) << "handler put back";
  EXPECT_EQ(display_.renders, 0);

  rtl::SetHeapLimit(SIZE_MAX);
  // Taken after the failed attempt and before the next window, so equality at the end shows that
  // the destructor returned the full size it was given.
  const std::size_t in_use = rtl::HeapInUse();
  w = Make(10, 5, 20, 6);
  ASSERT_NE(w, nullptr);
  EXPECT_GT(rtl::HeapInUse(), in_use);
  w.reset();
  EXPECT_EQ(rtl::HeapInUse(), in_use) << "storage returned";
}

}  // namespace
}  // namespace renvola::screen

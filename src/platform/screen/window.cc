/*
 * Puts pop-up rectangles on a shared screen model and takes them off again. Create attaches a
 * buffer for the cells beneath, Draw fills it before painting, and Erase writes back those cells
 * that Covers accepts. The drawn_ flag ties the steps together: it turns a repeated Draw or Erase
 * into nothing, freezes the shadow setting and holds back WriteAt. Saving, painting and restoring
 * agree on the cells because they derive them from the same fixed coordinates.
 */
#include "platform/screen/window.h"

#include <new>

#include "platform/rtl/heap.h"

namespace renvola::screen {

namespace {

// Under this handler a failed request yields no block instead of ending
// the program: a window that cannot be had is reported, not fatal.
int NoBlockOnHeapError(uint16_t) { return 1; }

// A blank beneath the shadow is shown as a light shade, so the shadow is
// visible on an empty screen too.
constexpr uint8_t kShadeChar = 0xB0;

}  // namespace

Window::Window(Screen& screen, int left, int top, int right, int bottom,
               uint32_t options, const ColorSet& colors,
               const FrameChars& frame)
    : screen_(screen),
      left_(left),
      top_(top),
      right_(right),
      bottom_(bottom),
      options_(options),
      colors_(colors),
      frame_(frame) {}

std::unique_ptr<Window> Window::Create(Screen& screen, int left, int top,
                                       int right, int bottom, uint32_t options,
                                       const ColorSet& colors,
                                       const FrameChars& frame,
                                       WindowStatus* status) {
  std::unique_ptr<Window> window(
      new Window(screen, left, top, right, bottom, options, colors, frame));
  // The size includes the shadow's room even without a shadow, so AddShadow needs no new buffer. A
  // bordered interior of columns 10 to 15 and rows 5 to 6 has the outer rectangle 9 to 18 by 4 to
  // 8, or 10 * 5 = 50 cells.
  const uint32_t bytes = window->SaveCells() * sizeof(Cell);
  const rtl::HeapErrorHandler previous = rtl::GetHeapErrorHandler();
  rtl::SetHeapErrorHandler(NoBlockOnHeapError);
  void* block = rtl::GetMem(bytes);
  // Put back before the result is looked at, so success and failure both leave the caller's
  // handler in force.
  rtl::SetHeapErrorHandler(previous);
  if (block == nullptr) {
    if (status != nullptr) *status = kWindowInitError;
    // The window is destroyed here with saved_ null and drawn_ false, so its destructor neither
    // touches the screen nor frees a block.
    return nullptr;
  }
  Cell* cells = static_cast<Cell*>(block);
  for (uint32_t i = 0; i < window->SaveCells(); ++i) new (&cells[i]) Cell();
  window->saved_ = cells;
  if (status != nullptr) *status = kWindowOk;
  return window;
}

Window::~Window() {
  // Erase reads saved_, so it must run before the block is freed. The size given back equals the
  // size requested because coordinates and options are const.
  Erase();
  if (saved_ != nullptr) rtl::FreeMem(saved_, SaveCells() * sizeof(Cell));
}

int Window::FrameLeft() const {
  return (options_ & kWindowBordered) ? left_ - 1 : left_;
}
int Window::FrameTop() const {
  return (options_ & kWindowBordered) ? top_ - 1 : top_;
}
int Window::FrameRight() const {
  return (options_ & kWindowBordered) ? right_ + 1 : right_;
}
int Window::FrameBottom() const {
  return (options_ & kWindowBordered) ? bottom_ + 1 : bottom_;
}
int Window::OuterLeft() const { return FrameLeft(); }
int Window::OuterTop() const { return FrameTop(); }

uint32_t Window::SaveCells() const {
  return static_cast<uint32_t>(OuterRight() - OuterLeft() + 1) *
         static_cast<uint32_t>(OuterBottom() - OuterTop() + 1);
}

// Expects a cell of the outer rectangle, so the frame's left and top edges need no test. For a
// frame of columns 1 to 6 and rows 1 to 4 with a shadow, (1, 8) and (5, 2) are saved but not
// covered, while (5, 3) is covered.
bool Window::Covers(int row, int col) const {
  if (row <= FrameBottom() && col <= FrameRight()) return true;
  if (!shadow_) return false;
  // The shadow's rows and columns start one row and two columns in.
  return row >= FrameTop() + 1 && col >= FrameLeft() + 2;
}

void Window::SetHeader(std::string_view header) {
  header_.assign(header.substr(0, right_ - left_ + 1));
}

void Window::AddShadow() {
  // Covers consults shadow_, so a change while drawn would make Erase write back cells that Draw
  // never darkened.
  if (!drawn_) shadow_ = true;
}

void Window::Draw() {
  // A second pass would save the window's own cells over those beneath it, and Erase could not
  // bring them back.
  if (drawn_) return;
  const int width = OuterRight() - OuterLeft() + 1;
  for (int row = OuterTop(); row <= OuterBottom(); ++row) {
    for (int col = OuterLeft(); col <= OuterRight(); ++col) {
      saved_[(row - OuterTop()) * width + (col - OuterLeft())] =
          screen_.At(row, col);
    }
  }
  cursor_was_visible_ = screen_.cursor_visible();

  const uint8_t text = colors_.text.For(screen_);
  for (int row = top_; row <= bottom_; ++row) {
    for (int col = left_; col <= right_; ++col) {
      screen_.Put(row, col, Cell{' ', text});
    }
  }
  if (options_ & kWindowBordered) {
    const uint8_t attr = colors_.frame.For(screen_);
    const int l = FrameLeft(), t = FrameTop(), r = FrameRight(),
              b = FrameBottom();
    screen_.Put(t, l, Cell{frame_.top_left, attr});
    screen_.Put(t, r, Cell{frame_.top_right, attr});
    screen_.Put(b, l, Cell{frame_.bottom_left, attr});
    screen_.Put(b, r, Cell{frame_.bottom_right, attr});
    for (int col = l + 1; col < r; ++col) {
      screen_.Put(t, col, Cell{frame_.horizontal_top, attr});
      screen_.Put(b, col, Cell{frame_.horizontal_bottom, attr});
    }
    for (int row = t + 1; row < b; ++row) {
      screen_.Put(row, l, Cell{frame_.vertical, attr});
      screen_.Put(row, r, Cell{frame_.vertical, attr});
    }
    const int inner = r - l - 1;
    // SetHeader cut the text to this same inner width, so the difference is never negative. An odd
    // remainder rounds down: 3 characters in 6 leave one cell left and two right.
    const int start = l + 1 + (inner - static_cast<int>(header_.size())) / 2;
    const uint8_t header_attr = colors_.header.For(screen_);
    for (std::size_t i = 0; i < header_.size(); ++i) {
      screen_.Put(t, start + static_cast<int>(i),
                  Cell{static_cast<uint8_t>(header_[i]), header_attr});
    }
  }
  if (shadow_) {
    const uint8_t attr = colors_.shadow.For(screen_);
    auto darken = [&](int row, int col) {
      Cell beneath = screen_.At(row, col);
      if (beneath.ch == ' ') beneath.ch = kShadeChar;
      screen_.Put(row, col, Cell{beneath.ch, attr});
    };
    // The right strip includes the bottom corner, so the bottom strip below stops at FrameRight()
    // and no cell is darkened twice.
    for (int row = FrameTop() + 1; row <= FrameBottom() + 1; ++row) {
      darken(row, FrameRight() + 1);
      darken(row, FrameRight() + 2);
    }
    for (int col = FrameLeft() + 2; col <= FrameRight(); ++col) {
      darken(FrameBottom() + 1, col);
    }
  }
  drawn_ = true;
  // The count changes before the refresh, so a display that reads windows_shown() while rendering
  // already includes this window.
  screen_.WindowDrawn();
  screen_.Refresh();
}

void Window::Erase() {
  if (!drawn_) return;
  const int width = OuterRight() - OuterLeft() + 1;
  for (int row = OuterTop(); row <= OuterBottom(); ++row) {
    for (int col = OuterLeft(); col <= OuterRight(); ++col) {
      // Cells the window never covered may have changed since; keep them.
      if (!Covers(row, col)) continue;
      screen_.Put(row, col,
                  saved_[(row - OuterTop()) * width + (col - OuterLeft())]);
    }
  }
  screen_.SetCursorVisible(cursor_was_visible_);
  drawn_ = false;
  screen_.WindowErased();
  screen_.Refresh();
}

void Window::WriteAt(int row, int col, std::string_view text, uint8_t attr) {
  const int width = right_ - left_ + 1;
  const int height = bottom_ - top_ + 1;
  if (!drawn_ || row < 1 || row > height || col < 1 || col > width) return;
  // At least 1, since col was checked against width. With width 6 and col 3 there is room for 4
  // characters.
  const int room = width - col + 1;
  text = text.substr(0, static_cast<std::size_t>(room));
  for (std::size_t i = 0; i < text.size(); ++i) {
    screen_.Put(top_ + row - 1, left_ + col - 1 + static_cast<int>(i),
                Cell{static_cast<uint8_t>(text[i]), attr});
  }
  screen_.Refresh();
}

}  // namespace renvola::screen

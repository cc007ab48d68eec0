// The text screen model: 80 by 25 cells, each a code page 437 character and
// a colour attribute, plus the cursor's visibility.
//
// Windows (window.h) draw into the model; a Display (the terminal renderer,
// terminal.h) shows it. The model starts blank, which is what a display
// shows before any window is drawn, so a display can tell what changed by
// comparing with its last picture.
#ifndef RENVOLA_PLATFORM_SCREEN_SCREEN_H_
#define RENVOLA_PLATFORM_SCREEN_SCREEN_H_

#include <array>
#include <cstdint>

namespace renvola::screen {

inline constexpr int kScreenColumns = 80;  // columns of the screen
inline constexpr int kScreenRows = 25;     // rows of the screen

// One character cell of the screen.
struct Cell {
  uint8_t ch = ' ';     // the code page 437 character
  uint8_t attr = 0x07;  // light grey on black
  // Same character and attribute.
  friend bool operator==(Cell a, Cell b) {
    return a.ch == b.ch && a.attr == b.attr;
  }
  // Character or attribute differ.
  friend bool operator!=(Cell a, Cell b) { return !(a == b); }
};

// A blank cell: a space, light grey on black.
inline constexpr Cell kBlankCell{' ', 0x07};

class Screen;

// Shows the model somewhere. Render is called after every change of the
// model that a window operation makes.
class Display {
 public:
  virtual ~Display() = default;
  // Shows the model as it is now.
  virtual void Render(const Screen& screen) = 0;
  // Whether the display shows at least rows by columns cells of the
  // screen, so that something placed there can be seen whole.
  virtual bool Fits(int rows, int columns) const {
    return rows <= kScreenRows && columns <= kScreenColumns;
  }
};

// The 80 by 25 screen model (see the top of this header).
class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The cell at the 1-based row and column; a blank cell outside the
  // screen.
  Cell At(int row, int col) const;
  // Sets one cell; ignored outside the screen.
  void Put(int row, int col, Cell cell);
  // Every cell blank, cursor visible. Does not render.
  void Clear();

  // Colour or monochrome mode: picks one attribute of each colour pair.
  bool color() const { return color_; }
  // Sets colour (true) or monochrome (false) mode.
  void set_color(bool color) { color_ = color; }

  // Whether the cursor shows.
  bool cursor_visible() const { return cursor_visible_; }
  // Shows or hides the cursor.
  void SetCursorVisible(bool visible) { cursor_visible_ = visible; }

  // Windows drawn and not yet erased. A display shows the model only while
  // this is above 0 (see terminal.h).
  int windows_shown() const { return windows_shown_; }
  void WindowDrawn() { ++windows_shown_; }  // one more window shown
  // One window fewer shown (never below 0).
  void WindowErased() {
    if (windows_shown_ > 0) --windows_shown_;
  }

  // Puts display in force (nullptr: none) and returns the previous one.
  // The screen does not own it.
  Display* SetDisplay(Display* display);
  Display* display() const { return display_; }  // the display in force
  // Hands the model to the display in force, if any.
  void Refresh() const;
  // Display::Fits of the display in force; true without one.
  bool Fits(int rows, int columns) const {
    return display_ == nullptr || display_->Fits(rows, columns);
  }

 private:
  std::array<Cell, kScreenColumns * kScreenRows> cells_{};
  bool color_ = true;
  bool cursor_visible_ = true;
  int windows_shown_ = 0;
  Display* display_ = nullptr;
};

// The process's screen. Starts blank, in colour mode, without a display;
// InitScreen puts the terminal renderer in force.
Screen& TheScreen();

// The screen unit's start-up: puts the terminal renderer (terminal.h) on
// standard error in force for TheScreen() (standard output carries the
// console lines) and links an exit handler that restores the terminal if
// the program ends while a window is shown; installs the heap-error answer
// under which a failed allocation yields no block instead of ending the
// program. Call once.
void InitScreen();

}  // namespace renvola::screen

#endif  // RENVOLA_PLATFORM_SCREEN_SCREEN_H_

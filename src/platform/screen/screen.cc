/*
 * Keeps the 80 by 25 picture as one row-major array and passes it to the display in force.
 * Changing cells shows nothing until Refresh is called.
 */
#include "platform/screen/screen.h"

namespace renvola::screen {

namespace {

bool Inside(int row, int col) {
  return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenColumns;
}

}  // namespace

Cell Screen::At(int row, int col) const {
  if (!Inside(row, col)) return kBlankCell;
  // Row 2, column 3 is index 80 + 2 = 82.
  return cells_[(row - 1) * kScreenColumns + (col - 1)];
}

void Screen::Put(int row, int col, Cell cell) {
  if (!Inside(row, col)) return;
  cells_[(row - 1) * kScreenColumns + (col - 1)] = cell;
}

void Screen::Clear() {
  // The window count, colour mode and display stay as they are.
  cells_.fill(kBlankCell);
  cursor_visible_ = true;
}

Display* Screen::SetDisplay(Display* display) {
  Display* previous = display_;
  display_ = display;
  return previous;
}

void Screen::Refresh() const {
  if (display_ != nullptr) display_->Render(*this);
}

Screen& TheScreen() {
  static Screen* screen = new Screen();  // never destroyed: used at exit
  return *screen;
}

}  // namespace renvola::screen

// The terminal renderer: shows the screen model's windows on a real
// terminal with ANSI sequences.
//
// The terminal's contents are unknown to the program (a terminal cannot be
// read back), so drawing over them and writing blanks back on removal
// would wipe out the lines the program and the shell printed there.
// Instead the first window switches the terminal to its alternate screen
// (which saves the cursor and starts blank, like the model) and draws the
// cells that differ from blank at their absolute places; later changes
// draw only the cells that changed, saving and restoring the cursor around
// them. When the last window is erased the terminal goes back to its
// normal screen, which it has kept untouched, and the cursor is put back
// where it was and shown again. So a window leaves no marks, and console
// output is never overwritten. (Before leaving, the drawn cells are
// blanked: unseen on the alternate screen, and on a terminal without one,
// which ignores the switch, the window still goes away.)
//
// Nothing is drawn when the output is not a terminal (redirected to a file
// or a pipe) or the terminal is "dumb", so the renderer never garbles
// captured output. Code page 437 characters are shown as their Unicode
// equivalents when the locale (LC_ALL, LC_CTYPE, LANG) is UTF-8, and as
// plain ASCII look-alikes otherwise ("+" for corners, "=" and "-" for
// double and single lines across, "|" for lines down).
#ifndef RENVOLA_PLATFORM_SCREEN_TERMINAL_H_
#define RENVOLA_PLATFORM_SCREEN_TERMINAL_H_

#include <array>
#include <cstdint>
#include <string>

#include "platform/host/host.h"
#include "platform/screen/screen.h"

namespace renvola::screen {

// Whether the locale settings name UTF-8: the first of the three that is
// set and not empty decides (nullptr: not set), as for LC_CTYPE.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

// The bytes that show code page 437 character c on a UTF-8 terminal or, with
// utf8 false, on an ASCII one.
std::string TerminalGlyph(uint8_t c, bool utf8);

// The SGR sequence that selects a DOS attribute's foreground (bits 0-3) and
// background (bits 4-6); the blink bit is ignored.
std::string AttributeSequence(uint8_t attr);

class TerminalDisplay : public Display {
 public:
  // Draws on file descriptor fd when it is a terminal (and TERM is not
  // "dumb"); otherwise Render does nothing. The descriptor is not owned,
  // and is asked whether it is a terminal only when first drawn on or
  // measured: a run that shows no window never asks.
  TerminalDisplay(host::FileHandle fd, bool utf8);
  // Draws on fd whatever it is, as on a terminal of rows by columns (for
  // tests that read the sequences back from a pipe).
  static TerminalDisplay ForTesting(host::FileHandle fd, bool utf8, int rows,
                                    int columns);

  // Brings the terminal up to date with the model: enters the alternate
  // screen with the first window, draws changed cells, leaves it when no
  // window is left. Write errors are ignored (a window is only a display).
  void Render(const Screen& screen) override;
  // The terminal's size as it is now (asked each time: it can be resized);
  // true when nothing is drawn at all or the size cannot be learnt.
  bool Fits(int rows, int columns) const override;
  // Leaves the alternate screen now if a window is shown, restoring the
  // terminal (for the exit chain: a program that ends while waiting).
  void Restore();

  bool drawing() const;

 private:
  TerminalDisplay(host::FileHandle fd, bool utf8, bool drawing, int rows,
                  int columns);
  void Emit(const std::string& bytes);

  host::FileHandle fd_;
  bool utf8_;
  // Whether fd_ is drawn on, once known (drawing_known_).
  mutable bool drawing_known_;
  mutable bool drawing_;
  bool sized_;  // rows_ and columns_ were given, not asked of the terminal
  int rows_;
  int columns_;
  bool overlay_ = false;  // the alternate screen is on
  bool cursor_hidden_ = false;
  std::array<Cell, kScreenColumns * kScreenRows> shown_{};
};

}  // namespace renvola::screen

#endif  // RENVOLA_PLATFORM_SCREEN_TERMINAL_H_

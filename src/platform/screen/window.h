// Text windows on the screen model: a rectangle with an optional border,
// a header centred in the top border line and a drop shadow. Drawing a
// window saves the cells beneath it; erasing puts them back, so the screen
// looks as it did before the window appeared.
//
// Windows are erased in the reverse order of drawing where they overlap
// (the usual stack discipline of pop-up windows); nothing checks this.
#ifndef RENVOLA_PLATFORM_SCREEN_WINDOW_H_
#define RENVOLA_PLATFORM_SCREEN_WINDOW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/screen/screen.h"

namespace renvola::screen {

// The window toolkit's status codes, a type of their own. A code reads as
// its number (the error log takes it as it is).
enum WindowStatus : uint16_t {
  kWindowOk = 0,
  // Create could not obtain the window's storage from the runtime heap. It
  // is the runtime's heap-overflow number, so the error log's description
  // ("Heap Overflow (Out Of Memory)") names the cause.
  kWindowInitError = 203,
};

// Window options.
inline constexpr uint32_t kWindowDefaults = 0;
inline constexpr uint32_t kWindowBordered = 1u << 0;

// One attribute for colour screens and one for monochrome screens.
struct AttrPair {
  uint8_t color;
  uint8_t mono;
  uint8_t For(const Screen& screen) const {
    return screen.color() ? color : mono;
  }
};

struct ColorSet {
  AttrPair text;    // the interior
  AttrPair frame;   // the border
  AttrPair header;  // the header text
  AttrPair shadow;  // the cells the shadow darkens
};

// Light cyan frame, yellow header, grey interior, dark grey shadow.
inline constexpr ColorSet kDefaultColors = {
    {0x07, 0x07}, {0x0B, 0x0F}, {0x0E, 0x70}, {0x08, 0x07}};

// Border characters (code page 437).
struct FrameChars {
  uint8_t top_left, top_right, bottom_left, bottom_right;
  uint8_t horizontal_top, horizontal_bottom, vertical;
};

// Double lines across, single lines down.
inline constexpr FrameChars kDoubleAcrossFrame = {0xD5, 0xB8, 0xD4, 0xBE,
                                                  0xCD, 0xCD, 0xB3};

class Window {
 public:
  // A window whose interior spans screen columns left..right and rows
  // top..bottom (1-based, inclusive); with kWindowBordered the border lies
  // one cell outside that. Nothing is drawn yet.
  //
  // Returns nullptr and sets *status to kWindowInitError when the storage
  // for the cells beneath could not be obtained from the runtime heap (a
  // failed allocation never ends the program here, whatever heap-error
  // handler is in force); *status is kWindowOk on success. status may be
  // nullptr.
  // REQUIRES: the window, its border and shadow lie on screen.
  [[nodiscard]] static std::unique_ptr<Window> Create(
      Screen& screen, int left, int top, int right, int bottom,
      uint32_t options, const ColorSet& colors, const FrameChars& frame,
      WindowStatus* status);
  // Erases the window when it is drawn and returns its storage.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Text centred in the top border line (shown only with a border), cut to
  // the border's inner width. Takes effect at the next Draw.
  void SetHeader(std::string_view header);
  // Adds a shadow two columns wide down the right side and one row high
  // along the bottom, offset by one row and two columns. Takes effect at
  // the next Draw; ignored while the window is drawn.
  void AddShadow();

  // Saves the cells beneath, then draws border, header, shadow and a blank
  // interior. Nothing when already drawn.
  void Draw();
  // Puts back the cells saved by Draw and the cursor's visibility as it was
  // then. Nothing when not drawn.
  void Erase();
  bool drawn() const { return drawn_; }

  // Writes text at the interior's 1-based row and column in attr; what
  // would pass the interior's right edge is cut. Ignored when the window is
  // not drawn or the place is outside the interior.
  void WriteAt(int row, int col, std::string_view text, uint8_t attr);

 private:
  Window(Screen& screen, int left, int top, int right, int bottom,
         uint32_t options, const ColorSet& colors, const FrameChars& frame);

  // The rectangle that Draw covers: border and the room for a shadow.
  int OuterLeft() const;
  int OuterTop() const;
  int OuterRight() const { return FrameRight() + 2; }
  int OuterBottom() const { return FrameBottom() + 1; }
  int FrameLeft() const;
  int FrameTop() const;
  int FrameRight() const;
  int FrameBottom() const;
  uint32_t SaveCells() const;
  // Whether Draw changes the cell (row, col) of the outer rectangle.
  bool Covers(int row, int col) const;

  Screen& screen_;
  const int left_, top_, right_, bottom_;
  const uint32_t options_;
  const ColorSet colors_;
  const FrameChars frame_;
  std::string header_;
  bool shadow_ = false;
  bool drawn_ = false;
  bool cursor_was_visible_ = true;
  Cell* saved_ = nullptr;  // from the runtime heap, SaveCells() cells
};

}  // namespace renvola::screen

#endif  // RENVOLA_PLATFORM_SCREEN_WINDOW_H_

#include "platform/screen/terminal.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/host/machine.h"
#include "platform/rtl/heap.h"
#include <renvola/platform/rtl/exit_chain.h>

namespace renvola::screen {

namespace {

// Code page 437 in Unicode; 00h shows as a blank.
// clang-format off
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

constexpr const char* kSaveCursor = "\x1b\x37";     // ESC 7
constexpr const char* kRestoreCursor = "\x1b\x38";  // ESC 8
constexpr const char* kPlainAttributes = "\x1b[0m";
// Back to the normal screen with the cursor shown.
constexpr std::string_view kLeaveOverlay = "\x1b[0m\x1b[?1049l\x1b[?25h";

char AsciiGlyph(uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  switch (c) {
    case 0x00:
    case 0xFF:
      return ' ';
    case 0xB3:
    case 0xBA:
      return '|';
    case 0xC4:
      return '-';
    case 0xCD:
      return '=';
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
      return '#';
    // The line characters handled above lie in this range too, so what reaches it are the corners
    // and junctions: 0xD5 gives a plus sign, while 0x82 below the range and 0xE1 above it give a
    // question mark.
    default:
      // The other line-drawing characters are corners and junctions.
      return (c >= 0xB4 && c <= 0xDA) ? '+' : '?';
  }
}

// Encodes in one, two or three bytes by the size of the code: U+00E9 becomes C3 A9 and U+2550
// becomes E2 95 90. A 16-bit code never needs a fourth byte.
void AppendUtf8(std::string* out, uint16_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Upper-cases a copy by ASCII ranges, so the C locale has no say in it, then looks for both
// spellings: "de_DE.utf8" matches through the one without a hyphen.
bool NamesUtf8(const char* value) {
  std::string v(value);
  for (char& c : v) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return v.find("UTF-8") != std::string::npos ||
         v.find("UTF8") != std::string::npos;
}

// An unset or empty TERM counts like "dumb": without a named terminal type nothing is drawn, even
// on a real terminal.
bool IsDrawableTerminal(host::FileHandle fd) {
  if (!host::CurrentMachine()->IsTerminal(fd)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    // The first non-empty value settles the answer even when it is no: "C" in lc_all gives false
    // although lang may name UTF-8.
    if (value != nullptr && *value != '\0') return NamesUtf8(value);
  }
  return false;
}

std::string TerminalGlyph(uint8_t c, bool utf8) {
  std::string out;
  if (utf8) {
    // The table has an entry for all 256 values of c, so the index needs no check.
    AppendUtf8(&out, kCp437[c]);
  } else {
    out.push_back(AsciiGlyph(c));
  }
  return out;
}

std::string AttributeSequence(uint8_t attr) {
  // DOS numbers colours blue-green-red, ANSI red-green-blue.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // For 0x1E the low three bits are 6, which maps to 3, and bit 3 picks the bright range: 90 + 3 =
  // 93. Bits 4 to 6 are 1, which maps to 4: 40 + 4 = 44.
  const int fg = kAnsi[attr & 7] + ((attr & 8) ? 90 : 30);
  const int bg = kAnsi[(attr >> 4) & 7] + 40;
  // The leading 0 resets the attributes in force, so a sequence never depends on the one before
  // it.
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

TerminalDisplay::TerminalDisplay(host::FileHandle fd, bool utf8)
    : TerminalDisplay(fd, utf8, false, 0, 0) {
  drawing_known_ = false;
}

bool TerminalDisplay::drawing() const {
  if (!drawing_known_) {
    drawing_ = IsDrawableTerminal(fd_);
    drawing_known_ = true;
  }
  return drawing_;
}

TerminalDisplay::TerminalDisplay(host::FileHandle fd, bool utf8, bool drawing,
                                 int rows, int columns)
    : fd_(fd),
      utf8_(utf8),
      drawing_known_(true),
      drawing_(drawing),
      sized_(rows > 0),
      rows_(rows),
      columns_(columns) {
  shown_.fill(kBlankCell);
}

TerminalDisplay TerminalDisplay::ForTesting(host::FileHandle fd, bool utf8,
                                            int rows, int columns) {
  return TerminalDisplay(fd, utf8, true, rows, columns);
}

void TerminalDisplay::Emit(const std::string& bytes) {
  // A terminal that fails a write has nowhere to show it.
  (void)host::CurrentMachine()->WriteAll(fd_, bytes);
}

void TerminalDisplay::Render(const Screen& screen) {
  if (!drawing()) return;
  if (screen.windows_shown() == 0) {
    Restore();
    return;
  }
  std::string out;
  if (!overlay_) {
    if (!sized_) {
      if (!host::CurrentMachine()->TerminalSize(fd_, &rows_, &columns_)) {
        rows_ = 24;
        columns_ = 80;
      }
    }
    // Saves the cursor, switches to the alternate screen and clears it.
    out += "\x1b[?1049h";
    shown_.fill(kBlankCell);
    overlay_ = true;
    // A signal that ends a face session meanwhile takes the terminal back
    // to its normal screen and shows the cursor (the blanking of Restore,
    // for a terminal without the alternate screen, is left out there).
    host::CurrentMachine()->SetEndingRestore(fd_, kLeaveOverlay);
  }
  out += kSaveCursor;
  int last_attr = -1;
  int next_row = 0, next_col = 0;  // where the terminal's cursor is now
  for (int row = 1; row <= kScreenRows && row <= rows_; ++row) {
    for (int col = 1; col <= kScreenColumns && col <= columns_; ++col) {
      Cell& shown = shown_[(row - 1) * kScreenColumns + (col - 1)];
      const Cell want = screen.At(row, col);
      if (want == shown) continue;
      if (row != next_row || col != next_col) {
        out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
      }
      if (want.attr != last_attr) {
        out += AttributeSequence(want.attr);
        last_attr = want.attr;
      }
      out += TerminalGlyph(want.ch, utf8_);
      shown = want;
      next_row = row;
      // Writing the last column leaves the cursor there, not after it.
      next_col = col < columns_ ? col + 1 : 0;
    }
  }
  out += kPlainAttributes;
  out += kRestoreCursor;
  if (!screen.cursor_visible() && !cursor_hidden_) {
    out += "\x1b[?25l";
    cursor_hidden_ = true;
  } else if (screen.cursor_visible() && cursor_hidden_) {
    out += "\x1b[?25h";
    cursor_hidden_ = false;
  }
  Emit(out);
}

bool TerminalDisplay::Fits(int rows, int columns) const {
  if (!drawing()) return true;
  if (sized_) return rows <= rows_ && columns <= columns_;
  int have_rows = 0, have_columns = 0;
  if (!host::CurrentMachine()->TerminalSize(fd_, &have_rows, &have_columns)) {
    return true;
  }
  return rows <= have_rows && columns <= have_columns;
}

void TerminalDisplay::Restore() {
  if (!drawing_ || !overlay_) return;
  // Blank what was drawn first. On the alternate screen this is never seen;
  // on a terminal that lacks one (it ignores the switch) it takes the
  // window away instead of leaving it behind.
  std::string out = kSaveCursor;
  out += kPlainAttributes;
  for (int row = 1; row <= kScreenRows && row <= rows_; ++row) {
    for (int col = 1; col <= kScreenColumns && col <= columns_; ++col) {
      if (shown_[(row - 1) * kScreenColumns + (col - 1)] == kBlankCell) {
        continue;
      }
      out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H ";
    }
  }
  out += kRestoreCursor;
  // Back to the normal screen, as it was, with the cursor where it was.
  out += "\x1b[?1049l";
  if (cursor_hidden_) out += "\x1b[?25h";
  Emit(out);
  host::CurrentMachine()->SetEndingRestore(fd_, {});
  overlay_ = false;
  cursor_hidden_ = false;
  shown_.fill(kBlankCell);
}

void InitScreen() {
  static TerminalDisplay* display = new TerminalDisplay(
      host::CurrentMachine()->StandardError(),
      LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                   std::getenv("LANG")));
  TheScreen().SetDisplay(display);
  rtl::PushExitHandler([] { display->Restore(); });
  // From here on a failed allocation yields no block instead of ending the
  // program; callers test for none.
  rtl::SetHeapErrorHandler([](uint16_t) { return 1; });
}

}  // namespace renvola::screen

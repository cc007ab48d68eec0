/*
 * Converts and pads short texts, maps characters to upper case and reads 16-bit numbers. The
 * upper-case functions share case_table, which starts as the built-in map. InitCaseTable may
 * replace its upper half with the country's map and ResetCaseTable undoes that, so results of
 * UpperCaseText and UpperCaseFileName depend on which of the two ran last.
 */
#include <renvola/platform/toolkit/text_helpers.h>

#include <array>
#include <string>

#include "platform/dos/dos.h"

namespace renvola {
namespace {

using CaseTable = std::array<uint8_t, 256>;

constexpr CaseTable BuiltInCaseTable() {
  CaseTable t{};
  // Starting from identity means that a code not set below maps to itself.
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 'A');
  // Code page 437's lower-case accented letters. Most go to the plain
  // capital, as only a few accented capitals exist in the code page.
  t[0x81] = 0x9A;
  t[0x82] = 'E';
  t[0x88] = 'E';
  t[0x89] = 'E';
  t[0x8A] = 'E';
  t[0x83] = 'A';
  t[0x85] = 'A';
  t[0xA0] = 'A';
  t[0x84] = 0x8E;
  t[0x86] = 0x8F;
  t[0x87] = 0x80;
  t[0x8B] = 'I';
  t[0x8C] = 'I';
  t[0x8D] = 'I';
  t[0xA1] = 'I';
  t[0x91] = 0x92;
  t[0x93] = 'O';
  t[0x95] = 'O';
  t[0xA2] = 'O';
  t[0x94] = 0x99;
  t[0x96] = 'U';
  t[0x97] = 'U';
  t[0xA3] = 'U';
  t[0x98] = 'Y';
  t[0xA4] = 0xA5;
  return t;
}

constexpr CaseTable kBuiltInCaseTable = BuiltInCaseTable();
// The working copy; the constant above stays unchanged so that ResetCaseTable can return to it.
CaseTable case_table = kBuiltInCaseTable;

constexpr std::size_t kMaxText = 255;

// Gives -1 for a character that is no digit in the chosen base.
int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Text255 NumberText(int32_t n) { return std::to_string(n); }

Text255 RepeatChar(char c, uint8_t n) { return std::string(n, c); }

Text255 PadRight(std::string_view s, uint8_t width) {
  // A text longer than width is left whole. width is at most 255, which a Text255 can hold, so the
  // padding loop always ends.
  Text255 out(s);
  while (out.size() < width) out += ' ';
  return out;
}

uint8_t UpperCaseChar(uint8_t c) { return case_table[c]; }

Text255 UpperCaseText(std::string_view s) {
  std::string out(s.substr(0, kMaxText));
  for (char& c : out) {
    c = static_cast<char>(UpperCaseChar(static_cast<uint8_t>(c)));
  }
  return out;
}

FileNameText UpperCaseFileName(std::string_view name) {
  const FileNameText cut(name);
  // Only the name part is raised; the folder part keeps its case.
  return std::string(cut.folder()) + UpperCaseText(cut.name());
}

void InitCaseTable() {
  // The case-map routine of the country information exists from DOS 3 on.
  if ((dos::Dos().Version() & 0xFF) < 3) return;
  // Filled on the side and stored after all 128 high codes have been answered, so a failure part
  // way changes nothing.
  CaseTable refilled = case_table;
  for (int c = 0x80; c <= 0xFF; ++c) {
    uint8_t upper = 0;
    // A country without a routine answers false; keep the table whole
    // rather than mixing two maps.
    if (!dos::Dos().MapCase(static_cast<uint8_t>(c), &upper)) return;
    refilled[c] = upper;
  }
  case_table = refilled;
}

void ResetCaseTable() { case_table = kBuiltInCaseTable; }

bool TextToWord(std::string_view s, uint16_t* w) {
  std::string t(s.substr(0, kMaxText));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // Hex suffixes and prefixes are rewritten to "$": both "1Fh" and "0x1F" become "$1F". The size
  // test keeps a lone "h" from turning into a bare "$".
  if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) {
    t.pop_back();
    t.insert(t.begin(), '$');
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.replace(0, 2, "$");
  }

  // Positions reported are 1-based, in t.
  auto fail = [&](std::size_t index) {
    *w = static_cast<uint16_t>(index + 1);
    return false;
  };
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < t.size() && t[i] == '$') {
    hex = true;
    ++i;
  }
  // Nothing but blanks, a sign or "$" was found; the position reported is one past the end of t.
  if (i >= t.size()) return fail(t.size());

  // Hex gives a 32-bit pattern; decimal a magnitude within the signed range.
  const uint64_t limit = hex        ? 0xFFFFFFFFull
                         : negative ? 0x80000000ull
                                    : 0x7FFFFFFFull;
  const unsigned base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    const int digit = DigitValue(t[i], hex);
    if (digit < 0) return fail(i);
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    // Testing after each digit keeps magnitude small enough that the next multiplication cannot
    // overflow 64 bits.
    if (magnitude > limit) return fail(i);
  }
  uint32_t value = static_cast<uint32_t>(magnitude);
  // Unsigned subtraction wraps: 1 becomes FFFFFFFFh, whose low word is 65535.
  if (negative) value = 0u - value;
  *w = static_cast<uint16_t>(value & 0xFFFF);
  return true;
}

}  // namespace renvola

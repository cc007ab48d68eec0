// Text helpers: numbers, padding, upper case and number parsing.
//
// Texts are 8-bit code page 437 strings. Upper-casing goes through one
// process-wide table (never the C locale), built in for code page 437 and
// refilled from the DOS country information at start-up.
#ifndef RENVOLA_PLATFORM_TOOLKIT_TEXT_HELPERS_H_
#define RENVOLA_PLATFORM_TOOLKIT_TEXT_HELPERS_H_

#include <cstdint>
#include <string_view>

#include <renvola/platform/text.h>

#pragma GCC visibility push(default)

namespace renvola {

// Decimal, "-" before a negative value, no padding.
Text255 NumberText(int32_t n);
// n copies of c.
Text255 RepeatChar(char c, uint8_t n);
// s followed by blanks up to width characters; never cut (beyond the
// 255-character limit of the result).
Text255 PadRight(std::string_view s, uint8_t width);
// Each byte through UpperCaseChar; at most 255 characters.
Text255 UpperCaseText(std::string_view s);
// A file name with the name in its folder upper-cased as UpperCaseText
// does; the folder part, a host path, is kept as given (FileNameText).
FileNameText UpperCaseFileName(std::string_view name);
// a-z to A-Z; 80h-FFh by the table (built in: code page 437's accented
// letters 80h-A5h); other bytes kept.
uint8_t UpperCaseChar(uint8_t c);
// Refills the table's entries 80h-FFh from the country's case-map routine
// (DOS function 38h) under DOS 3 or later, when the country has one; otherwise
// the table stays as it is. Start-up calls it once, before any other
// helper runs.
void InitCaseTable();
// Puts the built-in table back (tests).
void ResetCaseTable();

// Reads a 32-bit signed number from s (at most 255 characters are looked
// at). Trailing blanks are dropped; then a last "h"/"H" (length over 1) is
// dropped and "$" put in front, or else a leading "0x"/"0X" (length over
// 2) becomes "$". The rewritten text must be: blanks, an optional sign, then
// decimal digits or "$" and hex digits up to its end. Decimal values must
// lie in the signed 32-bit range; hex values may use all 32 bits (FFFFFFFF
// is -1).
// Returns true with *w the value's low 16 bits (-1 gives 65535). Returns
// false with *w the 1-based position of the offending character in the
// rewritten text (its length + 1 when the text ends too early); on overflow
// that is the digit that does not fit.
bool TextToWord(std::string_view s, uint16_t* w);

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_TOOLKIT_TEXT_HELPERS_H_

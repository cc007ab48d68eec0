// Text helpers: numbers, padding, upper case and number parsing.
#ifndef RENVOLA_PLATFORM_TEXT_HELPERS_H_
#define RENVOLA_PLATFORM_TEXT_HELPERS_H_

#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace renvola {

// Decimal, "-" before a negative value, no padding.
Text255 NumberText(int32_t n);
// n copies of c.
Text255 RepeatChar(char c, uint8_t n);
// s followed by blanks up to width characters; never cut.
Text255 PadRight(std::string_view s, uint8_t width);
// a-z to A-Z and 80h-A5h by the upper-case table; other bytes kept.
Text255 UpperCaseText(std::string_view s);
// The upper-case form of one character by the same rule.
uint8_t UpperCaseChar(uint8_t c);
// Refills the table's entries 80h-FFh from the country's case-map routine
// (Dos().MapCase), when the country has one. Start-up calls it once.
void InitCaseTable();
// Puts the built-in table back (tests).
void ResetCaseTable();

// Parses s (blanks, optional sign, decimal digits, or "$"/0x prefix or h
// suffix for hex) within 32 bits signed. True with *w the low 16 bits; false
// with *w the 1-based position of the offending character.
bool TextToWord(std::string_view s, uint16_t* w);

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_TEXT_HELPERS_H_

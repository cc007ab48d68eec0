// Date and time pictures.
//
// A picture of at most 40 characters with the date letters m, d, y, n
// (month name), w (weekday name) or the time letters h, m, s (and t, e)
// is filled with today's date or the current time.
#ifndef RENVOLA_PLATFORM_DATE_HELPERS_H_
#define RENVOLA_PLATFORM_DATE_HELPERS_H_

#include <string_view>

#include "platform/dos/dos.h"
#include "platform/text.h"

namespace renvola {

Text<40> TodayText(std::string_view picture);
Text<40> NowText(std::string_view picture);
// The same for a given date and time (what the two above use).
Text<40> DateText(std::string_view picture, const dos::DateTime& when);
Text<40> TimeText(std::string_view picture, const dos::DateTime& when);

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_DATE_HELPERS_H_

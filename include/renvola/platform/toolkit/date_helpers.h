// Date and time pictures.
//
// A picture of at most 40 characters is a pattern that the date or the time
// is merged into. Date letters: m (month), d (day), y (year), n (month
// name), w (weekday name). Time letters: h, m (minutes), s, and t and e for
// a 12-hour clock. Only the first run of each letter (either case) is
// filled; every other character is copied.
//
// Numbers are right-aligned and cut on the left; a free place shows "0"
// under a lower-case letter and a blank under an upper-case one. Names are
// cut or blank-padded to the run, each character upper-cased under an
// upper-case letter. In a time picture the first lower-case t becomes a
// (before noon) or p; when there is one, the first lower-case e becomes m
// and the hour runs 12, 1 to 11.
#ifndef RENVOLA_PLATFORM_TOOLKIT_DATE_HELPERS_H_
#define RENVOLA_PLATFORM_TOOLKIT_DATE_HELPERS_H_

#include <string_view>

#include <renvola/platform/dos_types.h>
#include <renvola/platform/text.h>

#pragma GCC visibility push(default)

namespace renvola {

// DateText and TimeText of the local date and time (DOS functions 2Ah and
// 2Ch), read once per call.
Text<40> TodayText(std::string_view picture);
Text<40> NowText(std::string_view picture);
// The picture filled with when's date. A date outside 1900-01-01 to
// 2078-12-31, or no calendar date at all, leaves the letters' runs blank.
// The weekday is worked out from the date; when.day_of_week is not used.
Text<40> DateText(std::string_view picture, const dos::DateTime& when);
// The picture filled with when's time. A time that is no time of day (hour
// over 23, minute or second over 59) leaves the letters' runs blank; t and
// e are still replaced.
Text<40> TimeText(std::string_view picture, const dos::DateTime& when);

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_TOOLKIT_DATE_HELPERS_H_

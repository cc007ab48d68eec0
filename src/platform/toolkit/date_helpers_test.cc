/*
 * Checks DateText and TimeText against tables of pictures and expected texts, then the cut to 40
 * characters, then the two functions that read the clock. The tables hand in fixed dates and
 * times, so they do not depend on the current DOS services. The clock test installs its own
 * services and puts the earlier ones back.
 */
#include <renvola/platform/toolkit/date_helpers.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"

namespace renvola {
namespace {

dos::DateTime Date(uint16_t year, uint8_t month, uint8_t day) {
  dos::DateTime d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.day_of_week = 9;  // nonsense: the weekday is worked out from the date
  return d;
}

// The date fields are left alone, since TimeText reads only hour, minute and second.
dos::DateTime Time(uint8_t hour, uint8_t minute, uint8_t second) {
  dos::DateTime t;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

// Serves both tables; when carries a date in one and a time in the other.
struct DateCase {
  const char* picture;
  dos::DateTime when;
  const char* expected;
};

TEST(DateTextTest, Cases) {
  const dos::DateTime day = Date(2024, 3, 7);  // a Thursday
  // Mixed-case pictures such as "mM-Dd" show that padding is chosen place by place. "d/m" for 31
  // December gives "1/2", as a one-letter run keeps just the last digit.
  const DateCase cases[] = {
      {"mm/dd/yyyy", day, "03/07/2024"},
      {"MM/DD/YYYY", day, " 3/ 7/2024"},
      {"mM-Dd", day, "03- 7"},
      {"Mm-dD", day, " 3-07"},
      {"yy", day, "24"},
      {"yyyyyy", day, "002024"},
      {"YYYYYY", day, "  2024"},
      {"d/m", Date(2078, 12, 31), "1/2"},
      {"nnn", day, "Mar"},
      {"NNN", day, "MAR"},
      {"nnnnnnnnnn|", day, "March     |"},
      {"Nnnnnnnnnn", Date(2024, 9, 1), "September "},
      {"NNnnnnnn", Date(2024, 9, 1), "SEptembe"},
      {"www", day, "Thu"},
      {"Wwwwwwwww", day, "Thursday "},
      {"WWWWWWWWW", Date(2000, 2, 29), "TUESDAY  "},
      {"wwwwww", Date(1900, 1, 1), "Monday"},
      {"wwwwwwww", Date(2078, 12, 31), "Saturday"},
      // Only the first run of a letter is filled; time letters stay.
      {"mm/dd/mm", day, "03/07/mm"},
      {"dd Dd", day, "07 Dd"},
      {"hh:ss te", day, "hh:ss te"},
      // The shown range and impossible dates.
      {"mm/dd/yyyy", Date(1900, 1, 1), "01/01/1900"},
      {"mm/dd/yyyy", Date(2078, 12, 31), "12/31/2078"},
      {"mm/dd/yyyy", Date(2024, 2, 29), "02/29/2024"},
      {"mm/dd/yyyy nnn www", Date(1899, 12, 31), "  /  /            "},
      {"mm/dd/yyyy", Date(2079, 1, 1), "  /  /    "},
      {"mm/dd/yyyy", Date(2023, 2, 29), "  /  /    "},
      {"mm/dd/yyyy", Date(2024, 13, 1), "  /  /    "},
      {"mm/dd/yyyy", Date(2024, 4, 0), "  /  /    "},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(DateText(c.picture, c.when).view(), c.expected) << c.picture;
  }
}

TEST(TimeTextTest, Cases) {
  // Midnight and noon both show 12 and differ in a or p. Hour 24 is out of range, so the t and e
  // places go blank along with the numbers.
  const DateCase cases[] = {
      {"hh:mm:sste", Time(0, 0, 0), "12:00:00am"},
      {"hh:mm:sste", Time(0, 5, 9), "12:05:09am"},
      {"hh:mm:sste", Time(11, 59, 59), "11:59:59am"},
      {"hh:mm:sste", Time(12, 30, 0), "12:30:00pm"},
      {"hh:mm:sste", Time(13, 0, 0), "01:00:00pm"},
      {"hh:mm:sste", Time(23, 59, 59), "11:59:59pm"},
      {"HH:MM:SS", Time(9, 5, 7), " 9: 5: 7"},
      {"hh:mm:ss", Time(13, 5, 9), "13:05:09"},
      {"hh:mm:ss", Time(0, 0, 0), "00:00:00"},
      {"h", Time(13, 0, 0), "3"},
      // Without a lower-case t there is no 12-hour clock and e stays.
      {"hh e", Time(13, 0, 0), "13 e"},
      {"hh T", Time(13, 0, 0), "13 T"},
      {"hh t", Time(13, 0, 0), "01 p"},
      {"hh tt ee", Time(1, 0, 0), "01 at me"},
      // Date letters stay; only the first runs are filled.
      {"dd yy hh", Time(7, 0, 0), "dd yy 07"},
      {"mm:mm", Time(7, 8, 0), "08:mm"},
      {"hh:mm:sste", Time(24, 0, 0), "  :  :    "},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(TimeText(c.picture, c.when).view(), c.expected) << c.picture;
  }
}

TEST(PictureTest, PictureIsCutTo40) {
  // The mm starts at index 45, past the cut, so it is neither filled nor kept.
  const std::string picture = std::string(45, '-') + "mm";
  EXPECT_EQ(DateText(picture, Date(2024, 3, 7)).view(), std::string(40, '-'));
  // The cut leaves two of the three h places, so 13 fits exactly; an uncut run would have given
  // "013".
  EXPECT_EQ(TimeText(std::string(38, '-') + "hhh", Time(13, 0, 0)).view(),
            std::string(38, '-') + "13");
}

// Replaces only Now and counts its calls; the base class is built on the host's services for the
// rest.
class ClockDos : public dos::DosWrapper {
 public:
  ClockDos() : dos::DosWrapper(dos::HostDos()) {}
  dos::DateTime Now() override {
    ++calls;
    return now;
  }
  // Thursday 7 March 2024, 13:05:09, which the 12-hour picture below shows as 01:05:09pm.
  dos::DateTime now{2024, 3, 7, 4, 13, 5, 9, 0};
  int calls = 0;
};

TEST(TodayNowTextTest, ReadTheClockOncePerCall) {
  ClockDos clock;
  dos::DosServices* previous = dos::SetDos(&clock);
  EXPECT_EQ(TodayText("mm/dd/yyyy").view(), "03/07/2024");
  // One reading per call matters because two could fall on either side of a second or of midnight.
  EXPECT_EQ(clock.calls, 1);
  EXPECT_EQ(NowText("hh:mm:sste").view(), "01:05:09pm");
  EXPECT_EQ(clock.calls, 2);
  // clock is a local, so it must not stay installed after the test returns.
  dos::SetDos(previous);
}

}  // namespace
}  // namespace renvola

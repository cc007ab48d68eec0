/*
 * Fills date and time pictures, in which letters such as m, d or h mark the places of a field and
 * other characters come through as they are. DateText and TimeText look up the first run of each
 * letter, then a Merger writes the values over a copy of the picture. Runs are looked up in the
 * untouched picture, so letters already written to the output cannot be taken for fields.
 * TodayText and NowText do the same with the current DOS time.
 */
#include <renvola/platform/toolkit/date_helpers.h>

#include <string>

#include "platform/dos/dos.h"

namespace renvola {
namespace {

constexpr std::size_t kMaxPicture = 40;

constexpr const char* kMonthNames[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDayNames[7] = {"Sunday",    "Monday",   "Tuesday",
                                      "Wednesday", "Thursday", "Friday",
                                      "Saturday"};

// Pictures are plain bytes; the C locale has no say in their case.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c + 32) : c; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 32) : c; }

// For a letter that does not occur, start equals the picture's size; with length 0 the loops and
// the replace in Merger then do nothing.
struct Run {
  std::size_t start = 0;
  std::size_t length = 0;  // 0: the letter does not occur
};

// The first run of letter (given in lower case), either case.
Run FirstRun(std::string_view picture, char letter) {
  Run run;
  std::size_t i = 0;
  while (i < picture.size() && ToLower(picture[i]) != letter) ++i;
  run.start = i;
  while (i < picture.size() && ToLower(picture[i]) == letter) ++i;
  run.length = i - run.start;
  return run;
}

// Fills, in out, the places of a run that picture holds.
class Merger {
 public:
  explicit Merger(std::string_view picture)
      : picture_(picture.substr(0, kMaxPicture)), out_(picture_) {}

  // Right-aligned. Surplus digits are dropped from the front, so 2024 in "yy" gives "24". Each
  // spare place takes a zero or a blank by the case of its own letter: 3 gives "03" in "mM" but "
  // 3" in "Mm".
  void Number(Run run, unsigned value) {
    std::string digits = std::to_string(value);
    if (digits.size() > run.length) {
      digits.erase(0, digits.size() - run.length);
    }
    const std::size_t free = run.length - digits.size();
    for (std::size_t k = 0; k < run.length; ++k) {
      const std::size_t at = run.start + k;
      if (k < free) {
        out_[at] = IsLower(picture_[at]) ? '0' : ' ';
      } else {
        out_[at] = digits[k - free];
      }
    }
  }

  // Left-aligned, cut or padded with blanks to the run. An upper-case place raises its letter and
  // a lower-case one keeps the name's own case, so "September" in "NNnnnnnn" gives "SEptembe".
  void Name(Run run, std::string_view name) {
    for (std::size_t k = 0; k < run.length; ++k) {
      const std::size_t at = run.start + k;
      const char c = k < name.size() ? name[k] : ' ';
      out_[at] = IsUpper(picture_[at]) ? ToUpper(c) : c;
    }
  }

  void Blank(Run run) { out_.replace(run.start, run.length, run.length, ' '); }

  std::string_view picture() const { return picture_; }
  const std::string& out() const { return out_; }
  void Put(std::size_t at, char c) { out_[at] = c; }

 private:
  // Must stay declared before out_, which is initialised from it. It is a view, so the caller's
  // text has to outlive the Merger.
  std::string_view picture_;
  std::string out_;
};

bool IsLeapYear(unsigned y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned month, unsigned year) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30,
                                         31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The month is tested before the day because DaysInMonth uses it as an index.
bool IsShownDate(const dos::DateTime& d) {
  return d.year >= 1900 && d.year <= 2078 && d.month >= 1 && d.month <= 12 &&
         d.day >= 1 && d.day <= DaysInMonth(d.month, d.year);
}

// 0 = Sunday. REQUIRES: IsShownDate(d).
unsigned Weekday(const dos::DateTime& d) {
  static constexpr unsigned kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  unsigned y = d.year;
  // January and February count towards the year before, so a leap day is added only from March on.
  if (d.month < 3) --y;
  // For 7 March 2024: 2024 + 506 - 20 + 5 + 2 + 7 = 2524, and 2524 % 7 = 4, a Thursday.
  return (y + y / 4 - y / 100 + y / 400 + kOffset[d.month - 1] + d.day) % 7;
}

}  // namespace

Text<40> DateText(std::string_view picture, const dos::DateTime& when) {
  Merger m(picture);
  const Run month = FirstRun(m.picture(), 'm');
  const Run day = FirstRun(m.picture(), 'd');
  const Run year = FirstRun(m.picture(), 'y');
  const Run month_name = FirstRun(m.picture(), 'n');
  const Run weekday = FirstRun(m.picture(), 'w');
  // Has to come before the name lookups, which index by month. The fields go blank while the
  // separators stay.
  if (!IsShownDate(when)) {
    for (Run run : {month, day, year, month_name, weekday}) m.Blank(run);
    return m.out();
  }
  m.Number(month, when.month);
  m.Number(day, when.day);
  m.Number(year, when.year);
  m.Name(month_name, kMonthNames[when.month - 1]);
  m.Name(weekday, kDayNames[Weekday(when)]);
  return m.out();
}

Text<40> TimeText(std::string_view picture, const dos::DateTime& when) {
  Merger m(picture);
  const Run hour = FirstRun(m.picture(), 'h');
  const Run minute = FirstRun(m.picture(), 'm');
  const Run second = FirstRun(m.picture(), 's');
  const bool valid = when.hour <= 23 && when.minute <= 59 && when.second <= 59;
  const std::size_t t = m.picture().find('t');
  const bool twelve_hour = t != std::string_view::npos;
  if (twelve_hour) {
    // Only the first t is replaced, and an e is looked at only when there is a t.
    m.Put(t, !valid ? ' ' : when.hour < 12 ? 'a' : 'p');
    const std::size_t e = m.picture().find('e');
    if (e != std::string_view::npos) m.Put(e, valid ? 'm' : ' ');
  }
  if (!valid) {
    for (Run run : {hour, minute, second}) m.Blank(run);
    return m.out();
  }
  unsigned shown_hour = when.hour;
  if (twelve_hour) {
    // Hours 0 and 12 both leave 0 here and show as 12, while 13 shows as 1.
    shown_hour %= 12;
    if (shown_hour == 0) shown_hour = 12;
  }
  m.Number(hour, shown_hour);
  m.Number(minute, when.minute);
  m.Number(second, when.second);
  return m.out();
}

Text<40> TodayText(std::string_view picture) {
  return DateText(picture, dos::Dos().Now());
}

Text<40> NowText(std::string_view picture) {
  return TimeText(picture, dos::Dos().Now());
}

}  // namespace renvola

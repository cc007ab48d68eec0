// Date and time pictures over arbitrary pictures and dates: never crash,
// never exceed 40 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <renvola/platform/toolkit/date_helpers.h>

// Fills a date and time from the first eight bytes and hands the rest, possibly empty, to both
// formatters as the picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  renvola::dos::DateTime when;
  // Low byte first, so E8 07 gives 2024; no field is range-checked, so month 0 or hour 255 reaches
  // the formatters too.
  when.year = static_cast<uint16_t>(data[0] | (data[1] << 8));
  when.month = data[2];
  when.day = data[3];
  when.day_of_week = data[4];
  when.hour = data[5];
  when.minute = data[6];
  when.second = data[7];
  const std::string_view picture(reinterpret_cast<const char*>(data + 8),
                                 size - 8);
  if (renvola::DateText(picture, when).size() > 40) std::abort();
  if (renvola::TimeText(picture, when).size() > 40) std::abort();
  return 0;
}

// Error descriptions: an error code as "<code> - <text>" for the log.
//
// Two fixed tables serve the error log: one for the DOS and runtime codes
// the checked file operations report, one for the ISAM library's codes. A
// code neither table lists is described as "Unlisted Error".
#ifndef RENVOLA_SUPPORT_ERROR_TEXT_H_
#define RENVOLA_SUPPORT_ERROR_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <renvola/platform/text.h>

#pragma GCC visibility push(default)

namespace renvola {

// Codes 9500-9899 are DOS or runtime codes raised by 9500 and are shown
// lowered; codes below 9500 come from the DOS and runtime table, 9900 and up
// from the ISAM table. At most 100 characters.
Text<100> ErrorDescription(uint16_t code);
// NumberText(code) + " - " + the code's row of the DOS and runtime table,
// or "Unlisted Error" when it has none. Looks up code as given: a raised
// code (9500 and up) is unlisted here.
Text<45> DosErrorText(uint16_t code);
// The same over the ISAM table.
Text<100> IsamErrorText(uint16_t code);

// One row of a table. The tables are in increasing code order with no code
// twice; text points to static storage.
struct ErrorRow {
  uint16_t code;          // the error code
  std::string_view text;  // its description
};

// A read-only view of one table, for tools and tests that list the rows.
class ErrorTable {
 public:
  // The size rows from rows on; they must outlive the view.
  constexpr ErrorTable(const ErrorRow* rows, std::size_t size)
      : rows_(rows), size_(size) {}
  // The first row.
  constexpr const ErrorRow* begin() const { return rows_; }
  // Past the last row.
  constexpr const ErrorRow* end() const { return rows_ + size_; }
  // The number of rows.
  constexpr std::size_t size() const { return size_; }

 private:
  const ErrorRow* rows_;
  std::size_t size_;
};

ErrorTable DosErrorTable();   // the DOS and runtime table
ErrorTable IsamErrorTable();  // the ISAM table

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_SUPPORT_ERROR_TEXT_H_

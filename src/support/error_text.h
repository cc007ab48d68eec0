// Error descriptions: an error code as "<code> - <text>" for the log.
#ifndef RENVOLA_SUPPORT_ERROR_TEXT_H_
#define RENVOLA_SUPPORT_ERROR_TEXT_H_

#include <cstdint>

#include "platform/text.h"

namespace renvola {

// Codes 9500-9899 are DOS or runtime codes raised by 9500 and are shown
// lowered; codes below 9500 come from the DOS and runtime table, 9900 and up
// from the ISAM table. At most 100 characters.
Text<100> ErrorDescription(uint16_t code);
Text<45> DosErrorText(uint16_t code);
Text<100> IsamErrorText(uint16_t code);

}  // namespace renvola

#endif  // RENVOLA_SUPPORT_ERROR_TEXT_H_

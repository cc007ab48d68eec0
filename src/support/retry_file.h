// Retrying file operations for files that several nodes share: each repeats
// its primitive while the file retry step asks for another attempt.
#ifndef RENVOLA_SUPPORT_RETRY_FILE_H_
#define RENVOLA_SUPPORT_RETRY_FILE_H_

#include <cstdint>

#include "support/status.h"

namespace renvola {

void SBlockRead3(FileVar& f, void* buffer, uint16_t count);
void SBlockWrite3(FileVar& f, const void* buffer, uint16_t count);
void SSeek(FileVar& f, int32_t record_number);

}  // namespace renvola

#endif  // RENVOLA_SUPPORT_RETRY_FILE_H_

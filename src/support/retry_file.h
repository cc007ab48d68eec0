// Retrying file operations for files that several nodes share: each repeats
// its primitive while the file retry step asks for another attempt.
#ifndef RENVOLA_SUPPORT_RETRY_FILE_H_
#define RENVOLA_SUPPORT_RETRY_FILE_H_

#include <cstdint>
#include <string_view>

#include "support/status.h"

namespace renvola {

void SBlockRead3(FileVar& f, void* buffer, uint16_t count);
void SBlockWrite3(FileVar& f, const void* buffer, uint16_t count);
void SSeek(FileVar& f, int32_t record_number);
// OpenFile (the shared CheckedOpenMode, upper-cased name) that waits while
// a lock over the whole file held by another program holds the open up
// (33): retried through the file retry step, with its pauses and window.
// A real refusal is not retried. Either way a failure leaves one ERROR.LOG
// entry: the step's give-up entry, or "(OpenFile) - NAME".
void SOpenFile(FileVar& f, uint16_t record_size, std::string_view name);

}  // namespace renvola

#endif  // RENVOLA_SUPPORT_RETRY_FILE_H_

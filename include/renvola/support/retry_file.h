// Retrying file operations for files that several nodes share: each repeats
// its primitive while the file retry step asks for another attempt.
#ifndef RENVOLA_SUPPORT_RETRY_FILE_H_
#define RENVOLA_SUPPORT_RETRY_FILE_H_

#include <cstdint>
#include <string_view>

#include <renvola/support/status.h>

#pragma GCC visibility push(default)

namespace renvola {

// Called once after every attempt of a retrying operation below; true when
// the operation must stop (success or given up), false when it must
// attempt again. The retry policy, a layer above this one, sets it at its
// start-up (InitRetryPolicy sets FileRetryStep, with its pauses, window
// and give-up entry).
using FileRetryStepProc = bool (*)(bool failed, std::string_view file_name,
                                   std::string_view operation);
// Replaces the step; nullptr: every attempt is the last.
void SetFileRetryStep(FileRetryStepProc step);

// BlockRead, BlockWrite and Seek repeated while the file retry step asks
// for another attempt; a failure that ends the retries sets IoStatus and
// IoOK and leaves one entry, "(SBlockRead3) - NAME" and so on.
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

#pragma GCC visibility pop

#endif  // RENVOLA_SUPPORT_RETRY_FILE_H_

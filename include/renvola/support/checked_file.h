// Checked file operations.
//
// Each performs one runtime file primitive, takes its error code into
// IoStatus (clearing the pending error), sets IoOK, and on failure writes
// one error-log entry naming the operation and the file. Names are cut to
// 79 characters on entry. Nothing here stops the program.
#ifndef RENVOLA_SUPPORT_CHECKED_FILE_H_
#define RENVOLA_SUPPORT_CHECKED_FILE_H_

#include <cstdint>
#include <string_view>

#include <renvola/platform/dos_types.h>
#include <renvola/support/status.h>

#pragma GCC visibility push(default)

namespace renvola {

// Opens the existing file (upper-cased name) under CheckedOpenMode.
void OpenFile(FileVar& f, uint16_t record_size, std::string_view name);
// Creates the file (upper-cased name) or empties an existing one.
void CreateFile(FileVar& f, uint16_t record_size, std::string_view name);
// kind 0 or 1: binary close; 2: text close (f is the TextVar overload);
// other kinds: nothing, success.
void Close(FileVar& f, uint8_t kind);
void Close(TextVar& f, uint8_t kind);
void CloseFile(FileVar& f);
// count records; fewer is error 100 (read) or 101 (write).
// REQUIRES: count * record size <= 65535; buffer holds count records.
void BlockRead3(FileVar& f, void* buffer, uint16_t count);
void BlockWrite3(FileVar& f, const void* buffer, uint16_t count);
void Seek(FileVar& f, int32_t record_number);
void Truncate(FileVar& f);
// Size in whole records; 0 when the file is not open.
void FileSize(FileVar& f, int32_t* result);
// Renames from (upper-cased) to to (unchanged); with erase_target an
// existing to is erased first.
void RenameFile(std::string_view from, std::string_view to, bool erase_target);
void RenameFile2(std::string_view from, std::string_view to);
void EraseFName(std::string_view name);

// A DOS service called directly, checked as the operations above are: the
// runtime's code of code goes into IoStatus, IoOK says whether it is 0,
// and a failure writes one entry "<operation> - <name>" (operation with
// its parentheses, "(CommitDirectory)"). Returns the code put into
// IoStatus, so a caller can branch on it. For the code that calls the DOS
// services itself: the patch job, the node allocation, the record file.
dos::DosCode CheckDos(dos::DosCode code, std::string_view operation,
                      std::string_view name);

// Utilities that report through their result only.
bool EraseIfExists(std::string_view name);
// True when name cannot be opened for exclusive read/write use for any
// reason but a missing file. Touches neither the status nor the log.
[[nodiscard]] bool FileInUse(std::string_view name);
// Directory search with mask 3Fh; 0 when found.
uint8_t ReadFileTime(std::string_view name, dos::FindData* search_record);
// 0, or IoStatus of a failed OpenFile.
int32_t WriteFileTime(std::string_view name, uint32_t packed_time);

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_SUPPORT_CHECKED_FILE_H_

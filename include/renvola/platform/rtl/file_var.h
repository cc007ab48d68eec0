// The language runtime's file variables and their primitives.
//
// A FileVar is an untyped binary file with a record size; a TextVar is a
// buffered text file written line by line. Both hold the name they were
// assigned with: its folder part (up to the last "/" or "\\") as given,
// and the name in that folder in an 80-byte field that ends with a NUL (at
// most 79 characters); a NUL in the name cuts it there.
//
// Errors follow the runtime's rule: a failing primitive leaves its code as
// the pending I/O error, which the caller takes with IOResult() (taking it
// clears it). While an error is pending, every primitive does nothing, so a
// caller that does not take it sees the first failure only. Codes: DOS codes
// (2, 3, 4, 5, 6, 12, ...), 100 short read, 101 short write, 102 not
// assigned, 103 not open, 104 not open for input, 105 not open for output,
// and 150 to 162 for device errors (DOS codes 19 to 31 raised by 131).
//
// A variable whose name is empty counts as never assigned: opening,
// erasing or renaming it gives 102. Assign is not an I/O operation; it works
// while an error is pending and puts the variable in its closed state
// (without closing a handle it may still hold: close first).
//
// Single-threaded: the pending error and OpenMode are process-wide.
#ifndef RENVOLA_PLATFORM_RTL_FILE_VAR_H_
#define RENVOLA_PLATFORM_RTL_FILE_VAR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <renvola/platform/dos_types.h>

#pragma GCC visibility push(default)

namespace renvola::rtl {

// The runtime's own I/O codes, beside the DOS ones.
// A read came short of a whole record (100).
inline constexpr dos::DosCode kDiskReadError = static_cast<dos::DosCode>(100);
// A write did not write everything (101).
inline constexpr dos::DosCode kDiskWriteError = static_cast<dos::DosCode>(101);
// The file variable has no name assigned (102).
inline constexpr dos::DosCode kFileNotAssigned = static_cast<dos::DosCode>(102);
// The file variable is not open (103).
inline constexpr dos::DosCode kFileNotOpen = static_cast<dos::DosCode>(103);
// A read from a text variable open for output (104).
inline constexpr dos::DosCode kFileNotOpenForInput =
    static_cast<dos::DosCode>(104);
// A write to a text variable open for input (105).
inline constexpr dos::DosCode kFileNotOpenForOutput =
    static_cast<dos::DosCode>(105);

}  // namespace renvola::rtl

namespace renvola {

// The file variables live in the outer namespace: the checked operations
// there share the primitives' names (Seek, Truncate, ...), and keeping
// these types out of rtl keeps argument-dependent lookup from making
// such calls ambiguous.
enum class FileState : uint16_t {
  kClosed = 0xD7B0,
  kInput = 0xD7B1,
  kOutput = 0xD7B2,
  kInOut = 0xD7B3,
};

namespace rtl {
// Bytes of a file variable's name field: 79 characters and a NUL.
inline constexpr std::size_t kNameField = 80;
// A text variable writes its buffer out once it holds this many bytes.
inline constexpr std::size_t kTextBufferSize = 128;
}  // namespace rtl

// A typed (record) file variable: Assign names it, Reset/Rewrite open it.
// name holds the assigned name's DOS part, the name in its folder; folder
// holds the folder part before it (up to its last separator), a host path
// of any length, empty for the current folder.
struct FileVar {
  dos::Handle handle = 0;                // the DOS handle while open
  FileState state = FileState::kClosed;  // closed, or how it is open
  uint16_t rec_size = 128;               // bytes per record
  char name[rtl::kNameField] = {};       // the name in its folder, NUL-ended
  std::string folder;                    // the folder part, as given
};

// A text file variable, with its output buffer.
struct TextVar {
  dos::Handle handle = 0;                // the DOS handle while open
  FileState state = FileState::kClosed;  // closed, or how it is open
  char name[rtl::kNameField] = {};       // the name in its folder, NUL-ended
  std::string folder;                    // the folder part, as given
  std::string buffer;                    // output not yet written
};

}  // namespace renvola

namespace renvola::rtl {

using renvola::FileState;
using renvola::FileVar;
using renvola::TextVar;

// The mode byte with which Reset opens an existing binary file: access in
// bits 0-2, sharing in bits 4-6. Initially 2 (read/write, compatibility).
extern uint8_t OpenMode;

// Takes the pending I/O error: returns it and clears it.
dos::DosCode IOResult();
// The pending error without taking it.
dos::DosCode PendingIoError();
// Sets the pending error, replacing one that is pending (0 does nothing).
// Lets a caller that took an error to do other I/O hand it back.
void SetIoError(dos::DosCode code);

// Binds f to name (cut at a NUL; the name in its folder after 79
// characters); f is closed.
void Assign(FileVar& f, std::string_view name);
void Assign(TextVar& f, std::string_view name);

// Opens the existing file under OpenMode with the given record size; an
// open f is closed first (a failure of that close is dropped). f is then
// open for input and output whatever access OpenMode asks; the host refuses
// the transfers that the access does not allow. Record size 0 gives 1.
void Reset(FileVar& f, uint16_t rec_size);
// Creates the file (or empties an existing one) with normal attributes,
// open read/write; an open f is closed first.
void Rewrite(FileVar& f, uint16_t rec_size);
// Closes f; 103 when it is not open. f is closed afterwards even when the
// host reports a failure.
void Close(FileVar& f);
// Reads count records. With result non-null, *result receives the number of
// whole records read and a short read is no error; with result null a short
// read is error 100. The bytes read are in buffer in either case, and the
// position has moved past them (also past a partial last record).
// *result is 0 when nothing could be attempted. REQUIRES: buffer holds
// count * rec_size bytes.
void BlockRead(FileVar& f, void* buffer, uint16_t count, uint16_t* result);
// Writes count records; short write: as BlockRead, with error 101.
void BlockWrite(FileVar& f, const void* buffer, uint16_t count,
                uint16_t* result);
// Moves to record rec (byte offset rec * rec_size). An offset below 0 or
// beyond 2^31 - 1 gives 1 and leaves the position alone.
void Seek(FileVar& f, int32_t rec);
// Cuts the file at the current position.
void Truncate(FileVar& f);
// Size in whole records; 0 (and error 103) when f is not open, 0 while an
// error is pending. The position is kept.
int32_t FileSize(FileVar& f);
// Current position in whole records; 0 as FileSize.
int32_t FilePos(FileVar& f);
// Erases the file named by f. REQUIRES: f is closed (the host, unlike DOS,
// would let an open file be erased).
void Erase(FileVar& f);
// Renames the file named by f to new_name; f then names new_name. An
// existing destination is not replaced (error 5).
void Rename(FileVar& f, std::string_view new_name);
// Packed date and time of the open file f (0 on failure).
void GetFTime(FileVar& f, uint32_t* packed);
void SetFTime(FileVar& f, uint32_t packed);
// Flushes the open file f to stable storage.
void Commit(FileVar& f);

// Text files. Rewrite creates or empties; Append opens an existing file
// (read/write, compatibility sharing) for writing at its end, cutting it at
// the first end-of-file mark (1Ah) found in its last 128 bytes. An open f
// is closed first (its buffer written out). Write and WriteLn buffer
// (WriteLn adds CR LF) and write out once kTextBufferSize bytes are held;
// Flush and Close write the buffer out. A short write is error 101, a
// failing one its DOS code; the unwritten text is dropped either way, and
// the pending error makes further writes no-ops. Close releases the handle
// even after a failed write-out. Writing to a closed f gives 103.
void Rewrite(TextVar& f);
void Append(TextVar& f);
void Write(TextVar& f, std::string_view text);
void WriteLn(TextVar& f, std::string_view text);
void Flush(TextVar& f);
void Close(TextVar& f);

// The runtime's code for a DOS error: device errors 19-31 become 150-162,
// other codes are kept.
dos::DosCode RuntimeCode(dos::DosCode dos_error);

}  // namespace renvola::rtl

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_RTL_FILE_VAR_H_

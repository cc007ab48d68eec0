// Buffered file stream over a DOS handle.
//
// The creator chooses the buffer size. The stream keeps a status, 0 while
// all is well, that records its first failure (with the DOS or runtime code
// in ErrorInfo()); after a failure reads yield zero bytes (the destination
// is zero-filled), writes and seeks are ignored, and Position() and Size()
// report -1.
//
// One buffer serves reading and writing. Reading fills it from the file;
// writing collects bytes in it until it is full or the stream flushes,
// seeks away or turns to reading. Small reads and writes that stay inside
// the buffer are inline and touch neither the file nor the seam. Even so a
// byte-at-a-time copy costs a few nanoseconds a byte (the position lives in
// memory and every byte stored may alias it); a scan that must keep up
// with a plain file copy looks at the buffer through PeekRead and moves
// runs of bytes at once.
//
// Not thread-safe. The stream owns its handle and its buffer.
#ifndef RENVOLA_PLATFORM_RTL_STREAM_H_
#define RENVOLA_PLATFORM_RTL_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/dos/dos.h"

namespace renvola::rtl {

// Mode words: the high byte is the DOS function, the low byte its mode
// (the open mode byte for 3Dh, the attributes for 3Ch).
inline constexpr uint16_t kStreamCreate = 0x3C00;
// A new file only (function 5Bh): 80 when the name exists, whatever it is.
inline constexpr uint16_t kStreamCreateNew = 0x5B00;
inline constexpr uint16_t kStreamOpenRead = 0x3D00;
inline constexpr uint16_t kStreamOpenWrite = 0x3D01;
inline constexpr uint16_t kStreamOpenReadWrite = 0x3D02;

// Status values.
inline constexpr int kStreamOk = 0;
inline constexpr int kStreamError = -1;       // seek, size, commit, close
inline constexpr int kStreamInitError = -2;   // open or create failed
inline constexpr int kStreamReadError = -3;   // failed or short read
inline constexpr int kStreamWriteError = -4;  // failed or short write

class BufferedStream {
 public:
  // Opens (3Dxxh: the low byte is the DOS open mode) or creates (3C00h,
  // 5B00h) the file. Returns nullptr only when there is no memory for the
  // stream or its buffer (the buffer comes from GetMem, so the heap's limit and
  // its error handler apply); a failed open yields a stream whose Status() is
  // kStreamInitError with the DOS code in ErrorInfo(). Another function in
  // the high byte is an init error with code 1. REQUIRES: buffer_size > 0.
  [[nodiscard]] static std::unique_ptr<BufferedStream> Create(
      std::string_view name, uint16_t mode_word, uint32_t buffer_size);
  // Dispose: flushes what is buffered for writing, closes, frees.
  ~BufferedStream();
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  int Status() const { return status_; }
  // The DOS code of the first failure, or 100 (short read) / 101 (short
  // write) when the host reported none.
  dos::DosCode ErrorInfo() const { return error_info_; }
  // The DOS handle while the stream is open, for calls the stream does not
  // make itself (CopyAccess); 0 otherwise.
  dos::Handle handle() const { return open_ ? handle_ : 0; }

  // Moves to byte position (from the start). A seek into data still in the
  // read buffer, backward or forward, moves within the buffer without
  // touching the file; a seek to the current position does nothing. A
  // negative position is kStreamError with code 1.
  void Seek(int32_t position);
  // The position of the next byte to read or write; -1 after a failure.
  int32_t Position() const {
    // A failed stream keeps its buffer empty at -1 (Fail), so this needs no
    // test of the status.
    return static_cast<int32_t>(buffer_pos_ + (cur_ - buffer_));
  }
  // The file's length, counting bytes written but still buffered; the
  // position is kept. Asks the file (two seeks). -1 after a failure.
  int32_t Size();
  // Reads count bytes into buffer. Fewer bytes left in the file than count
  // is a failure (kStreamReadError, code 100): the whole destination is
  // zero-filled, as after any failure.
  void Read(void* buffer, uint32_t count) {
    // read_end_ is at or below cur_ unless bytes are there to be read.
    if (static_cast<std::ptrdiff_t>(count) <= read_end_ - cur_) {
      std::memcpy(buffer, cur_, count);
      cur_ += count;
      return;
    }
    ReadSlow(buffer, count);
  }
  // For scans that look at many bytes at a time (memchr over the buffer
  // instead of one Read per byte): the bytes buffered for reading at the
  // position, refilling the buffer when none are left. A refill ends at a
  // multiple of the buffer size, so that a scan that passes its bytes on
  // whole hands over pieces at the same offsets as the file's blocks. Returns a
  // pointer to them with their count in *available (1 to the buffer size), or
  // nullptr with *available 0 at the end of the file (no failure) or after
  // a failure. The bytes stay valid until the next operation other than
  // Skip and Position. The position does not move.
  // most, when given, caps what a refill reads (a caller that knows how
  // many bytes it still wants reads no further, and so makes no read that
  // only finds the end).
  const uint8_t* PeekRead(uint32_t* available, uint32_t most = UINT32_MAX);
  // PeekRead, but with at least want bytes (REQUIRES: want <= the buffer
  // size) unless the file ends first: when fewer are buffered, those move
  // to the buffer's start and the rest of it is filled behind them, so the
  // bytes are read from the file only once.
  const uint8_t* PeekReadAtLeast(uint32_t want, uint32_t* available);
  // The bytes buffered for reading at the position: what the next PeekRead
  // gives without a refill (0 when it would refill).
  uint32_t BufferedForReading() const {
    return read_end_ > cur_ ? static_cast<uint32_t>(read_end_ - cur_) : 0;
  }
  // Moves the position count bytes on within what PeekRead gave; no file
  // call. REQUIRES: count <= the remaining *available of the last PeekRead.
  void Skip(uint32_t count) { cur_ += count; }
  // Writes count bytes over the buffered bytes at at, which the last
  // PeekRead or PeekReadAtLeast gave, in the buffer only (the file is not
  // changed): for a copy that passes the buffer on with some bytes
  // replaced. A read of them again, before the next refill, gives the new
  // bytes. REQUIRES: [at, at + count) lies within what that call gave.
  void ChangeBuffered(const uint8_t* at, const uint8_t* bytes, uint32_t count);
  // Writes count bytes at the position. A short write to the file is
  // kStreamWriteError with code 101.
  // A write of a buffer's size or more when nothing is buffered goes to
  // the file straight from buffer.
  void Write(const void* buffer, uint32_t count) {
    // write_end_ is at or below cur_ unless the stream is writing.
    if (static_cast<std::ptrdiff_t>(count) < write_end_ - cur_) {
      std::memcpy(cur_, buffer, count);
      cur_ += count;
      return;
    }
    WriteSlow(buffer, count);
  }
  // Write, but the bytes go to the file at once, straight from buffer,
  // after what was buffered: no byte is copied into the stream's buffer.
  void WriteThrough(const void* buffer, uint32_t count);
  // Writes out what is buffered.
  void Flush();
  // Flushes, then writes the file to stable storage.
  void Commit();
  // Writes out what is buffered, then sets the file's packed date and time
  // (time in the low 16 bits), which a later Commit makes durable with the
  // data. Returns 0 or the DOS code; a failure here does not change the
  // stream's status. Writes after it would change the time again.
  [[nodiscard]] dos::DosCode SetFileTime(uint32_t packed);
  // The same with the modification time exactly as the host keeps it
  // (dos::DosServices::SetExactFileTime).
  [[nodiscard]] dos::DosCode SetExactFileTime(const dos::ExactTime& time);
  // Flushes and closes; the stream is then closed (status unchanged when the
  // close succeeded; later reads and writes fail with code 6). Returns the
  // status after closing.
  int Close();

 private:
  BufferedStream() = default;
  void Fail(int status, dos::DosCode info);
  // The buffer, empty, holds the file from pos on, for reading (valid bytes
  // already in it) or for writing.
  void StartReading(int64_t pos, uint32_t valid);
  void StartWriting(int64_t pos);
  [[nodiscard]] bool FlushWrites();
  // Before a time is set: 0 once what is buffered is written, else the
  // code that stands in the way.
  [[nodiscard]] dos::DosCode FlushForTime();
  void ReadSlow(void* buffer, uint32_t count);
  void WriteSlow(const void* buffer, uint32_t count);
  // Moves the handle to position (when it is not there); false after a
  // failure, which is recorded with status.
  [[nodiscard]] bool PlaceHandle(int64_t position, int status);
  // Reads up to count bytes at the handle; false on a DOS error.
  [[nodiscard]] bool ReadFile(uint8_t* into, uint32_t count, uint32_t* got);
  // Writes count bytes at the handle; false on a DOS error or a short write.
  [[nodiscard]] bool WriteFile(const uint8_t* from, uint32_t count);
  int64_t LogicalPosition() const { return buffer_pos_ + (cur_ - buffer_); }

  // The fast paths' pointers come first, next to each other.
  //
  // Reading: the buffer holds the file's bytes [buffer_pos_, buffer_pos_ +
  // (read_end_ - buffer_)), cur_ points at the stream position among them,
  // write_end_ == buffer_ and the handle sits after the valid bytes.
  // Writing (dirty_): [buffer_, cur_) are bytes for the file at buffer_pos_
  // on, read_end_ == buffer_, write_end_ is the buffer's end.
  uint8_t* cur_ = nullptr;
  uint8_t* read_end_ = nullptr;
  uint8_t* write_end_ = nullptr;
  uint8_t* buffer_ = nullptr;  // from GetMem, capacity_ bytes
  uint32_t capacity_ = 0;
  int64_t buffer_pos_ = 0;
  int64_t file_pos_ = 0;  // where the handle is
  bool dirty_ = false;
  bool open_ = false;
  dos::Handle handle_ = 0;
  int status_ = kStreamOk;
  dos::DosCode error_info_ = dos::kOk;
};

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_STREAM_H_

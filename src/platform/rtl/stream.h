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
// the buffer are inline and touch neither the file nor the seam, which is
// what a byte-at-a-time scan over a large file needs.
//
// Not thread-safe. The stream owns its handle and its buffer.
#ifndef RENVOLA_PLATFORM_RTL_STREAM_H_
#define RENVOLA_PLATFORM_RTL_STREAM_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/dos/dos.h"

namespace renvola::rtl {

// Mode words: the high byte is the DOS function, the low byte its mode
// (the open mode byte for 3Dh, the attributes for 3Ch).
inline constexpr uint16_t kStreamCreate = 0x3C00;
inline constexpr uint16_t kStreamOpenRead = 0x3D00;
inline constexpr uint16_t kStreamOpenWrite = 0x3D01;
inline constexpr uint16_t kStreamOpenReadWrite = 0x3D02;

// Status values.
inline constexpr int kStreamOk = 0;
inline constexpr int kStreamError = -1;      // seek, size, commit, close
inline constexpr int kStreamInitError = -2;  // open or create failed
inline constexpr int kStreamReadError = -3;  // failed or short read
inline constexpr int kStreamWriteError = -4; // failed or short write

class BufferedStream {
 public:
  // Opens (3Dxxh: the low byte is the DOS open mode) or creates (3C00h) the
  // file. Returns nullptr only when there is no memory for the stream or its
  // buffer (the buffer comes from GetMem, so the heap's limit and its error
  // handler apply); a failed open yields a stream whose Status() is
  // kStreamInitError with the DOS code in ErrorInfo(). Another function in
  // the high byte is an init error with code 1. REQUIRES: buffer_size > 0.
  static std::unique_ptr<BufferedStream> Create(std::string_view name,
                                                uint16_t mode_word,
                                                uint32_t buffer_size);
  // Dispose: flushes what is buffered for writing, closes, frees.
  ~BufferedStream();
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  int Status() const { return status_; }
  // The DOS code of the first failure, or 100 (short read) / 101 (short
  // write) when the host reported none.
  uint16_t ErrorInfo() const { return error_info_; }

  // Moves to byte position (from the start). A seek into data still in the
  // read buffer, backward or forward, moves within the buffer without
  // touching the file; a seek to the current position does nothing. A
  // negative position is kStreamError with code 1.
  void Seek(int32_t position);
  // The position of the next byte to read or write; -1 after a failure.
  int32_t Position() const {
    return status_ != kStreamOk ? -1
                                : static_cast<int32_t>(buffer_pos_ + cur_);
  }
  // The file's length, counting bytes written but still buffered; the
  // position is kept. Asks the file (two seeks). -1 after a failure.
  int32_t Size();
  // Reads count bytes into buffer. Fewer bytes left in the file than count
  // is a failure (kStreamReadError, code 100): the whole destination is
  // zero-filled, as after any failure.
  void Read(void* buffer, uint32_t count) {
    // While writing, cur_ == buf_end_, so this only serves buffered reads.
    if (count <= buf_end_ - cur_) {
      std::memcpy(buffer, buffer_ + cur_, count);
      cur_ += count;
      return;
    }
    ReadSlow(buffer, count);
  }
  // Writes count bytes at the position. A short write to the file is
  // kStreamWriteError with code 101.
  void Write(const void* buffer, uint32_t count) {
    if (dirty_ && count <= capacity_ - cur_) {
      std::memcpy(buffer_ + cur_, buffer, count);
      cur_ += count;
      buf_end_ = cur_;
      return;
    }
    WriteSlow(buffer, count);
  }
  // Writes out what is buffered.
  void Flush();
  // Flushes, then writes the file to stable storage.
  void Commit();
  // Flushes and closes; the stream is then closed (status unchanged when the
  // close succeeded; later reads and writes fail with code 6). Returns the
  // status after closing.
  int Close();

 private:
  BufferedStream() = default;
  void Fail(int status, uint16_t info);
  bool FlushWrites();
  void ReadSlow(void* buffer, uint32_t count);
  void WriteSlow(const void* buffer, uint32_t count);
  // Moves the handle to position (when it is not there); false after a
  // failure, which is recorded with status.
  bool PlaceHandle(int64_t position, int status);
  // Reads up to count bytes at the handle; false on a DOS error.
  bool ReadFile(uint8_t* into, uint32_t count, uint32_t* got);

  dos::Handle handle_ = 0;
  bool open_ = false;
  int status_ = kStreamOk;
  uint16_t error_info_ = 0;
  uint8_t* buffer_ = nullptr;  // from GetMem, capacity_ bytes
  uint32_t capacity_ = 0;
  // The buffer holds the file's bytes [buffer_pos_, buffer_pos_ + buf_end_);
  // cur_ is the offset of the stream position inside the buffer. While
  // reading, the handle sits at buffer_pos_ + buf_end_; while writing
  // (dirty_), at buffer_pos_, and cur_ == buf_end_.
  int64_t buffer_pos_ = 0;
  uint32_t buf_end_ = 0;
  uint32_t cur_ = 0;
  int64_t file_pos_ = 0;  // where the handle is
  bool dirty_ = false;    // writing: [0, buf_end_) is not yet in the file
};

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_STREAM_H_

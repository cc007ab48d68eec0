// Buffered file stream over a DOS handle.
//
// The creator chooses the buffer size. The stream keeps a status, 0 while
// all is well, that records its first failure (with the DOS or runtime code
// in ErrorInfo()); after a failure reads yield zero bytes (the destination
// is zero-filled), writes and seeks are ignored, and Position() and Size()
// report -1.
#ifndef RENVOLA_PLATFORM_RTL_STREAM_H_
#define RENVOLA_PLATFORM_RTL_STREAM_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace renvola::rtl {

// Mode words.
inline constexpr uint16_t kStreamCreate = 0x3C00;
inline constexpr uint16_t kStreamOpenRead = 0x3D00;
inline constexpr uint16_t kStreamOpenWrite = 0x3D01;
inline constexpr uint16_t kStreamOpenReadWrite = 0x3D02;

// Status values.
inline constexpr int kStreamOk = 0;
inline constexpr int kStreamError = -1;
inline constexpr int kStreamInitError = -2;
inline constexpr int kStreamReadError = -3;
inline constexpr int kStreamWriteError = -4;

class BufferedStream {
 public:
  // Opens (3Dxxh: the low byte is the DOS open mode) or creates (3C00h) the
  // file. Returns nullptr only when there is no memory for the stream or its
  // buffer; a failed open yields a stream whose Status() is
  // kStreamInitError. REQUIRES: buffer_size > 0.
  static std::unique_ptr<BufferedStream> Create(std::string_view name,
                                                uint16_t mode_word,
                                                uint32_t buffer_size);
  // Dispose: flushes what is buffered for writing, closes, frees.
  ~BufferedStream();
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  int Status() const { return status_; }
  uint16_t ErrorInfo() const { return error_info_; }

  // A backward or forward seek into data still in the read buffer moves
  // within the buffer without touching the file.
  void Seek(int32_t position);
  int32_t Position() const;
  int32_t Size();
  void Read(void* buffer, uint32_t count);
  void Write(const void* buffer, uint32_t count);
  // Writes out what is buffered.
  void Flush();
  // Flushes, then writes the file to stable storage.
  void Commit();
  // Flushes and closes; the stream is then closed (status unchanged when the
  // close succeeded). Returns the status after closing.
  int Close();

 private:
  BufferedStream() = default;
  void Fail(int status, uint16_t info);
  bool FlushWrites();

  dos::Handle handle_ = 0;
  bool open_ = false;
  int status_ = kStreamOk;
  uint16_t error_info_ = 0;
  std::vector<uint8_t> buffer_;
  // The buffer holds the file's bytes [buffer_pos_, buffer_pos_ + buf_end_);
  // cur_ is the offset of the stream position inside the buffer.
  int64_t buffer_pos_ = 0;
  uint32_t buf_end_ = 0;
  uint32_t cur_ = 0;
  bool dirty_ = false;  // buffer holds unwritten bytes [0, buf_end_)
};

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_STREAM_H_

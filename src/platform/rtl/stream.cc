#include "platform/rtl/stream.h"

#include <algorithm>
#include <new>

#include "platform/rtl/heap.h"
#include <renvola/platform/rtl/file_var.h>

namespace renvola::rtl {

std::unique_ptr<BufferedStream> BufferedStream::Create(std::string_view name,
                                                       uint16_t mode_word,
                                                       uint32_t buffer_size) {
  std::unique_ptr<BufferedStream> stream(new (std::nothrow) BufferedStream());
  if (stream == nullptr) return nullptr;
  // Memory first: a stream that cannot exist must not have touched the file.
  stream->buffer_ = static_cast<uint8_t*>(GetMem(buffer_size));
  // capacity_ is still 0 here, so the destructor run by this return passes FreeMem a null pointer
  // and size 0.
  if (stream->buffer_ == nullptr) return nullptr;
  stream->capacity_ = buffer_size;
  stream->StartReading(0, 0);

  // 0x3D02 splits into function 0x3D and mode 0x02. error starts as kInvalidFunction, so a high
  // byte that matches no branch, such as 0x41, fails without a file call.
  const uint8_t function = mode_word >> 8;
  const uint8_t mode = mode_word & 0xFF;
  dos::DosCode error = dos::kInvalidFunction;
  dos::Handle handle = 0;
  if (function == 0x3D) {
    error = dos::Dos().Open(name, mode, &handle);
  } else if (function == 0x3C) {
    error = dos::Dos().Create(name, mode, &handle);
  } else if (function == 0x5B) {
    error = dos::Dos().CreateNew(name, mode, &handle);
  }
  if (error != 0) {
    stream->Fail(kStreamInitError, error);
  } else {
    stream->handle_ = handle;
    stream->open_ = true;
  }
  return stream;
}

// Close comes first because its flush still reads from buffer_.
BufferedStream::~BufferedStream() {
  (void)Close();
  FreeMem(buffer_, capacity_);
}

// With write_end_ at buffer_, the strict test in Write cannot pass, so the next write reaches
// WriteSlow and switches the state. Callers flush first when the bytes matter, since clearing
// dirty_ forgets them.
void BufferedStream::StartReading(int64_t pos, uint32_t valid) {
  buffer_pos_ = pos;
  cur_ = buffer_;
  read_end_ = buffer_ + valid;
  write_end_ = buffer_;
  dirty_ = false;
}

// dirty_ marks the writing state, not the presence of data: cur_ == buffer_ means nothing is
// pending.
void BufferedStream::StartWriting(int64_t pos) {
  buffer_pos_ = pos;
  cur_ = buffer_;
  read_end_ = buffer_;
  write_end_ = buffer_ + capacity_;
  dirty_ = true;
}

// A later failure leaves the first status and code in place. Clearing dirty_ through StartReading
// also drops unwritten bytes, so Close does not try them again.
void BufferedStream::Fail(int status, dos::DosCode info) {
  if (status_ == kStreamOk) {
    status_ = status;
    error_info_ = info;
  }
  // Nothing buffered survives: reads fall to the slow path and yield
  // zeros, writes are ignored, and Position() reports -1.
  StartReading(-1, 0);
}

// file_pos_ mirrors the handle's offset, which lets sequential transfers run without a seek.
bool BufferedStream::PlaceHandle(int64_t position, int status) {
  if (position == file_pos_) return true;
  uint32_t at = 0;
  const dos::DosCode error = dos::Dos().Seek(
      handle_, static_cast<int32_t>(position), dos::SeekOrigin::kStart, &at);
  if (error != 0) {
    Fail(status, error);
    return false;
  }
  file_pos_ = at;
  return true;
}

// Success with *got below count means the file ended; the callers decide whether that is a
// failure.
bool BufferedStream::ReadFile(uint8_t* into, uint32_t count, uint32_t* got) {
  *got = 0;
  // A host read may stop short before the end; only nothing read is the end.
  while (*got < count) {
    uint32_t done = 0;
    const dos::DosCode error =
        dos::Dos().Read(handle_, into + *got, count - *got, &done);
    *got += done;
    file_pos_ += done;
    if (error != 0) {
      Fail(kStreamReadError, error);
      return false;
    }
    if (done == 0) break;
  }
  return true;
}

bool BufferedStream::WriteFile(const uint8_t* from, uint32_t count) {
  uint32_t total = 0;
  while (total < count) {
    uint32_t done = 0;
    const dos::DosCode error =
        dos::Dos().Write(handle_, from + total, count - total, &done);
    total += done;
    file_pos_ += done;
    // A write that takes no bytes and reports no error would loop forever, so it counts as a
    // failure with code 101.
    if (error != 0 || done == 0) {
      Fail(kStreamWriteError, error != 0 ? error : kDiskWriteError);
      return false;
    }
  }
  return true;
}

// Success leaves the stream writing, with buffer_pos_ at the stream position; callers that turn to
// reading rely on this. Ten bytes pending at 2048 leave buffer_pos_ at 2058.
bool BufferedStream::FlushWrites() {
  if (!dirty_) return true;
  const uint32_t pending = static_cast<uint32_t>(cur_ - buffer_);
  if (pending == 0) return true;
  if (!PlaceHandle(buffer_pos_, kStreamWriteError)) return false;
  if (!WriteFile(buffer_, pending)) return false;
  StartWriting(buffer_pos_ + pending);
  return true;
}

void BufferedStream::ReadSlow(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (status_ == kStreamOk && !open_) {
    Fail(kStreamReadError, dos::kInvalidHandle);
  }
  // Must precede the subtraction below: while writing, read_end_ is buffer_ and cur_ may lie
  // beyond it, so the buffered count would wrap.
  if (status_ == kStreamOk && dirty_ && FlushWrites()) {
    StartReading(buffer_pos_, 0);
  }
  if (status_ != kStreamOk) {
    std::memset(out, 0, count);
    return;
  }
  const uint32_t buffered = static_cast<uint32_t>(read_end_ - cur_);
  std::memcpy(out, cur_, buffered);
  uint32_t have = buffered;
  const uint32_t rest = count - buffered;
  // Refill from where the buffer ends; the handle must be there.
  const int64_t next = buffer_pos_ + (read_end_ - buffer_);
  if (!PlaceHandle(next, kStreamReadError)) {
    std::memset(out, 0, count);
    return;
  }
  uint32_t got = 0;
  // With a 1024-byte buffer at position 5, a read of 2000 takes 1019 buffered bytes and needs 981
  // more. That is below the capacity, so the buffer is refilled and cur_ ends 981 bytes in.
  if (rest >= capacity_) {
    // Larger than the buffer: straight into the destination.
    StartReading(next, 0);
    if (!ReadFile(out + have, rest, &got)) {
      std::memset(out, 0, count);
      return;
    }
    have += got;
    StartReading(file_pos_, 0);
  } else {
    StartReading(next, 0);
    if (!ReadFile(buffer_, capacity_, &got)) {
      std::memset(out, 0, count);
      return;
    }
    read_end_ = buffer_ + got;
    const uint32_t take = std::min(rest, got);
    std::memcpy(out + have, buffer_, take);
    cur_ += take;
    have += take;
  }
  if (have < count) {
    // The file ended first.
    Fail(kStreamReadError, kDiskReadError);
    std::memset(out, 0, count);
  }
}

const uint8_t* BufferedStream::PeekRead(uint32_t* available, uint32_t most) {
  *available = 0;
  if (read_end_ <= cur_) {
    if (status_ == kStreamOk && !open_) {
      Fail(kStreamReadError, dos::kInvalidHandle);
    }
    if (status_ == kStreamOk && dirty_ && FlushWrites()) {
      StartReading(buffer_pos_, 0);
    }
    if (status_ != kStreamOk) return nullptr;
    const int64_t next = buffer_pos_ + (read_end_ - buffer_);
    if (!PlaceHandle(next, kStreamReadError)) return nullptr;
    StartReading(next, 0);
    uint32_t got = 0;
    const uint32_t to_boundary =
        std::min(most, capacity_ - static_cast<uint32_t>(next % capacity_));
    if (to_boundary == 0) return nullptr;
    if (!ReadFile(buffer_, to_boundary, &got)) return nullptr;
    read_end_ = buffer_ + got;
    if (got == 0) return nullptr;
  }
  *available = static_cast<uint32_t>(read_end_ - cur_);
  return cur_;
}

const uint8_t* BufferedStream::PeekReadAtLeast(uint32_t want,
                                               uint32_t* available) {
  if (read_end_ - cur_ >= static_cast<std::ptrdiff_t>(want)) {
    *available = static_cast<uint32_t>(read_end_ - cur_);
    return cur_;
  }
  if (read_end_ <= cur_) {
    // None: a refill, which may stop short at a boundary or the end.
    const uint8_t* ahead = PeekRead(available);
    if (ahead == nullptr || *available >= want) return ahead;
  }
  // Some bytes, too few: they go to the front and the buffer is filled up
  // behind them from where they end (the handle is there).
  const uint32_t keep = static_cast<uint32_t>(read_end_ - cur_);
  const int64_t next = buffer_pos_ + (read_end_ - buffer_);
  std::memmove(buffer_, cur_, keep);
  // The buffer now begins at the stream position: 4 bytes kept with next at 2048 make it start at
  // 2044.
  StartReading(next - keep, keep);
  *available = keep;
  if (!PlaceHandle(next, kStreamReadError)) return nullptr;
  uint32_t got = 0;
  if (!ReadFile(buffer_ + keep, capacity_ - keep, &got)) return nullptr;
  read_end_ += got;
  *available = keep + got;
  return cur_;
}

void BufferedStream::ChangeBuffered(const uint8_t* at, const uint8_t* bytes,
                                    uint32_t count) {
  std::memcpy(buffer_ + (at - buffer_), bytes, count);
}

void BufferedStream::WriteThrough(const void* buffer, uint32_t count) {
  if (status_ == kStreamOk && !open_) {
    Fail(kStreamWriteError, dos::kInvalidHandle);
  }
  if (status_ != kStreamOk) return;
  if (!dirty_) StartWriting(LogicalPosition());
  if (cur_ != buffer_ && !FlushWrites()) return;
  if (!PlaceHandle(buffer_pos_, kStreamWriteError)) return;
  if (!WriteFile(static_cast<const uint8_t*>(buffer), count)) return;
  StartWriting(file_pos_);
}

void BufferedStream::WriteSlow(const void* buffer, uint32_t count) {
  if (status_ == kStreamOk && !open_) {
    Fail(kStreamWriteError, dos::kInvalidHandle);
  }
  if (status_ != kStreamOk) return;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (!dirty_) {
    // Turn from reading to writing: what was read ahead is dropped, and
    // writing starts at the stream position.
    StartWriting(LogicalPosition());
  }
  // Bypassing the buffer is right only while nothing is pending, or earlier bytes would reach the
  // file after these.
  if (cur_ == buffer_ && count >= capacity_) {
    if (!PlaceHandle(buffer_pos_, kStreamWriteError)) return;
    if (!WriteFile(in, count)) return;
    StartWriting(file_pos_);
    return;
  }
  // Write tests with a strict less-than, so an exact fit arrives here. The full buffer then waits
  // for the next write or flush.
  if (count <= static_cast<uint32_t>(write_end_ - cur_)) {
    std::memcpy(cur_, in, count);
    cur_ += count;
    return;
  }
  if (!FlushWrites()) return;
  if (count < capacity_) {
    std::memcpy(cur_, in, count);
    cur_ += count;
    return;
  }
  // Larger than the buffer: straight to the file.
  if (!PlaceHandle(buffer_pos_, kStreamWriteError)) return;
  if (!WriteFile(in, count)) return;
  StartWriting(file_pos_);
}

void BufferedStream::Seek(int32_t position) {
  if (status_ != kStreamOk) return;
  if (position < 0) {
    Fail(kStreamError, dos::kInvalidFunction);
    return;
  }
  if (position == LogicalPosition()) return;
  // The end of the valid bytes is included: cur_ then equals read_end_ and the next read refills
  // from there. A writing buffer is excluded, because moving cur_ back would lose pending bytes.
  if (!dirty_ && position >= buffer_pos_ &&
      position <= buffer_pos_ + (read_end_ - buffer_)) {
    cur_ = buffer_ + (position - buffer_pos_);
    return;
  }
  if (!open_) {
    Fail(kStreamError, dos::kInvalidHandle);
    return;
  }
  if (!FlushWrites()) return;
  // The seek itself is done now, so a refused position shows here and not
  // at the next transfer.
  StartReading(position, 0);
  (void)PlaceHandle(position, kStreamError);
}

int32_t BufferedStream::Size() {
  if (status_ != kStreamOk) return -1;
  if (!open_) {
    Fail(kStreamError, dos::kInvalidHandle);
    return -1;
  }
  // The length the handle's file has now, without moving the handle; a
  // file beyond 4 GB has no DOS size, as a seek to its end would say.
  dos::EntryInfo info;
  dos::DosCode error = dos::Dos().InspectOpen(handle_, &info);
  if (error == 0 && info.size > UINT32_MAX) error = dos::kInvalidFunction;
  if (error != 0) {
    Fail(kStreamError, error);
    return -1;
  }
  const uint32_t end = static_cast<uint32_t>(info.size);
  int64_t size = end;
  // A new file with 100 buffered bytes has length 0 but reports 100. Overwriting inside a longer
  // file keeps that file's length, hence the maximum.
  if (dirty_) size = std::max(size, LogicalPosition());
  return static_cast<int32_t>(size);
}

void BufferedStream::Flush() {
  if (status_ != kStreamOk || !open_) return;
  (void)FlushWrites();
}

void BufferedStream::Commit() {
  if (status_ != kStreamOk || !open_) return;
  if (!FlushWrites()) return;
  const dos::DosCode error = dos::Dos().Commit(handle_);
  if (error != 0) Fail(kStreamWriteError, error);
}

dos::DosCode BufferedStream::SetFileTime(uint32_t packed) {
  if (dos::DosCode e = FlushForTime()) return e;
  return dos::Dos().SetFileTime(handle_, packed);
}

dos::DosCode BufferedStream::SetExactFileTime(const dos::ExactTime& time) {
  if (dos::DosCode e = FlushForTime()) return e;
  return dos::Dos().SetExactFileTime(handle_, time);
}

dos::DosCode BufferedStream::FlushForTime() {
  // A failed stream answers with its recorded code; one closed without a failure has none and gets
  // kInvalidHandle.
  if (status_ != kStreamOk || !open_) {
    return error_info_ != 0 ? error_info_ : dos::kInvalidHandle;
  }
  if (!FlushWrites()) return error_info_;
  return dos::kOk;
}

int BufferedStream::Close() {
  if (!open_) return status_;
  if (status_ == kStreamOk) (void)FlushWrites();
  // Cleared before the DOS call, so a second Close, such as the destructor's, does not close the
  // handle again even when this one fails.
  open_ = false;
  const dos::DosCode error = dos::Dos().Close(handle_);
  if (error != 0) {
    Fail(kStreamError, error);
  } else {
    // Drops what was read ahead, so later reads reach the open_ test in ReadSlow, while Position()
    // keeps its value.
    StartReading(LogicalPosition(), 0);
  }
  return status_;
}

}  // namespace renvola::rtl

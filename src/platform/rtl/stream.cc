#include "platform/rtl/stream.h"

#include <algorithm>
#include <new>

#include "platform/rtl/file_var.h"
#include "platform/rtl/heap.h"

namespace renvola::rtl {

std::unique_ptr<BufferedStream> BufferedStream::Create(std::string_view name,
                                                       uint16_t mode_word,
                                                       uint32_t buffer_size) {
  std::unique_ptr<BufferedStream> stream(new (std::nothrow) BufferedStream());
  if (stream == nullptr) return nullptr;
  // Memory first: a stream that cannot exist must not have touched the file.
  stream->buffer_ = static_cast<uint8_t*>(GetMem(buffer_size));
  if (stream->buffer_ == nullptr) return nullptr;
  stream->capacity_ = buffer_size;

  const uint8_t function = mode_word >> 8;
  const uint8_t mode = mode_word & 0xFF;
  uint16_t error = dos::kInvalidFunction;
  dos::Handle handle = 0;
  if (function == 0x3D) {
    error = dos::Dos().Open(name, mode, &handle);
  } else if (function == 0x3C) {
    error = dos::Dos().Create(name, mode, &handle);
  }
  if (error != 0) {
    stream->Fail(kStreamInitError, error);
  } else {
    stream->handle_ = handle;
    stream->open_ = true;
  }
  return stream;
}

BufferedStream::~BufferedStream() {
  (void)Close();
  FreeMem(buffer_, capacity_);
}

void BufferedStream::Fail(int status, uint16_t info) {
  if (status_ == kStreamOk) {
    status_ = status;
    error_info_ = info;
  }
  // Nothing buffered survives: reads fall to the slow path and yield
  // zeros, writes are ignored.
  buf_end_ = cur_ = 0;
  dirty_ = false;
}

bool BufferedStream::PlaceHandle(int64_t position, int status) {
  if (position == file_pos_) return true;
  uint32_t at = 0;
  const uint16_t error = dos::Dos().Seek(
      handle_, static_cast<int32_t>(position), dos::SeekOrigin::kStart, &at);
  if (error != 0) {
    Fail(status, error);
    return false;
  }
  file_pos_ = at;
  return true;
}

bool BufferedStream::ReadFile(uint8_t* into, uint32_t count, uint32_t* got) {
  *got = 0;
  // A host read may stop short before the end; only nothing read is the end.
  while (*got < count) {
    uint32_t done = 0;
    const uint16_t error =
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

bool BufferedStream::FlushWrites() {
  if (!dirty_ || buf_end_ == 0) return true;
  if (!PlaceHandle(buffer_pos_, kStreamWriteError)) return false;
  uint32_t total = 0;
  while (total < buf_end_) {
    uint32_t done = 0;
    const uint16_t error =
        dos::Dos().Write(handle_, buffer_ + total, buf_end_ - total, &done);
    total += done;
    file_pos_ += done;
    if (error != 0) {
      Fail(kStreamWriteError, error);
      return false;
    }
    if (done == 0) {
      Fail(kStreamWriteError, kDiskWriteError);
      return false;
    }
  }
  buffer_pos_ = file_pos_;
  buf_end_ = cur_ = 0;
  return true;
}

void BufferedStream::ReadSlow(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (status_ == kStreamOk && !open_) Fail(kStreamReadError, dos::kInvalidHandle);
  if (status_ == kStreamOk && dirty_) {
    if (FlushWrites()) dirty_ = false;
  }
  if (status_ != kStreamOk) {
    std::memset(out, 0, count);
    return;
  }
  const uint32_t buffered = buf_end_ - cur_;
  std::memcpy(out, buffer_ + cur_, buffered);
  uint32_t have = buffered;
  uint32_t rest = count - buffered;
  // Refill from where the buffer ends; the handle must be there.
  const int64_t next = buffer_pos_ + buf_end_;
  if (!PlaceHandle(next, kStreamReadError)) {
    std::memset(out, 0, count);
    return;
  }
  uint32_t got = 0;
  if (rest >= capacity_) {
    // Larger than the buffer: straight into the destination.
    if (!ReadFile(out + have, rest, &got)) {
      std::memset(out, 0, count);
      return;
    }
    have += got;
    buffer_pos_ = file_pos_;
    buf_end_ = cur_ = 0;
  } else {
    buffer_pos_ = next;
    buf_end_ = cur_ = 0;
    if (!ReadFile(buffer_, capacity_, &got)) {
      std::memset(out, 0, count);
      return;
    }
    buf_end_ = got;
    const uint32_t take = std::min(rest, got);
    std::memcpy(out + have, buffer_, take);
    cur_ = take;
    have += take;
  }
  if (have < count) {
    // The file ended first.
    Fail(kStreamReadError, kDiskReadError);
    std::memset(out, 0, count);
  }
}

void BufferedStream::WriteSlow(const void* buffer, uint32_t count) {
  if (status_ == kStreamOk && !open_) Fail(kStreamWriteError, dos::kInvalidHandle);
  if (status_ != kStreamOk) return;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (!dirty_) {
    // Turn from reading to writing: what was read ahead is dropped, and
    // writing starts at the stream position.
    buffer_pos_ += cur_;
    buf_end_ = cur_ = 0;
    dirty_ = true;
  }
  if (count <= capacity_ - cur_) {
    std::memcpy(buffer_ + cur_, in, count);
    cur_ += count;
    buf_end_ = cur_;
    return;
  }
  if (!FlushWrites()) return;
  if (count < capacity_) {
    std::memcpy(buffer_, in, count);
    cur_ = buf_end_ = count;
    return;
  }
  // Larger than the buffer: straight to the file.
  if (!PlaceHandle(buffer_pos_, kStreamWriteError)) return;
  uint32_t total = 0;
  while (total < count) {
    uint32_t done = 0;
    const uint16_t error =
        dos::Dos().Write(handle_, in + total, count - total, &done);
    total += done;
    file_pos_ += done;
    if (error != 0) {
      Fail(kStreamWriteError, error);
      return;
    }
    if (done == 0) {
      Fail(kStreamWriteError, kDiskWriteError);
      return;
    }
  }
  buffer_pos_ = file_pos_;
}

void BufferedStream::Seek(int32_t position) {
  if (status_ != kStreamOk) return;
  if (position < 0) {
    Fail(kStreamError, dos::kInvalidFunction);
    return;
  }
  if (position == buffer_pos_ + cur_) return;
  if (!dirty_ && position >= buffer_pos_ && position <= buffer_pos_ + buf_end_) {
    cur_ = static_cast<uint32_t>(position - buffer_pos_);
    return;
  }
  if (!open_) {
    Fail(kStreamError, dos::kInvalidHandle);
    return;
  }
  if (dirty_ && !FlushWrites()) return;
  // The seek itself is done now, so a refused position shows here and not
  // at the next transfer.
  buffer_pos_ = position;
  buf_end_ = cur_ = 0;
  PlaceHandle(position, kStreamError);
}

int32_t BufferedStream::Size() {
  if (status_ != kStreamOk) return -1;
  if (!open_) {
    Fail(kStreamError, dos::kInvalidHandle);
    return -1;
  }
  uint32_t end = 0;
  uint16_t error = dos::Dos().Seek(handle_, 0, dos::SeekOrigin::kEnd, &end);
  if (error != 0) {
    Fail(kStreamError, error);
    return -1;
  }
  // Put the handle back where the buffer expects it.
  uint32_t at = 0;
  error = dos::Dos().Seek(handle_, static_cast<int32_t>(file_pos_),
                          dos::SeekOrigin::kStart, &at);
  if (error != 0) {
    Fail(kStreamError, error);
    return -1;
  }
  int64_t size = end;
  if (dirty_) size = std::max<int64_t>(size, buffer_pos_ + buf_end_);
  return static_cast<int32_t>(size);
}

void BufferedStream::Flush() {
  if (status_ != kStreamOk || !open_) return;
  (void)FlushWrites();
}

void BufferedStream::Commit() {
  if (status_ != kStreamOk || !open_) return;
  if (!FlushWrites()) return;
  const uint16_t error = dos::Dos().Commit(handle_);
  if (error != 0) Fail(kStreamWriteError, error);
}

int BufferedStream::Close() {
  if (!open_) return status_;
  if (status_ == kStreamOk) (void)FlushWrites();
  open_ = false;
  const uint16_t error = dos::Dos().Close(handle_);
  if (error != 0) Fail(kStreamError, error);
  buffer_pos_ += cur_;
  buf_end_ = cur_ = 0;
  dirty_ = false;
  return status_;
}

}  // namespace renvola::rtl

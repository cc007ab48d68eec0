// The text file variable's primitives: output only, buffered.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "platform/rtl/io_state.h"
#include <renvola/platform/rtl/file_var.h>

namespace renvola::rtl {
namespace {

using internal::Blocked;
using internal::Fail;
using internal::IsOpen;
using internal::NameOf;

constexpr uint8_t kEndOfFileMark = 0x1A;
// How far back from the end Append looks for an end-of-file mark.
constexpr uint32_t kMarkWindow = 128;

// Writes out and empties the buffer. A short write is 101, a failing one its
// DOS code; either way the buffer is dropped, and the pending error makes
// the rest of the caller's output a no-op.
void WriteBuffer(TextVar& f) {
  const std::string& out = f.buffer;
  const std::size_t size = out.size();
  std::size_t total = 0;
  dos::DosCode error = dos::kOk;
  while (total < size) {
    uint32_t done = 0;
    error = dos::Dos().Write(f.handle, out.data() + total,
                             static_cast<uint32_t>(size - total), &done);
    total += done;
    if (error != 0 || done == 0) break;
  }
  f.buffer.clear();
  if (error != 0) {
    Fail(error);
  } else if (total < size) {
    Fail(kDiskWriteError);
  }
}

// Closes an open variable before it is opened again; what it still buffers
// is written first. Errors are dropped: the new open reports its own.
void CloseQuietly(TextVar& f) {
  if (!IsOpen(f.state)) return;
  if (f.state == FileState::kOutput) {
    WriteBuffer(f);
    // The quiet close must not leave its error pending for the open.
    (void)IOResult();
  }
  (void)dos::Dos().Close(f.handle);
  f.state = FileState::kClosed;
  f.buffer.clear();
}

bool ReadyToOpen(TextVar& f) {
  if (Blocked()) return false;
  if (internal::FullName(f).empty()) {
    Fail(kFileNotAssigned);
    return false;
  }
  CloseQuietly(f);
  return true;
}

// Places the position of a freshly opened file for appending: at the end,
// or at the first end-of-file mark in the last kMarkWindow bytes, where the
// file is cut. 0 or a DOS code.
dos::DosCode PlaceForAppend(dos::Handle handle) {
  dos::DosServices& d = dos::Dos();
  uint32_t size = 0;
  if (dos::DosCode e = d.Seek(handle, 0, dos::SeekOrigin::kEnd, &size))
    return e;
  if (size == 0) return dos::kOk;
  const uint32_t start = size > kMarkWindow ? size - kMarkWindow : 0;
  uint32_t position = 0;
  if (dos::DosCode e = d.Seek(handle, static_cast<int32_t>(start),
                              dos::SeekOrigin::kStart, &position)) {
    return e;
  }
  uint8_t tail[kMarkWindow];
  const uint32_t want = size - start;
  uint32_t got = 0;
  while (got < want) {
    uint32_t done = 0;
    if (dos::DosCode e = d.Read(handle, tail + got, want - got, &done))
      return e;
    if (done == 0) break;
    got += done;
  }
  const uint8_t* mark = std::find(tail, tail + got, kEndOfFileMark);
  if (mark == tail + got) {
    // No mark: the read left the position at the end.
    return got == want ? dos::kOk
                       : d.Seek(handle, 0, dos::SeekOrigin::kEnd, &position);
  }
  const uint32_t cut = start + static_cast<uint32_t>(mark - tail);
  if (dos::DosCode e = d.Seek(handle, static_cast<int32_t>(cut),
                              dos::SeekOrigin::kStart, &position)) {
    return e;
  }
  return d.Truncate(handle);
}

}  // namespace

void Assign(TextVar& f, std::string_view name) {
  internal::StoreFullName(f, name);
  f.handle = 0;
  f.state = FileState::kClosed;
  f.buffer.clear();
}

void Rewrite(TextVar& f) {
  if (!ReadyToOpen(f)) return;
  dos::Handle handle = 0;
  const dos::DosCode error =
      dos::Dos().Create(internal::FullName(f), 0, &handle);
  if (error != 0) {
    Fail(error);
    return;
  }
  f.handle = handle;
  f.state = FileState::kOutput;
}

void Append(TextVar& f) {
  if (!ReadyToOpen(f)) return;
  dos::Handle handle = 0;
  // Read access too: the tail is searched for the end-of-file mark.
  dos::DosCode error =
      dos::Dos().Open(internal::FullName(f),
                      dos::kAccessReadWrite | dos::kShareCompat, &handle);
  if (error != 0) {
    Fail(error);
    return;
  }
  error = PlaceForAppend(handle);
  if (error != 0) {
    (void)dos::Dos().Close(handle);
    Fail(error);
    return;
  }
  f.handle = handle;
  f.state = FileState::kOutput;
}

void Write(TextVar& f, std::string_view text) {
  if (Blocked()) return;
  if (f.state != FileState::kOutput) {
    Fail(IsOpen(f.state) ? kFileNotOpenForOutput : kFileNotOpen);
    return;
  }
  f.buffer.append(text.data(), text.size());
  if (f.buffer.size() >= kTextBufferSize) WriteBuffer(f);
}

void WriteLn(TextVar& f, std::string_view text) {
  if (Blocked()) return;
  if (f.state != FileState::kOutput) {
    Fail(IsOpen(f.state) ? kFileNotOpenForOutput : kFileNotOpen);
    return;
  }
  f.buffer.append(text.data(), text.size());
  f.buffer.append("\r\n");
  if (f.buffer.size() >= kTextBufferSize) WriteBuffer(f);
}

void Flush(TextVar& f) {
  if (Blocked()) return;
  if (!IsOpen(f.state)) {
    Fail(kFileNotOpen);
    return;
  }
  if (f.state == FileState::kOutput) WriteBuffer(f);
}

void Close(TextVar& f) {
  if (Blocked()) return;
  if (!IsOpen(f.state)) {
    Fail(kFileNotOpen);
    return;
  }
  if (f.state == FileState::kOutput) WriteBuffer(f);
  // The handle is released even after a failed write-out, so a full disk
  // does not leak it; the write's error stays the one reported.
  const dos::DosCode error = dos::Dos().Close(f.handle);
  f.state = FileState::kClosed;
  if (!Blocked()) Fail(error);
}

}  // namespace renvola::rtl

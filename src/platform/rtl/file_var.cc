#include <renvola/platform/rtl/file_var.h>

#include <cstdint>
#include <limits>

#include "platform/dos/dos.h"
#include "platform/rtl/io_state.h"

namespace renvola::rtl {

uint8_t OpenMode = 2;

namespace {

dos::DosCode pending_io_error = dos::kOk;

using internal::Blocked;
using internal::Fail;
using internal::IsOpen;
using internal::NameOf;

// Common entry check of the primitives that need an open variable.
bool Usable(const FileVar& f) {
  if (Blocked()) return false;
  if (!IsOpen(f.state)) {
    Fail(kFileNotOpen);
    return false;
  }
  return true;
}

// Entry check of Reset and Rewrite: an empty name means the variable was
// never assigned. An open variable is closed first (its close error, if
// any, is dropped: the handle is gone either way).
bool ReadyToOpen(FileVar& f, uint16_t rec_size) {
  if (Blocked()) return false;
  if (internal::FullName(f).empty()) {
    Fail(kFileNotAssigned);
    return false;
  }
  if (IsOpen(f.state)) {
    (void)dos::Dos().Close(f.handle);
    f.state = FileState::kClosed;
  }
  if (rec_size == 0) {
    Fail(dos::kInvalidFunction);
    return false;
  }
  return true;
}

// Moves to byte offset from the start. Offsets that the seam cannot
// express (negative, or beyond 2 GiB) are refused with 1.
bool SeekBytes(const FileVar& f, int64_t offset) {
  if (offset < 0 || offset > std::numeric_limits<int32_t>::max()) {
    Fail(dos::kInvalidFunction);
    return false;
  }
  uint32_t position = 0;
  const dos::DosCode error =
      dos::Dos().Seek(f.handle, static_cast<int32_t>(offset),
                      dos::SeekOrigin::kStart, &position);
  if (error != 0) {
    Fail(error);
    return false;
  }
  return true;
}

bool CurrentByte(const FileVar& f, uint32_t* position) {
  const dos::DosCode error =
      dos::Dos().Seek(f.handle, 0, dos::SeekOrigin::kCurrent, position);
  if (error != 0) Fail(error);
  return error == 0;
}

}  // namespace

namespace internal {

bool Blocked() { return pending_io_error != 0; }

void Fail(dos::DosCode code) {
  if (code != 0) pending_io_error = RuntimeCode(code);
}

}  // namespace internal

dos::DosCode IOResult() {
  const dos::DosCode code = pending_io_error;
  pending_io_error = dos::kOk;
  return code;
}

dos::DosCode PendingIoError() { return pending_io_error; }

void SetIoError(dos::DosCode code) {
  if (code != 0) pending_io_error = code;
}

dos::DosCode RuntimeCode(dos::DosCode dos_error) {
  if (dos_error >= dos::kWriteProtected && dos_error <= dos::kGeneralFailure) {
    return static_cast<dos::DosCode>(dos_error + 131);
  }
  return dos_error;
}

void Assign(FileVar& f, std::string_view name) {
  internal::StoreFullName(f, name);
  f.handle = 0;
  f.state = FileState::kClosed;
  f.rec_size = 128;
}

void Reset(FileVar& f, uint16_t rec_size) {
  if (!ReadyToOpen(f, rec_size)) return;
  dos::Handle handle = 0;
  const dos::DosCode error =
      dos::Dos().Open(internal::FullName(f), OpenMode, &handle);
  if (error != 0) {
    Fail(error);
    return;
  }
  f.handle = handle;
  f.state = FileState::kInOut;
  f.rec_size = rec_size;
}

void Rewrite(FileVar& f, uint16_t rec_size) {
  if (!ReadyToOpen(f, rec_size)) return;
  dos::Handle handle = 0;
  const dos::DosCode error =
      dos::Dos().Create(internal::FullName(f), 0, &handle);
  if (error != 0) {
    Fail(error);
    return;
  }
  f.handle = handle;
  f.state = FileState::kInOut;
  f.rec_size = rec_size;
}

void Close(FileVar& f) {
  if (!Usable(f)) return;
  // The variable is closed whatever the seam answers: a handle that failed
  // to close is not usable any more.
  f.state = FileState::kClosed;
  Fail(dos::Dos().Close(f.handle));
}

namespace {

// Moves count records between buffer and f through transfer (the seam's
// Read or Write), in as many calls as the host needs: a host call may move
// less than asked before the end (a pipe, a signal); only a call that moves
// nothing ends early. With result null, fewer records than count is
// short_error.
template <typename Buffer, typename Move>
void MoveRecords(FileVar& f, Buffer* buffer, uint16_t count, uint16_t* result,
                 dos::DosCode short_error, Move transfer) {
  if (result != nullptr) *result = 0;
  if (!Usable(f)) return;
  const uint32_t want = uint32_t{count} * f.rec_size;
  uint32_t total = 0;
  dos::DosCode error = dos::kOk;
  while (total < want) {
    uint32_t done = 0;
    error = transfer(buffer + total, want - total, &done);
    total += done;
    if (error != 0 || done == 0) break;
  }
  const uint16_t records = static_cast<uint16_t>(total / f.rec_size);
  if (result != nullptr) *result = records;
  if (error != 0) {
    Fail(error);
  } else if (result == nullptr && records < count) {
    Fail(short_error);
  }
}

}  // namespace

void BlockRead(FileVar& f, void* buffer, uint16_t count, uint16_t* result) {
  MoveRecords(f, static_cast<uint8_t*>(buffer), count, result, kDiskReadError,
              [&f](uint8_t* at, uint32_t n, uint32_t* done) {
                return dos::Dos().Read(f.handle, at, n, done);
              });
}

void BlockWrite(FileVar& f, const void* buffer, uint16_t count,
                uint16_t* result) {
  MoveRecords(f, static_cast<const uint8_t*>(buffer), count, result,
              kDiskWriteError,
              [&f](const uint8_t* at, uint32_t n, uint32_t* done) {
                return dos::Dos().Write(f.handle, at, n, done);
              });
}

void Seek(FileVar& f, int32_t rec) {
  if (!Usable(f)) return;
  (void)SeekBytes(f, int64_t{rec} * f.rec_size);
}

void Truncate(FileVar& f) {
  if (!Usable(f)) return;
  Fail(dos::Dos().Truncate(f.handle));
}

int32_t FileSize(FileVar& f) {
  if (!Usable(f)) return 0;
  uint32_t here = 0, end = 0;
  if (!CurrentByte(f, &here)) return 0;
  dos::DosCode error =
      dos::Dos().Seek(f.handle, 0, dos::SeekOrigin::kEnd, &end);
  if (error != 0) {
    Fail(error);
    return 0;
  }
  if (!SeekBytes(f, here)) return 0;
  return static_cast<int32_t>(end / f.rec_size);
}

int32_t FilePos(FileVar& f) {
  if (!Usable(f)) return 0;
  uint32_t here = 0;
  if (!CurrentByte(f, &here)) return 0;
  return static_cast<int32_t>(here / f.rec_size);
}

void Erase(FileVar& f) {
  if (Blocked()) return;
  if (internal::FullName(f).empty()) {
    Fail(kFileNotAssigned);
    return;
  }
  Fail(dos::Dos().Erase(internal::FullName(f)));
}

void Rename(FileVar& f, std::string_view new_name) {
  if (Blocked()) return;
  if (internal::FullName(f).empty()) {
    Fail(kFileNotAssigned);
    return;
  }
  const FileNameText target(new_name);
  const dos::DosCode error =
      dos::Dos().Rename(internal::FullName(f), target.view());
  if (error != 0) {
    Fail(error);
    return;
  }
  internal::StoreFullName(f, target.view());
}

void GetFTime(FileVar& f, uint32_t* packed) {
  *packed = 0;
  if (!Usable(f)) return;
  Fail(dos::Dos().GetFileTime(f.handle, packed));
}

void SetFTime(FileVar& f, uint32_t packed) {
  if (!Usable(f)) return;
  Fail(dos::Dos().SetFileTime(f.handle, packed));
}

void Commit(FileVar& f) {
  if (!Usable(f)) return;
  Fail(dos::Dos().Commit(f.handle));
}

}  // namespace renvola::rtl

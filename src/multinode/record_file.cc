#include <renvola/multinode/record_file.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/dos/dos.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/multinode/isam_lock.h>
#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/checked_file.h>
#include <renvola/support/error_log.h>
#include <renvola/support/memory.h>
#include <renvola/support/retry_file.h>

namespace renvola {

namespace {

// Closes f without touching the status block: used where the object is
// being given up and the caller must still see why.
void CloseQuietly(FileVar& f) {
  if (f.state == rtl::FileState::kClosed) return;
  rtl::Close(f);
  rtl::IOResult();
}

}  // namespace

bool RecordFile::Construct(std::string_view file_name, uint16_t rec_size,
                           bool force_create, uint8_t lock_mode) {
  FileName = file_name;
  LockMode = lock_mode;
  RecSize = rec_size;
  LockCount = 0;
  bool created = true;
  if (force_create) {
    CreateFile(file, 1, FileName.view());
  } else if (!FileExists(FileName.view())) {
    created = CreateIfMissing();
  } else {
    SOpenFile(file, 1, FileName.view());
    created = false;
  }
  if (created) AfterCreate();
  if (IoOK && RecSize != 0) return true;
  CloseQuietly(file);
  return false;
}

bool RecordFile::CreateIfMissing() {
  // Found missing a moment ago, but another node may be creating it right
  // now: an emptying create could wipe what that node has written since.
  // Create-new fails instead when the name exists, and the file is then
  // opened as it stands. The new handle is in compatibility mode, which
  // would lock the other nodes out, so the file is reopened shared.
  const FileNameText name = UpperCaseFileName(FileName.view());
  dos::Handle handle = 0;
  const dos::DosCode code = dos::Dos().CreateNew(name.view(), 0, &handle);
  if (code == dos::kOk) {
    static_cast<void>(dos::Dos().Close(handle));
    SOpenFile(file, 1, FileName.view());
    return true;
  }
  if (code == dos::kFileExists) {
    SOpenFile(file, 1, FileName.view());
    return false;
  }
  // Report it as the emptying create would have.
  rtl::Assign(file, name.view());
  CheckDos(code, "(CreateFile)", AssignedName(file));
  return true;
}

RecordFile::~RecordFile() { CloseQuietly(file); }

void RecordFile::Done() {
  if (LockCount > 0) {
    LockCount = 1;
    Unlock();
  }
  CloseFile(file);
}

void RecordFile::DoneErase() {
  Done();
  EraseIfExists(FileName.view());
}

void RecordFile::AfterCreate() {}

void RecordFile::Lock() {
  switch (LockMode) {
    case 0:
      ResetIoStatus();
      break;
    case 1:
      if (LockCount == 0) {
        SLockRecord(file.handle, 0, 1, FileName.view());
        if (!IoOK) {
          RefuseUnlocked();
          return;
        }
      }
      ++LockCount;
      break;
    default:
      break;
  }
}

void RecordFile::RefuseUnlocked() {
  lock_refused_ = true;
  // A wait that ran out has been logged by the retry step; a refusal by the
  // library before any attempt has not, and is logged here, so every lost
  // lock leaves one entry.
  if (IsamErrorClass() != 2) {
    LogError(IsamErrorCode,
             "Unable to execute BTIsamLockRecord for " + FileName.str());
  }
  IoStatus = static_cast<uint16_t>(IsamErrorCode);
  IoOK = false;
}

bool RecordFile::TakeLock() {
  lock_refused_ = false;
  Lock();
  return !lock_refused_;
}

void RecordFile::Unlock() {
  switch (LockMode) {
    case 0:
      ResetIoStatus();
      break;
    case 1:
      if (LockCount > 0) {
        --LockCount;
        if (LockCount == 0) SUnLockRecord(file.handle, 0, 1, FileName.view());
      }
      break;
    default:
      break;
  }
}

int64_t RecordFile::Offset(int32_t n) const {
  const int64_t offset = int64_t{n} * RecSize;
  if (n < 0 || offset > std::numeric_limits<int32_t>::max()) return -1;
  return offset;
}

bool RecordFile::InRange(int32_t n, int32_t limit, std::string_view operation) {
  if (n >= 0 && (limit < 0 || n < limit) && Offset(n) >= 0) return true;
  ReportIoStatus(kRecordRangeError, [&] {
    return std::string(operation) + " Record #" + NumberText(n) + " - " +
           AssignedName(file);
  });
  return false;
}

int32_t RecordFile::QuietRecordCount() {
  // A DOS size is 32 bits unsigned: a file of 2^31 bytes or more is no
  // negative size, and its first records are in range.
  const auto size = static_cast<uint32_t>(rtl::FileSize(file));
  if (rtl::IOResult() != 0) return -1;
  return static_cast<int32_t>(
      std::min<uint32_t>(size / RecSize, std::numeric_limits<int32_t>::max()));
}

void RecordFile::SeekRec(int32_t n) {
  if (!InRange(n, -1, "(SeekRec)")) return;
  Seek(file, static_cast<int32_t>(Offset(n)));
}

void RecordFile::SSeekRec(int32_t n) {
  if (!InRange(n, -1, "(SSeekRec)")) return;
  SSeek(file, static_cast<int32_t>(Offset(n)));
}

void RecordFile::ReadRec(int32_t n, void* buffer) {
  if (!InRange(n, QuietRecordCount(), "(ReadRec)")) return;
  SeekRec(n);
  BlockRead3(file, buffer, RecSize);
}

void RecordFile::WriteRec(int32_t n, const void* buffer) {
  if (!InRange(n, QuietRecordCount(), "(WriteRec)")) return;
  SeekRec(n);
  BlockWrite3(file, buffer, RecSize);
}

void RecordFile::AppendRec(int32_t* n, const void* buffer) {
  FileSize(file, n);
  // A size that could not be read reads as 0, and the write would land on
  // record 0.
  if (!IoOK) return;
  if (*n > 0) *n /= RecSize;
  SeekRec(*n);
  BlockWrite3(file, buffer, RecSize);
}

bool RecordFile::LockedAppendRec(int32_t* n, const void* buffer) {
  if (!TakeLock()) return false;
  AppendRec(n, buffer);
  const bool appended = IoOK;
  Unlock();
  return appended;
}

void RecordFile::LockedWriteRec(int32_t n, const void* buffer) {
  if (!TakeLock()) return;
  WriteRec(n, buffer);
  Unlock();
}

void RecordFile::DeleteRec(int32_t n) {
  void* buffer = nullptr;
  if (!AllocZeroed(&buffer, RecSize)) return;
  if (!TakeLock()) {
    FreeAndClear(&buffer, RecSize);
    return;
  }
  // Counted under the lock: another node may have grown or shrunk the file.
  const int32_t last = RecordCount() - 1;
  const bool in_range = InRange(n, last + 1, "(DeleteRec)");
  if (in_range) {
    for (int32_t i = n + 1; i <= last; ++i) {
      ReadRec(i, buffer);
      WriteRec(i - 1, buffer);
    }
    SeekRec(last);
    Truncate(file);
  }
  Unlock();
  FreeAndClear(&buffer, RecSize);
  if (!in_range) {
    // The unlock has reported its own outcome; the rejection stands.
    IoStatus = kRecordRangeError;
    IoOK = false;
  }
}

bool RecordFile::InsertRec(int32_t n, int32_t* new_n, const void* buffer) {
  // Any n beyond the last record appends, however large: only a negative
  // number is outside the range (a byte-offset limit would refuse a valid
  // append).
  if (n < 0) {
    static_cast<void>(InRange(n, -1, "(InsertRec)"));
    return false;
  }
  // The whole insert runs under the lock, the count included: a record that
  // another node appends between counting and shifting would otherwise be
  // overwritten by the shift.
  if (!TakeLock()) return false;
  const int32_t last = RecordCount() - 1;
  if (last == -1 || n > last) {
    const bool appended = LockedAppendRec(new_n, buffer);
    Unlock();
    return appended;
  }
  void* moving = nullptr;
  if (!AllocZeroed(&moving, RecSize)) {
    Unlock();
    return false;
  }
  if (!LockedAppendRec(new_n, moving)) {
    FreeAndClear(&moving, RecSize);
    Unlock();
    return false;
  }
  for (int32_t i = *new_n; i >= n + 1; --i) {
    ReadRec(i - 1, moving);
    WriteRec(i, moving);
  }
  *new_n = n;
  WriteRec(n, buffer);
  const bool written = IoOK;
  Unlock();
  FreeAndClear(&moving, RecSize);
  return written;
}

void RecordFile::SReadRec(int32_t n, void* buffer) {
  SSeekRec(n);
  if (IoOK) SBlockRead3(file, buffer, RecSize);
}

void RecordFile::SWriteRec(int32_t n, const void* buffer) {
  SSeekRec(n);
  if (IoOK) SBlockWrite3(file, buffer, RecSize);
}

void RecordFile::SAppendRec(int32_t* n, const void* buffer) {
  FileSize(file, n);
  if (!IoOK) return;  // as in AppendRec
  if (*n > 0) *n /= RecSize;
  SSeekRec(*n);
  if (IoOK) SBlockWrite3(file, buffer, RecSize);
}

void RecordFile::TruncateHere() { Truncate(file); }

void RecordFile::Commit() {
  rtl::Commit(file);
  ReportIoStatus(rtl::IOResult(),
                 [&] { return "(Commit) - " + AssignedName(file); });
}

int32_t RecordFile::RecordCount() {
  int32_t size = 0;
  FileSize(file, &size);
  return size == 0 ? 0 : size / RecSize;
}

}  // namespace renvola

#include <renvola/addon/record_file.h>

#include <string>
#include <utility>

#include "addon/face_call.h"
#include <renvola/multinode/record_file.h>
#include <renvola/support/checked_file.h>
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>

namespace renvola::addon {
inline namespace v2_1 {

namespace {

// The code of a call on a file that was closed: the runtime's "File Not
// Open".
constexpr uint16_t kClosed = 103;

}  // namespace

Result<RecordFile> RecordFile::Open(const Session& session,
                                    std::string_view file_name,
                                    uint16_t record_size, Locking locking,
                                    Creation creation, CallWait wait) {
  const WaitLimit limit = wait.value_or(session.wait_limit());
  const FaceCall call(limit);
  const FileNameText name(file_name);
  if (record_size == 0) {
    LogError(kOutOfRange, "(RecordFile) - " + name.str());
    return call.Outcome(kOutOfRange);
  }
  std::unique_ptr<::renvola::RecordFile> file = ::renvola::RecordFile::Init(
      name.view(), record_size, creation == Creation::kEmpty,
      locking == Locking::kWholeFile ? 1 : 0);
  if (file == nullptr) {
    const Status failed = call.UnitsOutcome();
    return failed.ok() ? call.Outcome(kClosed) : failed;
  }
  return RecordFile(std::move(file), record_size, limit);
}

RecordFile::RecordFile(std::unique_ptr<::renvola::RecordFile> file,
                       uint16_t record_size, WaitLimit wait_limit)
    : file_(std::move(file)),
      name_(file_->file_name().str()),
      record_size_(record_size),
      wait_limit_(wait_limit) {}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      record_size_(other.record_size_),
      wait_limit_(other.wait_limit_) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    file_ = std::move(other.file_);
    name_ = std::move(other.name_);
    record_size_ = other.record_size_;
    wait_limit_ = other.wait_limit_;
  }
  return *this;
}

RecordFile::~RecordFile() { (void)Close(); }

// A refusal is logged but leaves IoStatus and IoOK alone, so its code travels only in the returned
// Status. Operations without a buffer pass record_size_, which leaves just the open test. With
// 64-byte records, a 60-byte read logs "(Read) Record size 60 - NAME".
Status RecordFile::Check(std::size_t size, std::string_view operation) {
  if (file_ == nullptr) {
    LogError(kClosed, "(" + std::string(operation) + ") - " + name_);
    return Status(kClosed);
  }
  if (size != record_size_) {
    LogError(kOutOfRange, "(" + std::string(operation) + ") Record size " +
                              std::to_string(size) + " - " + name_);
    return Status(kOutOfRange);
  }
  return Status();
}

Result<int32_t> RecordFile::Count() {
  const FaceCall call(wait_limit_);
  if (Status s = Check(record_size_, "Count"); !s.ok()) {
    return call.Outcome(s.code());
  }
  const int32_t count = file_->RecordCount();
  if (!IoOK) return call.UnitsOutcome();
  return count;
}

Status RecordFile::ReadBytes(int32_t n, void* buffer, std::size_t size) {
  const FaceCall call(wait_limit_);
  if (Status s = Check(size, "Read"); !s.ok()) return call.Outcome(s.code());
  file_->ReadRec(n, buffer);
  return call.UnitsOutcome();
}

Status RecordFile::WriteBytes(int32_t n, const void* buffer, std::size_t size) {
  const FaceCall call(wait_limit_);
  if (Status s = Check(size, "Write"); !s.ok()) return call.Outcome(s.code());
  file_->WriteRec(n, buffer);
  return call.UnitsOutcome();
}

Result<int32_t> RecordFile::AppendBytes(const void* buffer, std::size_t size,
                                        bool locked, CallWait wait) {
  const FaceCall call(wait.value_or(wait_limit_));
  if (Status s = Check(size, locked ? "LockedAppend" : "Append"); !s.ok()) {
    return call.Outcome(s.code());
  }
  int32_t n = -1;
  if (locked) {
    if (!file_->LockedAppendRec(&n, buffer)) return call.UnitsOutcome();
  } else {
    file_->AppendRec(&n, buffer);
    if (!IoOK) return call.UnitsOutcome();
  }
  return n;
}

Result<int32_t> RecordFile::InsertBytes(int32_t n, const void* buffer,
                                        std::size_t size, CallWait wait) {
  const FaceCall call(wait.value_or(wait_limit_));
  if (Status s = Check(size, "Insert"); !s.ok()) return call.Outcome(s.code());
  int32_t new_n = -1;
  if (!file_->InsertRec(n, &new_n, buffer)) return call.UnitsOutcome();
  return new_n;
}

Status RecordFile::Delete(int32_t n, CallWait wait) {
  const FaceCall call(wait.value_or(wait_limit_));
  if (Status s = Check(record_size_, "Delete"); !s.ok()) {
    return call.Outcome(s.code());
  }
  file_->DeleteRec(n);
  return call.UnitsOutcome();
}

Result<RecordLock> RecordFile::Lock(CallWait wait) {
  const FaceCall call(wait.value_or(wait_limit_));
  if (Status s = Check(record_size_, "Lock"); !s.ok()) {
    return call.Outcome(s.code());
  }
  const int32_t before = file_->lock_count();
  file_->Lock();
  if (!IoOK) return call.UnitsOutcome();
  // Lock mode 0 counts nothing: its lock holds nothing to release.
  if (file_->lock_count() == before) return RecordLock({});
  return RecordLock(file_);
}

Status RecordFile::Commit() {
  const FaceCall call(wait_limit_);
  if (Status s = Check(record_size_, "Commit"); !s.ok()) {
    return call.Outcome(s.code());
  }
  file_->Commit();
  return call.UnitsOutcome();
}

Status RecordFile::Close() {
  if (file_ == nullptr) return Status();
  const FaceCall call(wait_limit_);
  file_->Done();
  Status status = call.UnitsOutcome();
  file_.reset();
  return status;
}

Status RecordFile::CloseAndErase() {
  const FaceCall call(wait_limit_);
  if (file_ == nullptr) {
    return call.Outcome(Check(record_size_, "CloseAndErase").code());
  }
  file_->Done();
  const Status closed = call.UnitsOutcome();
  ResetIoStatus();
  EraseFName(name_);
  const Status erased = call.UnitsOutcome();
  file_.reset();
  return closed.ok() ? erased : closed;
}

RecordLock::RecordLock(RecordLock&& other) noexcept
    : file_(std::move(other.file_)) {
  other.file_.reset();
}

RecordLock::~RecordLock() { (void)Release(); }

Status RecordLock::Release() {
  const std::shared_ptr<::renvola::RecordFile> file = file_.lock();
  file_.reset();
  if (file == nullptr) return Status();
  const FaceCall call(WaitLimit(0));
  file->Unlock();
  return call.UnitsOutcome();
}

}  // namespace v2_1
}  // namespace renvola::addon

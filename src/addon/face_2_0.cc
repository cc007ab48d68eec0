// The 2.0 face's calls, as 2.0 made them (face_2_0.h).
#include "addon/face_2_0.h"

#include <string>
#include <utility>

#include "addon/face_start.h"
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/record_file.h>
#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/support/checked_file.h>
#include <renvola/support/error_log.h>
#include <renvola/support/error_text.h>
#include <renvola/support/status.h>

namespace renvola::addon {

std::string Status::Description() const {
  return ErrorDescription(code_).str();
}

void NoValue() { rtl::RunError(kNoValue); }

}  // namespace renvola::addon

namespace renvola::addon {

namespace {

// A session started in this process, whether or not it has ended: the
// start-up runs once per process.
bool started = false;

// The node from the environment, else claimed or configured, as options
// say. ThisNode's AutoAllocate is on only for a node this session claims,
// so the exit chain gives back no other.
Result<NodeSource> SettleNode(const SessionOptions& options) {
  ThisNode.ConfiguredNode = options.configured_node;
  ThisNode.ReadNodeEnv();
  if (ThisNode.AssignedNode != 0) return NodeSource::kEnvironment;
  if (!options.claim_node) return NodeSource::kConfigured;

  // The node file's name puts the host's separator after the folder.
  ThisNode.AutoNodeDir = options.node_dir;
  ThisNode.AutoAllocate = true;
  if (ThisNode.GetNodeNumber() != 0) return NodeSource::kClaimed;
  // Without a node, a later entry of the log must not start another claim.
  ThisNode.AutoAllocate = false;
  const NodeFileFailure failure = ThisNode.last_failure();
  if (failure.step != NodeFileStep::kNoFreeNode && failure.code > 0 &&
      failure.code <= 0xFFFF) {
    return Status(static_cast<uint16_t>(failure.code));
  }
  LogError(kNoFreeNode, "(Session) - no free node in " + ThisNode.AutoNodeDir +
                            "AUTONODE.DAT");
  return Status(kNoFreeNode);
}

}  // namespace

Result<Session> Session::Start(const SessionOptions& options) {
  if (started || StartUpDone()) {
    LogError(kNotAllowedNow, "(Session) - start-up already done");
    return Status(kNotAllowedNow);
  }
  started = true;
  StartFace(options.route_termination);
  ProgramName = options.program_name;
  ProgramVersion = options.program_version;
  LogFileName = options.log_file_name;

  Result<NodeSource> source = SettleNode(options);
  if (!source) return source.status();
  return Session(ThisNode.GetNodeNumber(), *source);
}

Session::Session(Session&& other) noexcept
    : node_(other.node_), source_(other.source_), live_(other.live_) {
  other.live_ = false;
}

Session::~Session() {
  if (live_) EndFace();
}

}  // namespace renvola::addon

namespace renvola::addon {

namespace {

// The code of a call on a file that was closed: the runtime's "File Not
// Open".
constexpr uint16_t kClosed = 103;

// The outcome the units' last call left.
Status Outcome() { return IoOK ? Status() : Status(IoStatus ? IoStatus : 1); }

}  // namespace

Result<RecordFile> RecordFile::Open(const Session&, std::string_view file_name,
                                    uint16_t record_size, Locking locking,
                                    Creation creation) {
  ResetIoStatus();
  const FileNameText name(file_name);
  if (record_size == 0) {
    LogError(kOutOfRange, "(RecordFile) - " + name.str());
    return Status(kOutOfRange);
  }
  std::unique_ptr<::renvola::RecordFile> file = ::renvola::RecordFile::Init(
      name.view(), record_size, creation == Creation::kEmpty,
      locking == Locking::kWholeFile ? 1 : 0);
  if (file == nullptr) return Outcome().ok() ? Status(kClosed) : Outcome();
  return RecordFile(std::move(file), record_size);
}

RecordFile::RecordFile(std::unique_ptr<::renvola::RecordFile> file,
                       uint16_t record_size)
    : file_(std::move(file)),
      name_(file_->file_name().str()),
      record_size_(record_size) {}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      record_size_(other.record_size_) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    file_ = std::move(other.file_);
    name_ = std::move(other.name_);
    record_size_ = other.record_size_;
  }
  return *this;
}

RecordFile::~RecordFile() { (void)Close(); }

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
  ResetIoStatus();
  if (Status s = Check(record_size_, "Count"); !s.ok()) return s;
  const int32_t count = file_->RecordCount();
  if (!IoOK) return Outcome();
  return count;
}

Status RecordFile::ReadBytes(int32_t n, void* buffer, std::size_t size) {
  ResetIoStatus();
  if (Status s = Check(size, "Read"); !s.ok()) return s;
  file_->ReadRec(n, buffer);
  return Outcome();
}

Status RecordFile::WriteBytes(int32_t n, const void* buffer, std::size_t size) {
  ResetIoStatus();
  if (Status s = Check(size, "Write"); !s.ok()) return s;
  file_->WriteRec(n, buffer);
  return Outcome();
}

Result<int32_t> RecordFile::AppendBytes(const void* buffer, std::size_t size,
                                        bool locked) {
  ResetIoStatus();
  if (Status s = Check(size, locked ? "LockedAppend" : "Append"); !s.ok()) {
    return s;
  }
  int32_t n = -1;
  if (locked) {
    if (!file_->LockedAppendRec(&n, buffer)) return Outcome();
  } else {
    file_->AppendRec(&n, buffer);
    if (!IoOK) return Outcome();
  }
  return n;
}

Result<int32_t> RecordFile::InsertBytes(int32_t n, const void* buffer,
                                        std::size_t size) {
  ResetIoStatus();
  if (Status s = Check(size, "Insert"); !s.ok()) return s;
  int32_t new_n = -1;
  if (!file_->InsertRec(n, &new_n, buffer)) return Outcome();
  return new_n;
}

Status RecordFile::Delete(int32_t n) {
  ResetIoStatus();
  if (Status s = Check(record_size_, "Delete"); !s.ok()) return s;
  file_->DeleteRec(n);
  return Outcome();
}

Result<RecordLock> RecordFile::Lock() {
  ResetIoStatus();
  if (Status s = Check(record_size_, "Lock"); !s.ok()) return s;
  const int32_t before = file_->lock_count();
  file_->Lock();
  if (!IoOK) return Outcome();
  // Lock mode 0 counts nothing: its lock holds nothing to release.
  if (file_->lock_count() == before) return RecordLock({});
  return RecordLock(file_);
}

Status RecordFile::Commit() {
  ResetIoStatus();
  if (Status s = Check(record_size_, "Commit"); !s.ok()) return s;
  file_->Commit();
  return Outcome();
}

Status RecordFile::Close() {
  if (file_ == nullptr) return Status();
  ResetIoStatus();
  file_->Done();
  const Status status = Outcome();
  file_.reset();
  return status;
}

Status RecordFile::CloseAndErase() {
  if (file_ == nullptr) return Check(record_size_, "CloseAndErase");
  ResetIoStatus();
  file_->Done();
  const Status closed = Outcome();
  ResetIoStatus();
  EraseFName(name_);
  const Status erased = Outcome();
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
  ResetIoStatus();
  file->Unlock();
  return Outcome();
}

}  // namespace renvola::addon

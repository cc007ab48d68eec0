// Shared record files through the face: a RecordFile opened through a
// Result that carries the failure code, records read and written as typed
// values, and a scoped lock over the whole file.
//
//   struct Visit { uint8_t node; char when[23]; };
//   auto visits = renvola::addon::RecordFile::Open(session, "VISITS.DAT",
//                                                  sizeof(Visit));
//   if (!visits) { ... visits.status() says why ... }
//   Result<int32_t> index = visits->LockedAppend(Visit{...});
//   {
//     Result<RecordLock> lock = visits->Lock();  // held to the block's end
//     ...
//   }
//
// Over the units' RecordFile (multinode/record_file.h): the same file
// format, sharing and lock, so add-ons on either API share one file. Every
// call resets the units' status first and returns the outcome, so nothing
// has to be read from IoStatus afterwards; each failure still leaves its
// one ERROR.LOG entry. The object owns the open file: its destruction
// releases the lock and closes the file.
//
// The library is single-threaded: call it from any one thread. Its waits
// end after the same time on every thread, and interrupt no other thread.
#ifndef RENVOLA_ADDON_RECORD_FILE_H_
#define RENVOLA_ADDON_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <renvola/addon/result.h>
#include <renvola/addon/session.h>

#pragma GCC visibility push(default)

namespace renvola {
class RecordFile;
}  // namespace renvola

namespace renvola::addon {
inline namespace v2_1 {

// The wait limit of a call: a limit of its own, or none (the session's,
// Session::wait_limit()). See WaitLimit for what a limit allows.
using CallWait = std::optional<WaitLimit>;

// How the whole-file lock is taken.
enum class Locking : uint8_t {
  kNone,       // no lock: Lock succeeds and holds nothing
  kWholeFile,  // one byte at offset 0 through the ISAM library, as every
               // node takes it
};

// What Open does with the file.
enum class Creation : uint8_t {
  kIfMissing,  // a missing file is created empty, an existing one opened
  kEmpty,      // the file is created empty, or emptied when it exists
};

class RecordLock;

// One open record file shared with every node: fixed-size records read and
// written as typed values, each call returning its outcome.
class RecordFile {
 public:
  // Opens file_name (its folder part as given, the name in the folder at
  // most 79 characters; a longer one is cut) as a file of record_size-byte
  // records, shared with every node. The session is the proof that the
  // start-up has run; it must outlive the file.
  //
  // Returns the file, or the failure's code: the open's or create's
  // (logged by it), or kOutOfRange for a record_size of 0 (logged as
  // "(RecordFile) - " + file_name, nothing created). Waits while another
  // program holds a lock over the whole file, within wait (default: the
  // session's limit), which is also the limit of the file's calls that are
  // given none of their own.
  [[nodiscard]] static Result<RecordFile> Open(
      const Session& session, std::string_view file_name, uint16_t record_size,
      Locking locking = Locking::kWholeFile,
      Creation creation = Creation::kIfMissing, CallWait wait = std::nullopt);

  // Moves with its owner; cannot be copied. A moved-from file is closed.
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  // Releases the lock and closes the file, as Close does, dropping its
  // outcome.
  ~RecordFile();

  // The number of whole records (a shorter piece at the end does not
  // count), or the code of the failed size query (logged).
  [[nodiscard]] Result<int32_t> Count();

  // Record n. Fails with kOutOfRange (logged) when n is not a record of
  // the file or sizeof(T) is not the record size; else with the read's
  // code (logged).
  template <class T>
  [[nodiscard]] Result<T> Read(int32_t n) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a record is a plain value, copied as bytes");
    T record{};
    const Status status = ReadBytes(n, &record, sizeof(T));
    if (!status.ok()) return status;
    return record;
  }
  // Writes record over record n (n: as for Read). Fails as Read does.
  template <class T>
  [[nodiscard]] Status Write(int32_t n, const T& record) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a record is a plain value, copied as bytes");
    return WriteBytes(n, &record, sizeof(T));
  }
  // Writes record as a new record after the last whole one (over a
  // shorter piece at the end); returns its index. Takes no lock: between
  // nodes use LockedAppend, or hold a RecordLock.
  template <class T>
  [[nodiscard]] Result<int32_t> Append(const T& record) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a record is a plain value, copied as bytes");
    return AppendBytes(&record, sizeof(T), /*locked=*/false, std::nullopt);
  }
  // Append under the whole-file lock, so nodes appending at the same
  // moment never write the same record. Waits for the lock within wait
  // (default: the file's limit); fails with the lock's code when the wait
  // gives up (nothing written), else as Append.
  template <class T>
  [[nodiscard]] Result<int32_t> LockedAppend(const T& record,
                                             CallWait wait = std::nullopt) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a record is a plain value, copied as bytes");
    return AppendBytes(&record, sizeof(T), /*locked=*/true, wait);
  }
  // Inserts record as record n, moving record n and those after it up one
  // place, under the lock (waiting as LockedAppend does); n beyond the
  // last record appends. Returns the new record's index. Fails with
  // kOutOfRange for n < 0, the lock's code, or the code of the failed step.
  template <class T>
  [[nodiscard]] Result<int32_t> Insert(int32_t n, const T& record,
                                       CallWait wait = std::nullopt) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a record is a plain value, copied as bytes");
    return InsertBytes(n, &record, sizeof(T), wait);
  }
  // Removes record n, moving the records after it down one place, under
  // the lock (waiting as LockedAppend does). Fails with kOutOfRange (n not
  // a record; nothing changed), the lock's code, or the code of the failed
  // step.
  [[nodiscard]] Status Delete(int32_t n, CallWait wait = std::nullopt);

  // Takes the whole-file lock for the life of the returned RecordLock
  // (Locking::kNone: holds nothing). Waits while another node holds it,
  // within wait (default: the file's limit); fails with the lock's code
  // (10335 after a wait that gave up, logged).
  // Locks of one file nest: only the outermost reaches the other nodes.
  // Closing the file releases every lock of it; a lock left over then
  // does nothing.
  [[nodiscard]] Result<RecordLock> Lock(CallWait wait = std::nullopt);

  // Writes what was written through to stable storage (and, on a shared
  // folder, to the server). Fails with the commit's code (logged).
  [[nodiscard]] Status Commit();

  // Releases the lock and closes the file; the object is closed afterwards
  // (every call fails with 103, File Not Open). Returns the close's outcome.
  [[nodiscard]] Status Close();
  // Close, then erases the file (a failed erase is logged). Returns the
  // first failure.
  [[nodiscard]] Status CloseAndErase();

  // The record size in bytes.
  uint16_t record_size() const { return record_size_; }
  // False once closed.
  bool is_open() const { return file_ != nullptr; }

 private:
  friend class RecordLock;
  RecordFile(std::unique_ptr<::renvola::RecordFile> file, uint16_t record_size,
             WaitLimit wait_limit);

  // The typed calls' work, in bytes; size must be the record size.
  [[nodiscard]] Status ReadBytes(int32_t n, void* buffer, std::size_t size);
  [[nodiscard]] Status WriteBytes(int32_t n, const void* buffer,
                                  std::size_t size);
  [[nodiscard]] Result<int32_t> AppendBytes(const void* buffer,
                                            std::size_t size, bool locked,
                                            CallWait wait);
  [[nodiscard]] Result<int32_t> InsertBytes(int32_t n, const void* buffer,
                                            std::size_t size, CallWait wait);
  // A failure (logged) for a call on a closed file or with a size that is
  // not the record size; success when the call may go on.
  [[nodiscard]] Status Check(std::size_t size, std::string_view operation);

  // Shared with the file's locks only so that a lock can tell the file was
  // closed; the RecordFile is the one owner that closes it.
  std::shared_ptr<::renvola::RecordFile> file_;
  std::string name_;
  uint16_t record_size_ = 0;
  // The limit of the file's calls that are given none.
  WaitLimit wait_limit_{0};
};

// The whole-file lock of a RecordFile, held from RecordFile::Lock until
// the lock's destruction or Release. Moves with its owner.
class [[nodiscard]] RecordLock {
 public:
  // Takes the lock over from other, which holds nothing afterwards; it
  // cannot be copied.
  RecordLock(RecordLock&& other) noexcept;
  RecordLock& operator=(RecordLock&&) = delete;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  // Releases the lock unless Release did, dropping the outcome.
  ~RecordLock();

  // Releases the lock now; returns the release's outcome (the outermost
  // lock of the file: the other nodes may take it afterwards). A second
  // call does nothing and succeeds.
  [[nodiscard]] Status Release();

 private:
  friend class RecordFile;
  explicit RecordLock(std::weak_ptr<::renvola::RecordFile> file)
      : file_(std::move(file)) {}

  // The locked file; expired once it was closed, which released the lock.
  std::weak_ptr<::renvola::RecordFile> file_;
};

// A record file whose records are values of T: Open takes the record size
// from T, and a T that cannot be copied as bytes (a std::string, a class
// with a pointer it owns) is refused when the add-on is compiled. The
// calls are RecordFile's, typed.
//
//   auto visits = RecordFileOf<Visit>::Open(session, "VISITS.DAT");
//   Result<int32_t> index = visits->LockedAppend(Visit{...});
template <class T>
class RecordFileOf {
  static_assert(std::is_trivially_copyable_v<T>,
                "a record is a plain value, copied as bytes");
  static_assert(sizeof(T) <= 0xFFFF, "a record is at most 65535 bytes");

 public:
  // RecordFile::Open with sizeof(T) as the record size.
  [[nodiscard]] static Result<RecordFileOf> Open(
      const Session& session, std::string_view file_name,
      Locking locking = Locking::kWholeFile,
      Creation creation = Creation::kIfMissing, CallWait wait = std::nullopt) {
    Result<RecordFile> file =
        RecordFile::Open(session, file_name, static_cast<uint16_t>(sizeof(T)),
                         locking, creation, wait);
    if (!file) return file.status();
    return RecordFileOf(std::move(file).value());
  }

  // RecordFile::Count.
  [[nodiscard]] Result<int32_t> Count() { return file_.Count(); }
  // Record n (RecordFile::Read).
  [[nodiscard]] Result<T> Read(int32_t n) { return file_.Read<T>(n); }
  // Writes record over record n (RecordFile::Write).
  [[nodiscard]] Status Write(int32_t n, const T& record) {
    return file_.Write(n, record);
  }
  // Appends record without a lock (RecordFile::Append).
  [[nodiscard]] Result<int32_t> Append(const T& record) {
    return file_.Append(record);
  }
  // Appends record under the lock (RecordFile::LockedAppend).
  [[nodiscard]] Result<int32_t> LockedAppend(const T& record,
                                             CallWait wait = std::nullopt) {
    return file_.LockedAppend(record, wait);
  }
  // Inserts record as record n (RecordFile::Insert).
  [[nodiscard]] Result<int32_t> Insert(int32_t n, const T& record,
                                       CallWait wait = std::nullopt) {
    return file_.Insert(n, record, wait);
  }
  // Removes record n (RecordFile::Delete).
  [[nodiscard]] Status Delete(int32_t n, CallWait wait = std::nullopt) {
    return file_.Delete(n, wait);
  }
  // Takes the whole-file lock (RecordFile::Lock).
  [[nodiscard]] Result<RecordLock> Lock(CallWait wait = std::nullopt) {
    return file_.Lock(wait);
  }
  // RecordFile::Commit.
  [[nodiscard]] Status Commit() { return file_.Commit(); }
  // RecordFile::Close.
  [[nodiscard]] Status Close() { return file_.Close(); }
  // RecordFile::CloseAndErase.
  [[nodiscard]] Status CloseAndErase() { return file_.CloseAndErase(); }
  // False once closed.
  bool is_open() const { return file_.is_open(); }

  // The untyped file beneath.
  RecordFile& file() { return file_; }

 private:
  explicit RecordFileOf(RecordFile file) : file_(std::move(file)) {}

  RecordFile file_;
};

}  // namespace v2_1
}  // namespace renvola::addon

#pragma GCC visibility pop

#endif  // RENVOLA_ADDON_RECORD_FILE_H_

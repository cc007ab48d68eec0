// The face as release 2.0 declared it, kept in the library so that an
// add-on linked against librenvola.so.2 of 2.0 runs unchanged: its types
// keep 2.0's layout and its calls 2.0's behaviour, except how signals end
// a session, which is the installed face's (addon/session.h), so that a
// hang-up leaves no claimed node stale there either. These declarations are
// not installed and never meet the installed face's headers in one file
// (the installed face lives in an inline namespace of its own, so its names
// differ from these at link time only).
#ifndef RENVOLA_ADDON_FACE_2_0_H_
#define RENVOLA_ADDON_FACE_2_0_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#pragma GCC visibility push(default)

namespace renvola::addon {

// The code of a call that is not allowed in the state the process is in: a
// second session, or a session after the start-up has run. It is DOS's
// "Invalid Function Number".
inline constexpr uint16_t kNotAllowedNow = 1;
// The code of a claim that found every node of AUTONODE.DAT in use or kept
// out of automatic allocation: DOS's "No More Files".
inline constexpr uint16_t kNoFreeNode = 18;
// The code of a record number or size outside what the file holds: the
// runtime's "Range Check Error".
inline constexpr uint16_t kOutOfRange = 201;
// The code of a value asked of a Result that holds a failure: the runtime's
// "Object Not Initialized", with which the program ends (RunError).
inline constexpr uint16_t kNoValue = 210;

// The outcome of one call of the face: success (code 0) or the code of its
// failure.
class [[nodiscard]] Status {
 public:
  // Success.
  constexpr Status() = default;
  // The outcome code; 0 is success.
  constexpr explicit Status(uint16_t code) : code_(code) {}

  // True when the call succeeded.
  constexpr bool ok() const { return code_ == 0; }
  // 0 on success, else the failure's code.
  constexpr uint16_t code() const { return code_; }
  // The code as ERROR.LOG shows it: its number, " - " and its text.
  std::string Description() const;

  // Same code: both successes, or failures for the same reason.
  friend constexpr bool operator==(Status a, Status b) {
    return a.code_ == b.code_;
  }
  // Different codes.
  friend constexpr bool operator!=(Status a, Status b) { return !(a == b); }

 private:
  uint16_t code_ = 0;
};

// Ends the program with run-time error kNoValue: the face's answer to a
// value asked of a failed Result (the library throws no exceptions).
[[noreturn]] void NoValue();

// Either a value (the call succeeded) or the Status of a failed call.
// Move-only values (a session, a record file, a lock) are moved out with
// std::move(result).value().
template <class T>
class [[nodiscard]] Result {
 public:
  // A success holding value.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit success
  // A failure. A failure code of 0 (success) would leave the result without
  // a value; it is taken as kNoValue instead.
  Result(Status failure)  // NOLINT: implicit failure
      : status_(failure.ok() ? Status(kNoValue) : failure) {}

  // True when the call succeeded and value() may be read.
  bool ok() const { return value_.has_value(); }
  // ok(), so that a result can be tested as in `if (!session) ...`.
  explicit operator bool() const { return ok(); }
  // Success, or the failure's code.
  Status status() const { return status_; }

  // The value. REQUIRES: ok(); otherwise the program ends with run-time
  // error 210 (NoValue), as every access to the value below does.
  T& value() & { return Checked(); }
  // The value, read-only. REQUIRES: ok().
  const T& value() const& { return const_cast<Result*>(this)->Checked(); }
  // The value, moved out of a result that is given up, as in
  // std::move(result).value(). REQUIRES: ok().
  T&& value() && { return std::move(Checked()); }
  // The value's members, as in result->node(). REQUIRES: ok().
  T* operator->() { return &Checked(); }
  // The value's members, read-only. REQUIRES: ok().
  const T* operator->() const { return &value(); }
  // The value, as value() gives it. REQUIRES: ok().
  T& operator*() & { return Checked(); }
  // The value, read-only. REQUIRES: ok().
  const T& operator*() const& { return value(); }

 private:
  T& Checked() {
    if (!value_.has_value()) NoValue();
    return *value_;
  }

  Status status_;
  std::optional<T> value_;
};

}  // namespace renvola::addon

#pragma GCC visibility pop

#pragma GCC visibility push(default)

namespace renvola::addon {

// What a session is started with. The settings of the units' API that the
// face puts in force once, at the start, instead of the add-on writing
// process-wide variables.
struct SessionOptions {
  // The "Program" and "Version" lines of every ERROR.LOG entry.
  std::string program_name;
  std::string program_version = "0.00";
  // The error log's file name, relative to the current directory.
  std::string log_file_name = "ERROR.LOG";
  // When no node is handed in through the environment: true claims the
  // lowest free node of AUTONODE.DAT for the session (given back at its
  // end); false uses configured_node.
  bool claim_node = false;
  // The folder of AUTONODE.DAT; empty: the current directory. A separator
  // is put at its end when it has none.
  std::string node_dir;
  // The node of a single-node installation (1 to 250).
  uint8_t configured_node = 1;
  // As the installed face's: SIGHUP, SIGTERM, SIGINT and SIGQUIT only set
  // rtl::PendingTermination(), and the session's end ends the process by
  // the signal after the exit chain; false: they end it at once, a claimed
  // node given back first.
  bool route_termination = false;
};

// Where the session's node number came from.
enum class NodeSource : uint8_t {
  kEnvironment,  // QXNODEID or NODEID: used as given, never given back
  kClaimed,      // claimed from AUTONODE.DAT; given back at the session's end
  kConfigured,   // neither: SessionOptions::configured_node
};

// The add-on's run: the start-up done, the options in force and the node
// settled. Started once per process by Start; its end runs the exit chain.
class Session {
 public:
  // Starts the session: the runtime, then every unit in the documented
  // order (multinode/start_up.h), then the options, then the node.
  //
  // Returns the session, or a failure:
  // - kNotAllowedNow when a session was started before in this process, or
  //   the units' start-up has run already; nothing is started or changed
  //   then, and one ERROR.LOG entry "(Session) - start-up already done"
  //   is written.
  // - with claim_node true and no node handed in: the code of the step of
  //   the claim that failed (AUTONODE.DAT not created, opened, locked, read
  //   or written; logged by that step), or kNoFreeNode (logged as
  //   "(Session) - no free node in " + the file's name). The start-up has
  //   run then: the exit chain runs at the program's end as usual, and no
  //   further claim is attempted.
  // Waits while another process holds AUTONODE.DAT's lock, as the retry
  // policy waits.
  [[nodiscard]] static Result<Session> Start(const SessionOptions& options);

  // The session moves with its owner; it cannot be copied.
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends the session: runs the exit chain (newest handler first), which
  // gives back a claimed node and restores the screen. A moved-from
  // session does nothing. No new session can be started afterwards.
  ~Session();

  // The node (1 to 250) the add-on works for, as ERROR.LOG entries show it.
  uint8_t node() const { return node_; }
  // Where node() came from.
  NodeSource node_source() const { return source_; }

 private:
  Session(uint8_t node, NodeSource source) : node_(node), source_(source) {}

  uint8_t node_ = 0;
  NodeSource source_ = NodeSource::kConfigured;
  bool live_ = true;
};

}  // namespace renvola::addon

#pragma GCC visibility pop

#pragma GCC visibility push(default)

namespace renvola {
class RecordFile;
}  // namespace renvola

namespace renvola::addon {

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
  // program holds a lock over the whole file, as Lock waits.
  [[nodiscard]] static Result<RecordFile> Open(
      const Session& session, std::string_view file_name, uint16_t record_size,
      Locking locking = Locking::kWholeFile,
      Creation creation = Creation::kIfMissing);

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
    return AppendBytes(&record, sizeof(T), /*locked=*/false);
  }
  // Append under the whole-file lock, so nodes appending at the same
  // moment never write the same record. Waits for the lock; fails with the
  // lock's code when the wait gives up (nothing written), else as Append.
  template <class T>
  [[nodiscard]] Result<int32_t> LockedAppend(const T& record) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a record is a plain value, copied as bytes");
    return AppendBytes(&record, sizeof(T), /*locked=*/true);
  }
  // Inserts record as record n, moving record n and those after it up one
  // place, under the lock; n beyond the last record appends. Returns the
  // new record's index. Fails with kOutOfRange for n < 0, the lock's code,
  // or the code of the failed step.
  template <class T>
  [[nodiscard]] Result<int32_t> Insert(int32_t n, const T& record) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a record is a plain value, copied as bytes");
    return InsertBytes(n, &record, sizeof(T));
  }
  // Removes record n, moving the records after it down one place, under
  // the lock. Fails with kOutOfRange (n not a record; nothing changed), the
  // lock's code, or the code of the failed step.
  [[nodiscard]] Status Delete(int32_t n);

  // Takes the whole-file lock for the life of the returned RecordLock
  // (Locking::kNone: holds nothing). Waits while another node holds it;
  // fails with the lock's code (10335 after a wait that gave up, logged).
  // Locks of one file nest: only the outermost reaches the other nodes.
  // Closing the file releases every lock of it; a lock left over then
  // does nothing.
  [[nodiscard]] Result<RecordLock> Lock();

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
  RecordFile(std::unique_ptr<::renvola::RecordFile> file, uint16_t record_size);

  // The typed calls' work, in bytes; size must be the record size.
  [[nodiscard]] Status ReadBytes(int32_t n, void* buffer, std::size_t size);
  [[nodiscard]] Status WriteBytes(int32_t n, const void* buffer,
                                  std::size_t size);
  [[nodiscard]] Result<int32_t> AppendBytes(const void* buffer,
                                            std::size_t size, bool locked);
  [[nodiscard]] Result<int32_t> InsertBytes(int32_t n, const void* buffer,
                                            std::size_t size);
  // A failure (logged) for a call on a closed file or with a size that is
  // not the record size; success when the call may go on.
  [[nodiscard]] Status Check(std::size_t size, std::string_view operation);

  // Shared with the file's locks only so that a lock can tell the file was
  // closed; the RecordFile is the one owner that closes it.
  std::shared_ptr<::renvola::RecordFile> file_;
  std::string name_;
  uint16_t record_size_ = 0;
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

}  // namespace renvola::addon

#pragma GCC visibility pop

#endif  // RENVOLA_ADDON_FACE_2_0_H_

// A shared file of fixed-length records without a header, with an optional
// whole-file lock.
//
// Every node of an installation can hold the file open at once (it is
// opened in the shared mode). In lock mode 1 the byte at offset 0 serves
// as the lock on the whole file, taken through the ISAM library; Lock and
// Unlock nest, and only the outermost pair reaches the library. Reads,
// writes and seeks are the checked (or retrying) operations, so every
// failure sets IoStatus and IoOK and leaves an ERROR.LOG entry; the
// operations go on after a failure unless a step says otherwise.
//
// Construction is two-phase so that a descendant's AfterCreate runs:
//
//   std::unique_ptr<RecordFile> f = RecordFile::Init("DATA.DAT", 64, false, 1);
//   if (f == nullptr) { ... IoStatus tells why ... }
//   ...
//   f->Done();   // releases the lock and closes the file
//   f.reset();
//
// A descendant is built with RecordFile::Init<Descendant>(..., ctor args).
//
// The face's addon::RecordFile (<renvola/addon/record_file.h>) is built over
// this class: the same file format, sharing and lock, with each call's
// outcome returned instead of left in IoStatus. New add-ons use the face.
#ifndef RENVOLA_MULTINODE_RECORD_FILE_H_
#define RENVOLA_MULTINODE_RECORD_FILE_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <renvola/platform/dos_types.h>
#include <renvola/platform/text.h>
#include <renvola/support/status.h>

#pragma GCC visibility push(default)

namespace renvola {

// The status a record number outside the file's range leaves: the runtime's
// range-check error, logged as "(Operation) Record #n - NAME".
inline constexpr uint16_t kRecordRangeError = 201;

// A shared file of fixed-length records (see the top of this header).
class RecordFile {
 public:
  // Opens fileName (cut to 79 characters) as a file of rec_size-byte
  // records. A missing file, or any file when force_create is true, is
  // created and then handed to the object's own AfterCreate (run whether
  // the create succeeded or not). A missing file is created only if it is
  // still missing at that moment: when another process creates it first,
  // that file is opened, never emptied. An open held up by another
  // program's lock over the whole file waits for it as Lock does (the
  // retry step's pauses and window). lock_mode: 0 no locking, 1 the
  // whole-file lock through the ISAM library, other values: locking does
  // nothing.
  //
  // Returns the object, or nullptr when the open or create (AfterCreate
  // included) left IoOK false, or rec_size is 0; the file is then closed,
  // and a file created on the way stays on disk.
  //
  // T is RecordFile or a descendant, built with args; its constructor must
  // be accessible to RecordFile.
  template <class T = RecordFile, class... Args>
  [[nodiscard]] static std::unique_ptr<T> Init(std::string_view file_name,
                                               uint16_t rec_size,
                                               bool force_create,
                                               uint8_t lock_mode,
                                               Args&&... args) {
    std::unique_ptr<T> file(new T(std::forward<Args>(args)...));
    RecordFile* base = file.get();
    if (!base->Construct(file_name, rec_size, force_create, lock_mode)) {
      return nullptr;
    }
    return file;
  }

  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // The virtual operations, in the slot order of the documented table.

  // Slot 0. Releases every nesting level of the lock with one Unlock and
  // closes the file. The caller then destroys the object.
  virtual void Done();
  // Slot 1. Done, then erases the file if it exists.
  virtual void DoneErase();
  // Slot 2. Runs once from Init after the file was created (also after a
  // failed create); does nothing here. A descendant fills a new file, and
  // IoOK false at its end makes Init fail.
  virtual void AfterCreate();
  // Slot 3. Lock mode 1: the outermost call takes the whole-file lock,
  // waiting and retrying as SLockRecord does; IoOK tells whether it was
  // obtained. A lock not obtained (the wait ran out, or the library refused
  // the call) leaves the count at 0, IoOK false, IoStatus the library's
  // code (10335 after a wait that ran out) and one ERROR.LOG entry; the
  // caller's matching Unlock then does nothing. Lock mode 0: success
  // status.
  virtual void Lock();
  // Slot 4. Lock mode 1: the call that ends the outermost level releases
  // the lock (IoOK its outcome); at count 0 nothing happens. Lock mode 0:
  // success status.
  virtual void Unlock();
  // Slot 5. Reads record n into buffer (RecSize bytes).
  // Record numbers outside 0 to RecordCount() - 1 are not read: status 201,
  // one log entry.
  virtual void ReadRec(int32_t n, void* buffer);
  // Slot 6. Writes record n from buffer; n as for ReadRec.
  virtual void WriteRec(int32_t n, const void* buffer);
  // Slot 7. Writes buffer as a new record at index RecordCount() (over a
  // shorter piece at the end) and sets *n to that index.
  virtual void AppendRec(int32_t* n, const void* buffer);
  // Slots 8 to 11 run only under the lock: when Lock does not obtain it
  // they change nothing and fail, with the status Lock left.
  //
  // Slot 8. AppendRec under the lock; returns the append's outcome.
  virtual bool LockedAppendRec(int32_t* n, const void* buffer);
  // Slot 9. WriteRec under the lock. IoOK afterwards is the unlock's
  // outcome (lock mode 0: true); a failed write shows in the log only.
  virtual void LockedWriteRec(int32_t n, const void* buffer);
  // Slot 10. Removes record n, moving the records after it down one place,
  // under the lock. Memory short: nothing happens. n outside 0 to
  // RecordCount() - 1: nothing is changed, status 201 and a log entry.
  virtual void DeleteRec(int32_t n);
  // Slot 11. Inserts buffer as record n, moving record n and those after it
  // up one place, under the lock; *new_n receives its index. n beyond the
  // last record appends (*new_n is then the record count before the call).
  // Returns the outcome of the final write; false when memory is short or
  // n < 0 (status 201, logged).
  virtual bool InsertRec(int32_t n, int32_t* new_n, const void* buffer);
  // Slots 12-14. Retrying forms: the seek and the transfer are repeated
  // through the file retry step, and a failed seek skips the transfer.
  virtual void SReadRec(int32_t n, void* buffer);
  virtual void SWriteRec(int32_t n, const void* buffer);
  virtual void SAppendRec(int32_t* n, const void* buffer);
  // Slot 15. Cuts the file at the current position.
  virtual void TruncateHere();

  // Destroying the object without Done still closes the file (the lock
  // goes with the handle), so a forgotten Done leaks nothing.
  virtual ~RecordFile();

  // Moves to record n (byte n * RecSize). A negative n, or a product beyond
  // 32 bits, is not sought: status 201, one log entry.
  void SeekRec(int32_t n);
  void SSeekRec(int32_t n);
  // The record size given to Init.
  uint16_t RecordSize() const { return RecSize; }
  // Writes what was written to the file through to stable storage (and,
  // on a shared folder, to the server); a failure sets the status and is
  // logged as "(Commit) - NAME".
  void Commit();
  // Whole records in the file (a shorter piece at the end does not count);
  // 0 when the size cannot be read (logged).
  int32_t RecordCount();

  // The name the file was opened under.
  const FileNameText& file_name() const { return FileName; }
  // The lock mode given to Init.
  uint8_t lock_mode() const { return LockMode; }
  // How deep Lock calls nest now (0: unlocked).
  int32_t lock_count() const { return LockCount; }
  // The DOS handle of the open file.
  dos::Handle handle() const { return file.handle; }

 protected:
  RecordFile() = default;

  // The fields in their documented order. file is opened with a record
  // size of 1, so every position and count is in bytes.
  FileVar file;
  FileNameText FileName;
  uint16_t RecSize = 0;
  uint8_t LockMode = 0;
  int32_t LockCount = 0;

 private:
  bool lock_refused_ = false;
  // Phase two of Init. False when the object must not be handed out.
  bool Construct(std::string_view file_name, uint16_t rec_size,
                 bool force_create, uint8_t lock_mode);
  // Records a lock that Lock did not obtain: status, log entry, flag.
  void RefuseUnlocked();
  // Lock, and whether the operation may go on: false only when this call's
  // Lock did not obtain the lock (a descendant's Lock that does not use
  // the library never refuses).
  [[nodiscard]] bool TakeLock();
  // Creates the missing file without emptying one that appeared since it
  // was found missing; false when the file existed after all (it is then
  // opened, and AfterCreate is not due).
  [[nodiscard]] bool CreateIfMissing();
  // Rejects n outside 0 .. limit - 1 (limit < 0: no upper bound) with
  // status 201 and a log entry naming operation; true when n is in range.
  [[nodiscard]] bool InRange(int32_t n, int32_t limit,
                             std::string_view operation);
  // The byte offset of record n, or -1 when it is outside 32 bits.
  int64_t Offset(int32_t n) const;
  // The record count without a log entry; -1 when the size is unknown.
  int32_t QuietRecordCount();
};

}  // namespace renvola

#pragma GCC visibility pop

#endif  // RENVOLA_MULTINODE_RECORD_FILE_H_

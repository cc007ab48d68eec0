// The face's outcomes: a Status that says whether an operation of the face
// succeeded and, when it failed, why; and a Result<T> that carries either a
// value or that Status.
//
// The face (the addon/ headers) is a C++ layer over the units' API: each of
// its calls returns its outcome as a value, so nothing has to be read from
// IoStatus or IoOK after it. The codes are the ones the units' API leaves in
// IoStatus (DOS, runtime and ISAM codes); ErrorDescription turns them into
// the text the failure's ERROR.LOG entry shows.
//
// The library is single-threaded: call it from any one thread. Its waits
// end after the same time on every thread, and interrupt no other thread.
#ifndef RENVOLA_ADDON_RESULT_H_
#define RENVOLA_ADDON_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#pragma GCC visibility push(default)

namespace renvola::addon {
// The face since 2.1. Its names are new at link time (2.0's face, whose
// types had other layouts, stays in the library for the add-ons built
// against it); in source they are the same, renvola::addon::Status and so
// on.
inline namespace v2_1 {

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
// failure, with the description line of the last ERROR.LOG entry that the
// call wrote.
class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // The outcome code; 0 is success. No message.
  explicit Status(uint16_t code) : code_(code) {}
  // The outcome code with the description line of the entry the call
  // wrote (see Message).
  Status(uint16_t code, std::string message)
      : code_(code), message_(std::move(message)) {}

  // True when the call succeeded.
  bool ok() const { return code_ == 0; }
  // ok(), so that a status can be tested as in `if (!file->Write(0, r))`.
  explicit operator bool() const { return ok(); }
  // 0 on success, else the failure's code.
  uint16_t code() const { return code_; }
  // The code as ERROR.LOG shows it: its number, " - " and its text, as in
  // "10335 - Record lock attempt failed (BTLockRec)".
  std::string Description() const;
  // What failed: the "Error Desc" line of the last ERROR.LOG entry that the
  // call wrote (the operation and the file, or the reason), as in
  // "Unable to execute BTIsamLockRecord for VISITS.DAT"; empty when the
  // call wrote none.
  const std::string& Message() const { return message_; }

  // Same code: both successes, or failures for the same reason, whatever
  // their messages.
  friend bool operator==(const Status& a, const Status& b) {
    return a.code_ == b.code_;
  }
  // Different codes.
  friend bool operator!=(const Status& a, const Status& b) { return !(a == b); }

 private:
  uint16_t code_ = 0;
  std::string message_;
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
      : status_(failure.ok() ? Status(kNoValue) : std::move(failure)) {}

  // True when the call succeeded and value() may be read.
  bool ok() const { return value_.has_value(); }
  // ok(), so that a result can be tested as in `if (!session) ...`.
  explicit operator bool() const { return ok(); }
  // Success, or the failure's code and message.
  const Status& status() const { return status_; }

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

}  // namespace v2_1
}  // namespace renvola::addon

#pragma GCC visibility pop

#endif  // RENVOLA_ADDON_RESULT_H_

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
// The library is single-threaded: call it from one thread only.
#ifndef RENVOLA_ADDON_RESULT_H_
#define RENVOLA_ADDON_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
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

#endif  // RENVOLA_ADDON_RESULT_H_

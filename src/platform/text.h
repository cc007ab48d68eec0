// Bounded 8-bit texts.
//
// Every text in the system has a maximum length (255 for general texts, 79
// for file names, 12 for the patch job's names). Text<N> keeps that limit in
// the declaration: assigning or appending a longer value cuts it to N
// characters. Characters are bytes; values above 7Fh are code page 437 and
// pass through unchanged.
#ifndef RENVOLA_PLATFORM_TEXT_H_
#define RENVOLA_PLATFORM_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace renvola {

// A text of at most N characters; longer values are cut to N.
template <std::size_t N>
class Text {
 public:
  // The most characters the text holds (N).
  static constexpr std::size_t kMaxLength = N;

  // The empty text.
  Text() = default;
  // The first N characters of s (implicit, as an assignment would cut).
  Text(std::string_view s) : s_(s.substr(0, N)) {}  // NOLINT: implicit cut
  // The first N characters of the NUL-terminated s.
  Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT
  // The first N characters of s.
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT
  // The first N characters of another bound's text.
  template <std::size_t M>
  Text(const Text<M>& other) : Text(other.view()) {}  // NOLINT

  // Assigns the first N characters of s.
  Text& operator=(std::string_view s) {
    s_.assign(s.substr(0, N));
    return *this;
  }
  // Assigns the first N characters of the NUL-terminated s.
  Text& operator=(const char* s) { return *this = std::string_view(s); }
  // Assigns the first N characters of s.
  Text& operator=(const std::string& s) {
    return *this = std::string_view(s);
  }
  // Assigns the first N characters of another bound's text.
  template <std::size_t M>
  Text& operator=(const Text<M>& other) {
    return *this = other.view();
  }
  // Appends as much of s as fits in N characters.
  Text& operator+=(std::string_view s) {
    s_.append(s.substr(0, N - s_.size()));
    return *this;
  }
  // Appends c when the text is shorter than N.
  Text& operator+=(char c) {
    if (s_.size() < N) s_.push_back(c);
    return *this;
  }

  std::string_view view() const { return s_; }   // the characters
  const std::string& str() const { return s_; }  // the characters
  const char* c_str() const { return s_.c_str(); }  // NUL-terminated
  std::size_t size() const { return s_.size(); }    // characters held
  bool empty() const { return s_.empty(); }         // no character held
  // The character at i; REQUIRES: i < size().
  char operator[](std::size_t i) const { return s_[i]; }
  // The characters, wherever a string_view is taken.
  operator std::string_view() const { return s_; }  // NOLINT

  // Whether a holds exactly the characters of b.
  friend bool operator==(const Text& a, std::string_view b) {
    return a.view() == b;
  }
  // Whether a and b differ.
  friend bool operator!=(const Text& a, std::string_view b) {
    return a.view() != b;
  }
  // a and b joined, as an unbounded std::string.
  friend std::string operator+(const Text& a, std::string_view b) {
    std::string r(a.s_);
    r.append(b);
    return r;
  }
  // a and b joined, as an unbounded std::string.
  friend std::string operator+(std::string_view a, const Text& b) {
    std::string r(a);
    r.append(b.s_);
    return r;
  }

 private:
  std::string s_;
};

using Text255 = Text<255>;       // a general text
using FileNameText = Text<79>;   // a file name with its path

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_TEXT_H_

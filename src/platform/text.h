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

template <std::size_t N>
class Text {
 public:
  static constexpr std::size_t kMaxLength = N;

  Text() = default;
  Text(std::string_view s) : s_(s.substr(0, N)) {}  // NOLINT: implicit cut
  Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT
  template <std::size_t M>
  Text(const Text<M>& other) : Text(other.view()) {}  // NOLINT

  Text& operator=(std::string_view s) {
    s_.assign(s.substr(0, N));
    return *this;
  }
  Text& operator=(const char* s) { return *this = std::string_view(s); }
  Text& operator=(const std::string& s) {
    return *this = std::string_view(s);
  }
  template <std::size_t M>
  Text& operator=(const Text<M>& other) {
    return *this = other.view();
  }
  Text& operator+=(std::string_view s) {
    s_.append(s.substr(0, N - s_.size()));
    return *this;
  }
  Text& operator+=(char c) {
    if (s_.size() < N) s_.push_back(c);
    return *this;
  }

  std::string_view view() const { return s_; }
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  char operator[](std::size_t i) const { return s_[i]; }
  operator std::string_view() const { return s_; }  // NOLINT

  friend bool operator==(const Text& a, std::string_view b) {
    return a.view() == b;
  }
  friend bool operator!=(const Text& a, std::string_view b) {
    return a.view() != b;
  }
  friend std::string operator+(const Text& a, std::string_view b) {
    std::string r(a.s_);
    r.append(b);
    return r;
  }
  friend std::string operator+(std::string_view a, const Text& b) {
    std::string r(a);
    r.append(b.s_);
    return r;
  }

 private:
  std::string s_;
};

using Text255 = Text<255>;
using FileNameText = Text<79>;

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_TEXT_H_

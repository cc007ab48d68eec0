// Bounded 8-bit texts.
//
// Every text in the system has a maximum length (255 for general texts, 79
// for file names, 12 for the patch job's names). Text<N> keeps that limit in
// the declaration: assigning or appending a longer value cuts it to N
// characters. Characters are bytes; values above 7Fh are code page 437 and
// pass through unchanged.
#ifndef RENVOLA_PLATFORM_TEXT_H_
#define RENVOLA_PLATFORM_TEXT_H_

#include <algorithm>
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

// Where the folder part of a file name ends: just past its last separator
// ("/" or "\\"), 0 when it has none. The folder part is the host's path
// as given; the rest is the DOS name of the file in that folder.
inline std::size_t FolderPartLength(std::string_view name) {
  const std::size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? 0 : sep + 1;
}

// A file name as the file operations hold it: the folder part is kept as
// given, of any length (a host path: any bytes the host accepts); the name
// in the folder is cut to 79 characters. Everything up to a NUL counts.
class FileNameText {
 public:
  static constexpr std::size_t kMaxNameLength = 79;

  FileNameText() = default;
  FileNameText(std::string_view s) { Assign(s); }  // NOLINT: cuts
  FileNameText(const char* s) : FileNameText(std::string_view(s)) {}  // NOLINT
  FileNameText(const std::string& s)                                  // NOLINT
      : FileNameText(std::string_view(s)) {}
  template <std::size_t M>
  FileNameText(const Text<M>& other) : FileNameText(other.view()) {}  // NOLINT

  FileNameText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  FileNameText& operator=(const char* s) { return *this = std::string_view(s); }
  FileNameText& operator=(const std::string& s) {
    return *this = std::string_view(s);
  }

  std::string_view view() const { return s_; }
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  operator std::string_view() const { return s_; }  // NOLINT
  // The folder part (with its separator) and the name in it.
  std::string_view folder() const { return view().substr(0, Folder()); }
  std::string_view name() const { return view().substr(Folder()); }

  friend bool operator==(const FileNameText& a, std::string_view b) {
    return a.view() == b;
  }
  friend bool operator!=(const FileNameText& a, std::string_view b) {
    return a.view() != b;
  }
  friend std::string operator+(const FileNameText& a, std::string_view b) {
    return a.s_ + std::string(b);
  }
  friend std::string operator+(std::string_view a, const FileNameText& b) {
    std::string r(a);
    r.append(b.s_);
    return r;
  }

 private:
  std::size_t Folder() const { return FolderPartLength(s_); }
  void Assign(std::string_view s) {
    s = s.substr(0, s.find('\0'));
    const std::size_t folder = FolderPartLength(s);
    s_.assign(
        s.substr(0, folder + std::min(s.size() - folder, kMaxNameLength)));
  }
  std::string s_;
};

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_TEXT_H_

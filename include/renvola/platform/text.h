// Bounded 8-bit texts.
//
// Every text in the system has a maximum length (255 for general texts, 79
// for a file's name in its folder, 12 for the patch job's names). Text<N> keeps
// that limit in the declaration: assigning or appending a longer value cuts it
// to N characters. Characters are bytes; values above 7Fh are code page 437 and
// pass through unchanged.
#ifndef RENVOLA_PLATFORM_TEXT_H_
#define RENVOLA_PLATFORM_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)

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
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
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

  std::string_view view() const { return s_; }      // the characters
  const std::string& str() const { return s_; }     // the characters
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

using Text255 = Text<255>;  // a general text

// Where the folder part of a file name ends: just past its last separator
// ("/" or "\\"), or past a drive ("C:NAME", that drive's current folder)
// when there is none; 0 when it has neither. The folder part is the host's
// path as given; the rest is the DOS name of the file in that folder.
inline std::size_t FolderPartLength(std::string_view name) {
  const std::size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) return sep + 1;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') ||
                      (name[0] >= 'a' && name[0] <= 'z'));
  return drive ? 2 : 0;
}

// A file name as the file operations hold it: the folder part is kept as
// given, of any length (a host path: any bytes the host accepts); the name
// in the folder is cut to 79 characters. Everything up to a NUL counts.
class FileNameText {
 public:
  // The most characters of the name in its folder.
  static constexpr std::size_t kMaxNameLength = 79;

  // The empty name.
  FileNameText() = default;
  // s up to a NUL, its name in the folder cut (implicit, as a Text's).
  FileNameText(std::string_view s) { Assign(s); }  // NOLINT: cuts
  // The NUL-terminated s, cut as above.
  FileNameText(const char* s) : FileNameText(std::string_view(s)) {}  // NOLINT
  // s, cut as above.
  FileNameText(const std::string& s)  // NOLINT
      : FileNameText(std::string_view(s)) {}
  // A bounded text's value, cut as above.
  template <std::size_t M>
  FileNameText(const Text<M>& other) : FileNameText(other.view()) {}  // NOLINT

  // Assigns s, cut as above.
  FileNameText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  // Assigns the NUL-terminated s, cut as above.
  FileNameText& operator=(const char* s) { return *this = std::string_view(s); }
  // Assigns s, cut as above.
  FileNameText& operator=(const std::string& s) {
    return *this = std::string_view(s);
  }

  // The whole name.
  std::string_view view() const { return s_; }
  // The whole name as a string.
  const std::string& str() const { return s_; }
  // The whole name, NUL-terminated.
  const char* c_str() const { return s_.c_str(); }
  // Its length in characters.
  std::size_t size() const { return s_.size(); }
  // Whether it has no characters.
  bool empty() const { return s_.empty(); }
  // The whole name (implicit, for string_view parameters).
  operator std::string_view() const { return s_; }  // NOLINT
  // The folder part, with its separator ("" when there is none).
  std::string_view folder() const { return view().substr(0, Folder()); }
  // The name in the folder.
  std::string_view name() const { return view().substr(Folder()); }

  // Whether a holds exactly b.
  friend bool operator==(const FileNameText& a, std::string_view b) {
    return a.view() == b;
  }
  // Whether a differs from b.
  friend bool operator!=(const FileNameText& a, std::string_view b) {
    return a.view() != b;
  }
  // a followed by b, unbounded.
  friend std::string operator+(const FileNameText& a, std::string_view b) {
    return a.s_ + std::string(b);
  }
  // a followed by b, unbounded.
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

#pragma GCC visibility pop

#endif  // RENVOLA_PLATFORM_TEXT_H_

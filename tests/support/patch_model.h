// The reference of the patch copy's rules, shared by the unit tests, the
// end-to-end runs and the fuzz target: every whole occurrence of the search
// sequence is replaced, left to right, never overlapping, and counted.
#ifndef RENVOLA_TESTS_SUPPORT_PATCH_MODEL_H_
#define RENVOLA_TESTS_SUPPORT_PATCH_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace renvola::testing {

// The bytes of values, each taken modulo 256.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline const std::string kSearch("\x01\0\0\0\0\0\0\0\0\0\x6C\x07", 12);
inline const std::string kReplace("\x01\0\0\0\0\0\0\0\0\0\x85\x07", 12);

// s with every occurrence replaced; *count (when given) is how many were.
inline std::string Patched(std::string s, int32_t* count = nullptr) {
  int32_t n = 0;
  for (std::size_t at = s.find(kSearch); at != std::string::npos;
       at = s.find(kSearch, at + kSearch.size())) {
    s.replace(at, kSearch.size(), kReplace);
    ++n;
  }
  if (count != nullptr) *count = n;
  return s;
}

// How many occurrences the copy replaces in s.
inline int32_t Occurrences(const std::string& s) {
  int32_t n = 0;
  (void)Patched(s, &n);
  return n;
}

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_PATCH_MODEL_H_

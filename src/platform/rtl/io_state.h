// Shared by the file-variable primitives (file_var.cc, text_var.cc): the
// pending I/O error and the name field. Private to the runtime.
#ifndef RENVOLA_PLATFORM_RTL_IO_STATE_H_
#define RENVOLA_PLATFORM_RTL_IO_STATE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/text.h>

namespace renvola::rtl::internal {

// True when an error is pending: every primitive then does nothing.
bool Blocked();
// Records a DOS or runtime code as the pending error (0 does nothing).
void Fail(dos::DosCode dos_or_runtime_code);

// The name in a field: the bytes before the first NUL, at most 79.
inline std::string_view NameOf(const char (&field)[kNameField]) {
  std::size_t n = 0;
  while (n < kNameField - 1 && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

// Stores name (cut at a NUL or after 79 bytes) and clears the rest.
inline void StoreName(char (&field)[kNameField], std::string_view name) {
  std::size_t n = 0;
  while (n < name.size() && n < kNameField - 1 && name[n] != '\0') ++n;
  std::memset(field, 0, kNameField);
  std::memcpy(field, name.data(), n);
}

// Binds a variable to name: the folder part as given, the name in it in
// the field (FileNameText's rule).
template <typename Var>
void StoreFullName(Var& f, std::string_view name) {
  const FileNameText cut(name);
  f.folder.assign(cut.folder());
  StoreName(f.name, cut.name());
}

// The whole name a variable was assigned: its folder part and its name.
template <typename Var>
std::string FullName(const Var& f) {
  return f.folder + std::string(NameOf(f.name));
}

inline bool IsOpen(FileState state) {
  return state == FileState::kInput || state == FileState::kOutput ||
         state == FileState::kInOut;
}

}  // namespace renvola::rtl::internal

#endif  // RENVOLA_PLATFORM_RTL_IO_STATE_H_

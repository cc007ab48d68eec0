#include <renvola/support/status.h>

#include <cstring>
#include <vector>

namespace renvola {

uint16_t IoStatus = 0;
bool IoOK = true;
Text255 LastErrorText;
uint8_t CheckedOpenMode = 66;

namespace {

// One saved mode per open SaveOpenMode; the pairs nest. Never destroyed:
// the exit chain's handlers open files at a normal end too.
std::vector<uint8_t>& SavedModes() {
  static auto* saved = new std::vector<uint8_t>();
  return *saved;
}

template <typename Var>
FileNameText NameOf(const Var& f) {
  std::size_t n = 0;
  while (n < 79 && f.name[n] != '\0') ++n;
  return f.folder + std::string(f.name, n);
}

}  // namespace

void ResetIoStatus() {
  IoStatus = 0;
  LastErrorText = "";
  IoOK = true;
}

void SaveOpenMode() {
  SavedModes().push_back(OpenMode);
  OpenMode = CheckedOpenMode;
}

void RestoreOpenMode() {
  auto& saved = SavedModes();
  if (saved.empty()) return;  // unmatched: leave the mode as it is
  OpenMode = saved.back();
  saved.pop_back();
}

FileNameText AssignedName(const FileVar& f) { return NameOf(f); }
FileNameText AssignedName(const TextVar& f) { return NameOf(f); }

}  // namespace renvola

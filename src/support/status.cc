#include "support/status.h"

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

Text<79> NameField(const char (&field)[rtl::kNameField]) {
  std::size_t n = 0;
  while (n < 79 && field[n] != '\0') ++n;
  return Text<79>(std::string_view(field, n));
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

Text<79> AssignedName(const FileVar& f) { return NameField(f.name); }
Text<79> AssignedName(const TextVar& f) { return NameField(f.name); }

}  // namespace renvola

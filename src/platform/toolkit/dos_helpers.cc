/*
 * Answers questions about file names and the environment block. The file-name functions first pass
 * their argument through DosName, so they work on the same text DOS would act on. Of these, only
 * FileExists asks DOS; the others work on text alone. EnvironmentValue searches a block its caller
 * supplies, such as the one ProgramEnvironment returns.
 */
#include "platform/toolkit/dos_helpers.h"

#include "platform/dos/dos.h"
#include <renvola/platform/toolkit/text_helpers.h>

namespace renvola {
namespace {

constexpr std::size_t kExtensionLength = 4;

// The name DOS is given: the call takes it up to its first NUL, and the
// file operations hold no more than 79 characters.
FileNameText DosName(std::string_view name) {
  // Without a NUL, find gives npos and substr takes the whole name; the cut to 79 then happens in
  // FileNameText.
  return FileNameText(name.substr(0, name.find('\0')));
}

}  // namespace

bool FileExists(std::string_view name) {
  const FileNameText dos_name = DosName(name);
  if (dos_name.empty()) return false;
  uint8_t attr = 0;
  if (dos::Dos().GetAttributes(dos_name.view(), &attr) != dos::kOk) {
    return false;
  }
  return (attr & (dos::kAttrDirectory | dos::kAttrVolume)) == 0;
}

Text255 ReplaceExtension(std::string_view name, std::string_view ext) {
  const FileNameText dos_name = DosName(name);
  const std::string_view n = dos_name.view();
  const std::string_view e = ext.substr(0, kExtensionLength);
  if (n.empty()) return Text255();
  const std::size_t dot = n.rfind('.');
  std::string out;
  // A dot followed by a backslash belongs to a folder: in "C:\BBS.V4\N1" the last dot is no
  // extension, so ".SAV" is added at the end.
  if (dot != std::string_view::npos &&
      n.find('\\', dot) == std::string_view::npos) {
    out = n.substr(0, dot + 1);
  } else {
    out = n;
    out += '.';
  }
  out += e;
  return out;
}

Text<64> FileNamePart(std::string_view path) {
  const FileNameText dos_name = DosName(path);
  const std::string_view p = dos_name.view();
  const std::size_t sep = p.find_last_of("\\:");
  return p.substr(sep == std::string_view::npos ? 0 : sep + 1);
}

std::string ProgramEnvironment() {
  std::string block;
  if (!dos::Dos().EnvironmentBlock(&block)) return std::string();
  return block;
}

Text255 EnvironmentValue(std::string_view env, std::string_view name) {
  const Text255 wanted = UpperCaseText(name);
  if (wanted.empty() || wanted.view().find('=') != std::string_view::npos) {
    return Text255();
  }
  std::size_t pos = 0;
  while (pos < env.size()) {
    std::size_t end = env.find('\0', pos);
    // The last entry may lack its NUL; it then runs to the end of env.
    if (end == std::string_view::npos) end = env.size();
    const std::string_view entry = env.substr(pos, end - pos);
    if (entry.empty()) break;  // the block's closing NUL
    const std::size_t eq = entry.find('=');
    // The whole name must be equal, so looking for "AB" passes over "ABC=1".
    if (eq != std::string_view::npos && entry.substr(0, eq) == wanted.view()) {
      return entry.substr(eq + 1);
    }
    // After an entry without a NUL this lies past env.size(), which ends the loop.
    pos = end + 1;
  }
  return Text255();
}

}  // namespace renvola

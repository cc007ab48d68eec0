// File-name and environment helpers.
#ifndef RENVOLA_PLATFORM_DOS_HELPERS_H_
#define RENVOLA_PLATFORM_DOS_HELPERS_H_

#include <string>
#include <string_view>

#include "platform/text.h"

namespace renvola {

// True when the attributes of the non-empty name (used unchanged) can be
// read and it is no directory or volume label.
bool FileExists(std::string_view name);
// ext cut to 4 characters; see the implementation for the exact rule.
Text255 ReplaceExtension(std::string_view name, std::string_view ext);
// What follows the last "\" or ":" (all of it if none), at most 64
// characters.
Text<64> FileNamePart(std::string_view path);
// The program's environment block ("NAME=value\0...\0\0"); empty when the
// program owns none.
std::string ProgramEnvironment();
// The rest of the first entry of env that begins with UpperCaseText(name)
// + "=", at most 255 characters; empty when there is none. Entries without
// "=" are skipped.
Text255 EnvironmentValue(std::string_view env, std::string_view name);

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_DOS_HELPERS_H_

// File-name and environment helpers.
//
// A name is taken as DOS would see it: up to its first NUL and at most 79
// characters. The environment block is scanned within its own bounds, so a
// block that lacks its final NULs cannot make a lookup read past its end.
#ifndef RENVOLA_PLATFORM_TOOLKIT_DOS_HELPERS_H_
#define RENVOLA_PLATFORM_TOOLKIT_DOS_HELPERS_H_

#include <string>
#include <string_view>

#include <renvola/platform/text.h>

namespace renvola {

// True when the name is non-empty, its attributes can be read (the name is
// used unchanged: no case change, no trimming) and it is no directory or
// volume label. Any failure of the query counts as false.
[[nodiscard]] bool FileExists(std::string_view name);
// ext cut to 4 characters. A name holding a dot with no "\" after its last
// dot: the name up to and with that dot, then ext. An empty name: empty.
// Any other name: name + "." + ext.
Text255 ReplaceExtension(std::string_view name, std::string_view ext);
// What follows the last "\" or ":" (all of it if none), at most 64
// characters.
Text<64> FileNamePart(std::string_view path);
// The program's environment block ("NAME=value\0...\0\0"); empty when the
// program owns none.
std::string ProgramEnvironment();
// The rest of the first entry of env whose name (the part before its first
// "=") is byte for byte UpperCaseText(name), at most 255 characters. Empty
// when there is none, and for a name that is empty or holds "=" itself.
// Entries without "=" are skipped; the block ends at an empty entry or at
// the end of env.
Text255 EnvironmentValue(std::string_view env, std::string_view name);

}  // namespace renvola

#endif  // RENVOLA_PLATFORM_TOOLKIT_DOS_HELPERS_H_

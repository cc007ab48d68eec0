// DOS names on a POSIX host: turning a DOS-style name (relative to the
// current directory, "\" or "/" between components) into the host path of
// the entry it means, finding existing entries whatever the case of their
// letters, and matching DOS wildcard patterns.
//
// Names are 8-bit bytes. Only the ASCII letters fold for comparison; bytes
// above 7Fh pass through unchanged and compare as they stand.
#ifndef RENVOLA_PLATFORM_DOS_HOST_NAMES_H_
#define RENVOLA_PLATFORM_DOS_HOST_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace renvola::dos {

struct HostName {
  // The host path to use: every existing component spelt as stored, a
  // missing last component as the caller gave it.
  std::string path;
  // The directory that holds the entry ("." for the current directory).
  std::string directory;
  // The last component as it will be used (as stored when it exists).
  std::string last;
  // True when the last component names an existing entry (a dangling
  // symbolic link counts: it occupies the name).
  bool exists = false;
};

// Resolves name. Returns 0 and fills *out, or a DOS code: 2 for an empty
// name, 3 when a directory on the way is missing or is no directory, 15 for
// a drive prefix ("C:"; the host has no drive letters). The name is cut at
// an embedded NUL. Each component first tries its exact spelling and then
// the entries of its directory compared without regard to ASCII case; of
// several such entries the one first in byte order is taken, so the answer
// does not depend on directory order.
uint16_t ResolveDosName(std::string_view name, HostName* out);

// True when s holds a DOS wildcard ("*" or "?").
bool HasWildcards(std::string_view s);

// DOS-style wildcard match of one name component, ignoring ASCII case:
// "*" matches any run of characters, "?" one character or none at the end
// of the name or before a dot, and a final ".*" or ".???" also matches a
// name without an extension ("QUORLEX.*" matches "QUORLEX"). Runs in time
// proportional to |pattern| * |name|.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_HOST_NAMES_H_

// DOS names on the host: turning a name (its folder part, up to the
// last "/" or "\\" or a drive's "C:", a host path; the name in that folder
// a DOS name) into the host path of the entry it means, finding an
// existing entry of the folder whatever the case of its letters, and
// matching DOS wildcard patterns.
//
// Names are 8-bit bytes. Only the ASCII letters fold for comparison; bytes
// above 7Fh pass through unchanged and compare as they stand.
#ifndef RENVOLA_PLATFORM_DOS_NAMES_H_
#define RENVOLA_PLATFORM_DOS_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/host/file_system.h"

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
  // What the resolution saw at path without following a final symbolic
  // link, when it looked there (entry_known): callers that would look again
  // take it from here.
  bool entry_known = false;
  host::FileInfo entry;
};

// Resolves name. Returns 0 and fills *out, or a DOS code: 2 for an empty
// name, 3 when the folder is missing or is no directory, 15 for a drive
// prefix ("C:") on a host without drive letters. The name is cut at an
// embedded NUL. The folder part is used exactly as given (the host's own
// path: its case and bytes as they stand, any length the host accepts),
// except that "\\" and "/" both separate there, written as the host's
// separator. A root the host has (Windows: a drive, "\\server\share\",
// the "\\?\" forms; POSIX: "/") is taken as the host gives it.
// The name in the folder first tries its exact spelling and then the
// entries of the folder compared without regard to ASCII case; of several
// such entries the one first in byte order is taken, so the answer does
// not depend on directory order.
// made_exclusively: the caller makes the name by an exclusive create or a
// rename that never replaces, which fail on an entry that is there; a name
// that a kept listing (KeepListings) does not hold is then taken as
// missing without a look.
DosCode ResolveDosName(std::string_view name, HostName* out,
                       bool made_exclusively = false);

// The host path of the folder that holds name ("." for the current one),
// as ResolveDosName gives it in HostName::directory, without looking at
// the name itself.
DosCode ResolveDosFolder(std::string_view name, std::string* dir);

// The host path of name in host directory dir ("" or "." is the current
// one), joined with the host's separator unless dir ends with one or is a
// drive's current folder ("C:"), which takes the name as it stands.
std::string JoinHostPath(const std::string& dir, std::string_view name);

// The number of entries of host directory dir whose names equal name
// without regard to ASCII case (0 when dir cannot be read).
uint32_t CountFoldedEntries(const std::string& dir, std::string_view name);

// What one listing says of a name in its folder: the stored spelling that
// ResolveDosName would take ("" when there is none) and the number of
// entries that spell it in any case.
struct FoldedLookup {
  std::string stored;
  uint32_t spellings = 0;
};

// Looks up count names of one folder from one listing of it: *dir gets the
// folder's host path ("" for the current one), found[i] what the listing
// says of names[i]. False, with nothing to go by, when a name is no plain
// name in a folder (a missing folder, "DIR\", "."), the names are in
// different folders or the folder cannot be listed: the caller then looks
// them up one by one.
bool LookUpTogether(const std::string_view* names, uint32_t count,
                    std::string* dir, FoldedLookup* found);

// A kept listing (see DosServices::KeepListing): while keeping is on, the
// listing LookUpTogether made of a folder is kept, and a name of that
// folder missing under its own spelling is looked up in it instead of in a
// new listing. This process's own creates, renames and erases there are
// noted in it as they succeed; another process's changes are seen only by
// the next LookUpTogether. Turning keeping off forgets the listing. One
// thread's state: the DOS services are used from one thread.
void KeepListings(bool keep);
// The folder handle a kept listing of directory (a host folder as
// HostName::directory gives it) holds open, for its flush: false when
// there is none.
bool KeptFolderHandle(const std::string& directory, host::FileHandle* handle);
// A successful create or rename of this process made name in directory (a
// host folder as HostName::directory gives it).
void NoteEntryMade(const std::string& directory, const std::string& name);
// A successful erase or rename of this process took name from directory.
void NoteEntryGone(const std::string& directory, const std::string& name);

// True when s holds a DOS wildcard ("*" or "?").
bool HasWildcards(std::string_view s);

// DOS-style wildcard match of one name component, ignoring ASCII case:
// "*" matches any run of characters, "?" one character or none at the end
// of the name or before a dot, and a final ".*" or ".???" also matches a
// name without an extension ("QUORLEX.*" matches "QUORLEX"). Runs in time
// proportional to |pattern| * |name|.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

// How RenameWithoutReplacing goes about it; tests start further down the
// list to reach the fallbacks of filesystems that lack the earlier ways.
enum class RenameMethod : uint8_t {
  kNoReplaceFlag,    // renameat2 with RENAME_NOREPLACE
  kLinkAndUnlink,    // a second name with link(), then the first removed
  kCheckThenRename,  // a look, then rename(); the one way with a window
};

// Renames host path from to host path to, never replacing an entry at to
// (5 when there is one). Tries the methods from `first` on, each next one
// only when the filesystem does not support the previous: renameat2 with
// RENAME_NOREPLACE is atomic; link() fails with EEXIST on an existing
// name, and a crash between its two steps leaves both names on the same
// file, never none; only a filesystem without either (rare: some FUSE and
// network mounts) falls back to looking first, which another process could
// race within microseconds. Directories skip the link step.
DosCode RenameWithoutReplacing(
    const std::string& from, const std::string& to, bool is_directory,
    RenameMethod first = RenameMethod::kNoReplaceFlag);

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_NAMES_H_

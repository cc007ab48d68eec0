#include "platform/dos/names.h"

#include <algorithm>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/error_map.h"
#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include <renvola/platform/text.h>

namespace renvola::dos {
namespace {

using host::HostError;

host::FileSystem& CurrentFileSystem() { return *host::CurrentFileSystem(); }

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// kOk when path names an existing entry (without following a final
// symbolic link), kNotFound when it does not, or another error.
HostError Probe(const std::string& path, host::FileInfo* st) {
  return CurrentFileSystem().InspectPath(path, /*follow_link=*/false, st);
}

// What entries say of name: how many spell it in any case, and the
// spelling a look-up takes, the exact one where it is there, else the
// first in byte order (so the answer does not depend on directory order).
FoldedLookup FoldOver(const std::vector<std::string>& entries,
                      std::string_view name) {
  FoldedLookup found;
  for (const std::string& entry : entries) {
    if (!EqualIgnoringAsciiCase(entry, name)) continue;
    ++found.spellings;
    if (found.stored == name) continue;
    if (entry == name || found.stored.empty() || entry < found.stored) {
      found.stored = entry;
    }
  }
  return found;
}

// The kept listing: the folder ("." for the current one) and its entries.
struct KeptListing {
  bool keeping = false;
  bool held = false;
  std::string directory;
  std::vector<std::string> entries;
  // The folder kept open for its listings and its flush (kNoFile when none
  // is), and which folder it is.
  host::FileHandle handle = host::kNoFile;
  std::string handle_directory;
  // The file system the handle is of: one put in place since (a test's)
  // is not asked to close it.
  host::FileSystem* handle_file_system = nullptr;
};

// Forgets the listing and lets go of the folder handle.
void ForgetKept(KeptListing& kept) {
  kept.held = false;
  kept.entries.clear();
  if (kept.handle != host::kNoFile &&
      kept.handle_file_system == &CurrentFileSystem()) {
    (void)CurrentFileSystem().Close(kept.handle);  // read only: nothing lost
  }
  kept.handle = host::kNoFile;
}
KeptListing& Kept() {
  static KeptListing* const kept = new KeptListing;
  return *kept;
}
std::string FolderKey(const std::string& dir) {
  return dir.empty() ? std::string(".") : dir;
}

// The stored spelling of component in dir that equals it without regard to
// ASCII case in *found, left empty when there is none. A directory that
// cannot be listed (a network filesystem whose server is gone) is an
// error, not a miss.
HostError FindFolded(const std::string& dir, std::string_view component,
                     std::string* found) {
  found->clear();
  const KeptListing& kept = Kept();
  if (kept.held && kept.directory == FolderKey(dir)) {
    *found = FoldOver(kept.entries, component).stored;
    return HostError::kOk;
  }
  std::vector<std::string> entries;
  if (HostError e = CurrentFileSystem().ListDirectory(dir.empty() ? "." : dir,
                                                      &entries)) {
    return e == HostError::kNotFound || e == HostError::kNotDirectory
               ? HostError::kOk
               : e;
  }
  *found = FoldOver(entries, component).stored;
  return HostError::kOk;
}

// Lists folder dir ("" for the current one) through the folder handle the
// kept listing holds, opening it first when it holds none or another;
// by path where the host lists only so.
HostError ListKeptFolder(const std::string& dir,
                         std::vector<std::string>* entries) {
  KeptListing& kept = Kept();
  const std::string key = FolderKey(dir);
  bool rewind = true;
  if (kept.handle == host::kNoFile || kept.handle_directory != key ||
      kept.handle_file_system != &CurrentFileSystem()) {
    ForgetKept(kept);
    host::OpenRequest request;
    request.access = host::Access::kRead;
    request.directory = true;
    host::FileHandle handle = host::kNoFile;
    if (CurrentFileSystem().Open(key, request, &handle) != HostError::kOk) {
      return CurrentFileSystem().ListDirectory(key, entries);
    }
    kept.handle = handle;
    kept.handle_directory = key;
    kept.handle_file_system = &CurrentFileSystem();
    rewind = false;
  }
  const HostError e =
      CurrentFileSystem().ListOpenDirectory(kept.handle, rewind, entries);
  if (e != HostError::kNotSupported) return e;
  return CurrentFileSystem().ListDirectory(key, entries);
}

}  // namespace

std::string JoinHostPath(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  const char separator = CurrentFileSystem().PathSeparator();
  // A drive's current folder ("C:") takes the name right after it.
  const bool drive_folder = dir.size() == 2 && dir[1] == ':' &&
                            CurrentFileSystem().PathRootLength(dir) == 2;
  if (dir.back() == '/' || dir.back() == separator || drive_folder) {
    return dir + std::string(name);
  }
  return dir + separator + std::string(name);
}

std::string FolderPrefix(std::string dir) {
  const char separator = CurrentFileSystem().PathSeparator();
  const bool drive_folder = dir.size() == 2 && dir[1] == ':' &&
                            CurrentFileSystem().PathRootLength(dir) == 2;
  if (dir.empty() || dir.back() == '/' || dir.back() == separator ||
      drive_folder) {
    return dir;
  }
  return dir + separator;
}

bool HostTakesFolderName(const std::string& path) {
  return CurrentFileSystem().TakesPathAsWritten(path);
}

namespace {

// The folder part of name as a host path ("" for the current folder,
// checked to be a directory) and the name in it, as ResolveDosName takes
// them apart.
DosCode SplitDosName(std::string_view name, std::string* dir_out,
                     std::string* last_out) {
  name = name.substr(0, name.find('\0'));
  if (name.empty()) return kFileNotFound;

  // "\\" separates as in every DOS name; a host whose separator is "\\"
  // takes "/" there as its own. The name in the folder has neither.
  const char separator = CurrentFileSystem().PathSeparator();
  std::string text(name);
  std::replace(text.begin(), text.end(), separator == '/' ? '\\' : '/',
               separator);
  // The root, where the host has one, is the host's own: a drive or share
  // of Windows, "/" of POSIX. A drive elsewhere is none this host knows.
  const std::size_t root_length = CurrentFileSystem().PathRootLength(text);
  if (root_length == 0 && text.size() >= 2 && text[1] == ':') {
    return kInvalidDrive;
  }
  // The folder part is the host's path as given: no case folding, no
  // other change of its bytes, no limit but the host's. A root keeps its
  // separator ("C:\" stays itself), and a root alone ("\\server\share")
  // is all folder.
  const std::size_t folder_length =
      std::max(FolderPartLength(text), root_length);
  *last_out = text.substr(folder_length);
  std::string dir = text.substr(0, folder_length);
  if (!dir.empty()) {
    if (dir.size() > root_length && dir.back() == separator) dir.pop_back();
    host::FileInfo st;
    if (HostError e =
            CurrentFileSystem().InspectPath(dir, /*follow_link=*/true, &st)) {
      return e == HostError::kNotFound || e == HostError::kNotDirectory
                 ? kPathNotFound
                 : DosErrorFromHost(e, HostOp::kName);
    }
    if (st.type != host::EntryType::kDirectory) return kPathNotFound;
  }
  *dir_out = std::move(dir);
  return kOk;
}

}  // namespace

DosCode ResolveDosFolder(std::string_view name, std::string* dir) {
  std::string folder, last;
  if (DosCode e = SplitDosName(name, &folder, &last)) return e;
  *dir = folder.empty() ? "." : folder;
  return kOk;
}

DosCode ResolveDosName(std::string_view name, HostName* out,
                       bool made_exclusively) {
  std::string dir, last_text;
  if (DosCode e = SplitDosName(name, &dir, &last_text)) return e;
  const std::string_view last = last_text;

  out->directory = dir.empty() ? "." : dir;
  if (last.empty() || last == "." || last == "..") {
    // "DIR\", "DIR\." or ".": the directory itself is the entry.
    out->path = last == ".." ? JoinHostPath(dir, last) : out->directory;
    out->last = ".";
    out->exists = true;
    return kOk;
  }
  // A name to be made exclusively that a kept listing of its folder does
  // not hold in any spelling is taken as missing without a look: the
  // exclusive create or the rename that never replaces fails on an entry
  // another process put there since.
  const KeptListing& kept = Kept();
  if (made_exclusively && kept.held && kept.directory == FolderKey(dir) &&
      FoldOver(kept.entries, last).spellings == 0) {
    out->exists = false;
    out->last = std::string(last);
    out->path = JoinHostPath(dir, out->last);
    return kOk;
  }
  // The name in the folder keeps the DOS rule: any case finds it.
  const HostError err = Probe(JoinHostPath(dir, last), &out->entry);
  if (err == HostError::kOk) {
    out->last = std::string(last);
    out->exists = true;
    out->entry_known = true;
  } else if (err == HostError::kNotFound) {
    std::string stored;
    if (HostError e = FindFolded(dir, last, &stored)) {
      return DosErrorFromHost(e, HostOp::kName);
    }
    out->exists = !stored.empty();
    out->last = out->exists ? stored : std::string(last);
  } else if (err == HostError::kNotDirectory) {
    return kPathNotFound;
  } else {
    return DosErrorFromHost(err, HostOp::kName);
  }
  out->path = JoinHostPath(dir, out->last);
  return kOk;
}

uint32_t CountFoldedEntries(const std::string& dir, std::string_view name) {
  std::vector<std::string> entries;
  if (CurrentFileSystem().ListDirectory(dir.empty() ? "." : dir, &entries) !=
      HostError::kOk) {
    return 0;
  }
  return FoldOver(entries, name).spellings;
}

bool LookUpTogether(const std::string_view* names, uint32_t count,
                    std::string* dir, FoldedLookup* found) {
  std::vector<std::string> lasts(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string folder;
    if (SplitDosName(names[i], &folder, &lasts[i]) != kOk) return false;
    if (lasts[i].empty() || lasts[i] == "." || lasts[i] == ".." ||
        (i > 0 && folder != *dir)) {
      return false;
    }
    *dir = std::move(folder);
  }
  std::vector<std::string> entries;
  KeptListing& kept = Kept();
  const HostError listed = kept.keeping
                               ? ListKeptFolder(*dir, &entries)
                               : CurrentFileSystem().ListDirectory(
                                     dir->empty() ? "." : *dir, &entries);
  if (listed != HostError::kOk) return false;
  for (uint32_t i = 0; i < count; ++i) found[i] = FoldOver(entries, lasts[i]);
  if (kept.keeping) {
    kept.held = true;
    kept.directory = FolderKey(*dir);
    kept.entries = std::move(entries);
  }
  return true;
}

void KeepListings(bool keep) {
  KeptListing& kept = Kept();
  // Either way a listing kept so far goes: keeping starts afresh.
  ForgetKept(kept);
  kept.keeping = keep;
}

bool KeptFolderHandle(const std::string& directory, host::FileHandle* handle) {
  const KeptListing& kept = Kept();
  if (kept.handle == host::kNoFile ||
      kept.handle_file_system != &CurrentFileSystem() ||
      kept.handle_directory != FolderKey(directory)) {
    return false;
  }
  *handle = kept.handle;
  return true;
}

void NoteEntryMade(const std::string& directory, const std::string& name) {
  KeptListing& kept = Kept();
  if (!kept.held || kept.directory != FolderKey(directory)) return;
  if (std::find(kept.entries.begin(), kept.entries.end(), name) ==
      kept.entries.end()) {
    kept.entries.push_back(name);
  }
}

void NoteEntryGone(const std::string& directory, const std::string& name) {
  KeptListing& kept = Kept();
  if (!kept.held || kept.directory != FolderKey(directory)) return;
  kept.entries.erase(
      std::remove(kept.entries.begin(), kept.entries.end(), name),
      kept.entries.end());
}

bool HasWildcards(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  const size_t np = pattern.size();
  const size_t nn = name.size();
  // match[i][j]: pattern[i..] matches name[j..]. Filled from the end so each
  // cell reads only cells already known.
  std::vector<std::vector<bool>> match(np + 1, std::vector<bool>(nn + 1));
  match[np][nn] = true;
  for (size_t i = np; i-- > 0;) {
    const char p = pattern[i];
    // ".*", ".??" and the like at the end make the extension optional.
    bool optional_extension = p == '.' && i + 1 < np;
    for (size_t k = i + 1; optional_extension && k < np; ++k) {
      if (pattern[k] != '*' && pattern[k] != '?') optional_extension = false;
    }
    for (size_t j = nn + 1; j-- > 0;) {
      const bool at_end = j == nn;
      bool m = false;
      if (p == '*') {
        m = match[i + 1][j] || (!at_end && match[i][j + 1]);
      } else if (p == '?') {
        m = (!at_end && match[i + 1][j + 1]) ||
            ((at_end || name[j] == '.') && match[i + 1][j]);
      } else {
        m = !at_end && FoldAscii(p) == FoldAscii(name[j]) &&
            match[i + 1][j + 1];
        if (!m && optional_extension && at_end) m = true;
      }
      match[i][j] = m;
    }
  }
  return match[0][0];
}

DosCode RenameWithoutReplacing(const std::string& from, const std::string& to,
                               bool is_directory, RenameMethod first) {
  if (first == RenameMethod::kNoReplaceFlag) {
    const HostError e =
        CurrentFileSystem().Rename(from, to, host::RenameMode::kNoReplace);
    if (e == HostError::kOk) return kOk;
    if (e != HostError::kInvalid && e != HostError::kNotSupported) {
      return DosErrorFromHost(e, HostOp::kName);
    }
    first = RenameMethod::kLinkAndUnlink;
  }
  if (first == RenameMethod::kLinkAndUnlink && !is_directory) {
    const HostError e = CurrentFileSystem().Link(from, to);
    if (e == HostError::kOk) {
      const HostError removed = CurrentFileSystem().Remove(from);
      // Another process removed the old name meanwhile: the file has only
      // the new one, as after a rename. The new name is never taken back
      // then: others may be using the file under it already.
      if (removed == HostError::kOk || removed == HostError::kNotFound) {
        return kOk;
      }
      (void)CurrentFileSystem().Remove(to);
      return DosErrorFromHost(removed, HostOp::kName);
    }
    if (e != HostError::kNotPermitted && e != HostError::kNotSupported &&
        e != HostError::kTooManyLinks) {
      return DosErrorFromHost(e, HostOp::kName);
    }
  }
  // Neither way exists here. An empty placeholder claimed at `to` would
  // close the window but, left behind by a crash, would pass for an
  // existing file (a backup that is not one); a look leaves nothing behind.
  host::FileInfo st;
  const HostError seen = Probe(to, &st);
  if (seen == HostError::kOk) return kAccessDenied;
  if (seen != HostError::kNotFound)
    return DosErrorFromHost(seen, HostOp::kName);
  if (HostError e =
          CurrentFileSystem().Rename(from, to, host::RenameMode::kReplace)) {
    return DosErrorFromHost(e, HostOp::kName);
  }
  return kOk;
}

}  // namespace renvola::dos

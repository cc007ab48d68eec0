#include "platform/dos/host_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/host_error.h"

namespace renvola::dos {
namespace {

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

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// 0 when path names an existing entry (without following a final symbolic
// link), ENOENT when it does not, or another errno.
int Probe(const std::string& path, struct stat* st) {
  if (lstat(path.c_str(), st) == 0) return 0;
  return errno;
}

// The stored spelling of component in dir that equals it without regard to
// ASCII case, or empty when there is none. want_directory restricts the
// search to directories (following symbolic links).
std::string FindFolded(const std::string& dir, std::string_view component,
                       bool want_directory) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (struct dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (!EqualIgnoringAsciiCase(entry, component)) continue;
    if (want_directory) {
      struct stat st;
      if (stat(Join(dir, entry).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        continue;
      }
    }
    if (best.empty() || entry < best) best = std::string(entry);
  }
  closedir(d);
  return best;
}

}  // namespace

uint16_t ResolveDosName(std::string_view name, HostName* out) {
  name = name.substr(0, name.find('\0'));
  if (name.size() >= 2 && name[1] == ':') return kInvalidDrive;
  if (name.empty()) return kFileNotFound;

  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  const bool absolute = rest.front() == '/';
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A name that ends in a separator names the directory itself.
  const bool names_directory = text.back() == '/';

  std::string dir = absolute ? "/" : "";
  struct stat st;
  for (size_t i = 0;
       i + 1 < parts.size() || (names_directory && i < parts.size()); ++i) {
    std::string_view part = parts[i];
    if (part != "." && part != "..") {
      int err = Probe(Join(dir, part), &st);
      if (err == ENOENT) {
        std::string stored = FindFolded(dir, part, /*want_directory=*/true);
        if (stored.empty()) return kPathNotFound;
        dir = Join(dir, stored);
        continue;
      }
      if (err != 0) return DosErrorFromErrno(err, HostOp::kName);
    }
    dir = Join(dir, part);
    if (stat(dir.c_str(), &st) != 0) {
      return errno == ENOENT ? kPathNotFound
                             : DosErrorFromErrno(errno, HostOp::kName);
    }
    if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  }

  out->directory = dir.empty() ? "." : dir;
  if (names_directory || parts.empty()) {
    // "\", "DIR\" or ".": the directory itself is the entry.
    out->path = dir.empty() ? "." : dir;
    out->last = ".";
    out->exists = true;
    return kOk;
  }
  std::string_view last = parts.back();
  int err = Probe(Join(dir, last), &st);
  if (err == 0) {
    out->last = std::string(last);
    out->exists = true;
  } else if (err == ENOENT) {
    std::string stored = FindFolded(dir, last, /*want_directory=*/false);
    out->exists = !stored.empty();
    out->last = out->exists ? stored : std::string(last);
  } else if (err == ENOTDIR) {
    return kPathNotFound;
  } else {
    return DosErrorFromErrno(err, HostOp::kName);
  }
  out->path = Join(dir, out->last);
  return kOk;
}

uint32_t CountFoldedEntries(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return 0;
  uint32_t count = 0;
  while (struct dirent* e = readdir(d)) {
    if (EqualIgnoringAsciiCase(e->d_name, name)) ++count;
  }
  closedir(d);
  return count;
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

uint16_t RenameWithoutReplacing(const std::string& from, const std::string& to,
                                bool is_directory, RenameMethod first) {
  if (first == RenameMethod::kNoReplaceFlag) {
    // Through syscall(): older C libraries have no renameat2 wrapper.
    constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                kNoReplace) == 0) {
      return kOk;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
    first = RenameMethod::kLinkAndUnlink;
  }
  if (first == RenameMethod::kLinkAndUnlink && !is_directory) {
    if (link(from.c_str(), to.c_str()) == 0) {
      if (unlink(from.c_str()) == 0) return kOk;
      const int err = errno;
      (void)unlink(to.c_str());
      return DosErrorFromErrno(err, HostOp::kName);
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK &&
        errno != ENOSYS) {
      return DosErrorFromErrno(errno, HostOp::kName);
    }
  }
  // Neither way exists here. An empty placeholder claimed at `to` would
  // close the window but, left behind by a crash, would pass for an
  // existing file (a backup that is not one); a look leaves nothing behind.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return kAccessDenied;
  if (errno != ENOENT) return DosErrorFromErrno(errno, HostOp::kName);
  if (rename(from.c_str(), to.c_str()) != 0) {
    return DosErrorFromErrno(errno, HostOp::kName);
  }
  return kOk;
}

}  // namespace renvola::dos

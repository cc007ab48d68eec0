// The file-system half of the host on Windows. Files are opened with
// CreateFileW and native share modes (NativeSharing), byte ranges locked
// with LockFileEx, renames made with MoveFileExW. Paths are UTF-8 (or,
// where that does not decode, the OEM code page) and become UTF-16 only
// here; a path too long for the plain file calls is given to them in its
// "\\?\" form.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/file_system.h"
#include "platform/host/host.h"
#include "platform/host/own_locks.h"
#include "platform/host/windows_error.h"
#include "platform/host/windows_shared.h"

namespace renvola::host {
namespace {

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Where the component that starts at `from` ends (at a slash or the end).
size_t ComponentEnd(std::string_view path, size_t from) {
  while (from < path.size() && !IsSlash(path[from])) ++from;
  return from;
}

// The root of "\\server\share\..." from the server's first character on:
// server and share, with the slash after them.
size_t ShareRootLength(std::string_view path, size_t server) {
  const size_t share = ComponentEnd(path, server);
  if (share >= path.size()) return path.size();
  const size_t end = ComponentEnd(path, share + 1);
  return end < path.size() ? end + 1 : end;
}

size_t RootLength(std::string_view p) {
  const auto letter = [&](size_t i) {
    return i + 1 < p.size() && p[i + 1] == ':' &&
           ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'));
  };
  const auto drive = [&](size_t i) {
    return i + 2 + (i + 2 < p.size() && IsSlash(p[i + 2]) ? 1 : 0);
  };
  if (p.size() >= 2 && IsSlash(p[0]) && IsSlash(p[1])) {
    // "\\?\" and "\\.\": a drive, a share or a device after them.
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && IsSlash(p[3])) {
      if (letter(4)) return drive(4);
      if (p.size() >= 8 && (p[4] == 'U' || p[4] == 'u') &&
          (p[5] == 'N' || p[5] == 'n') && (p[6] == 'C' || p[6] == 'c') &&
          IsSlash(p[7])) {
        return ShareRootLength(p, 8);
      }
      const size_t end = ComponentEnd(p, 4);
      return end < p.size() ? end + 1 : end;
    }
    return ShareRootLength(p, 2);
  }
  if (letter(0)) return drive(0);
  return !p.empty() && IsSlash(p[0]) ? 1 : 0;
}

// Device names that Windows finds in any folder, extension or not.
bool IsDeviceName(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
      base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 &&
         (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// The plain file calls take paths of fewer than MAX_PATH characters, less
// room for a file name in a folder (the limit CreateDirectory keeps).
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// path as the file calls take it: a long one made absolute and given the
// "\\?\" prefix (which also turns off the name rewriting of the plain
// form, so only a full path may have it). Others stay as they are, so a
// relative path keeps its meaning and a device name its device.
std::wstring HostPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() >= 4 && IsSlash(wide[0]) && IsSlash(wide[1]) &&
      (wide[2] == L'?' || wide[2] == L'.') && IsSlash(wide[3])) {
    return wide;
  }
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0 || n <= kPlainPathLimit) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    return L"\\\\?\\UNC" + full.substr(1);
  }
  return L"\\\\?\\" + full;
}

class WindowsFileSystem final : public FileSystem {
 public:
  size_t PathRootLength(std::string_view path) const override {
    return RootLength(path);
  }

  char PathSeparator() const override { return '\\'; }

  bool TakesPathAsWritten(std::string_view path) const override {
    for (size_t at = RootLength(path); at < path.size();) {
      const size_t end = ComponentEnd(path, at);
      const std::string_view part = path.substr(at, end - at);
      if (part != "." && part != ".." && !part.empty() &&
          (part.back() == '.' || part.back() == ' ' || IsDeviceName(part))) {
        return false;
      }
      at = end + 1;
    }
    return true;
  }

  HostError Open(const std::string& path, const OpenRequest& request,
                 FileHandle* file) override {
    *file = kNoFile;
    DWORD access = 0;
    switch (request.access) {
      case Access::kRead:
        access = GENERIC_READ;
        break;
      case Access::kWrite:
        access = GENERIC_WRITE;
        break;
      case Access::kReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    // Renames and removals by the holder of a file stay possible.
    DWORD share = FILE_SHARE_DELETE;
    switch (request.share) {
      case Share::kDenyNone:
        share |= FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
      case Share::kDenyRead:
        share |= FILE_SHARE_WRITE;
        break;
      case Share::kDenyWrite:
        share |= FILE_SHARE_READ;
        break;
      case Share::kDenyAll:
        break;
    }
    const DWORD disposition =
        request.disposition == Disposition::kCreateExclusive ? CREATE_NEW
                                                             : OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (request.disposition == Disposition::kCreateExclusive &&
        request.read_only) {
      flags = FILE_ATTRIBUTE_READONLY;
    }
    if (request.directory) flags |= FILE_FLAG_BACKUP_SEMANTICS;
    const std::wstring name = HostPath(path);
    // The file's time may be set through any handle, as on DOS; where the
    // attributes may not be written, the open goes on without.
    HANDLE h = CreateFileW(name.c_str(), access | FILE_WRITE_ATTRIBUTES, share,
                           nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      h = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags,
                      nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return LastError();
    if (!request.directory && GetFileType(h) == FILE_TYPE_DISK) {
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileInformationByHandle(h, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return HostError::kIsDirectory;
      }
    }
    if (request.describe != nullptr) {
      if (InspectFile(F(h), request.describe) != HostError::kOk) {
        CloseHandle(h);
        return HostError::kStale;
      }
    }
    *file = F(h);
    if (request.share == Share::kDenyAll) exclusive_.push_back(*file);
    return HostError::kOk;
  }

  bool NativeSharing() const override { return true; }
  // A range this handle locked itself can only be tried by the handle.
  bool ProbesPastOwnLocks() const override { return false; }

  HostError Close(FileHandle file) override {
    exclusive_.erase(std::remove(exclusive_.begin(), exclusive_.end(), file),
                     exclusive_.end());
    own_locks_.Forget(file);
    return CloseHandle(H(file)) ? HostError::kOk : LastError();
  }

  HostError Read(FileHandle file, void* buffer, size_t count,
                 size_t* done) override {
    *done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (*done < count) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(count - *done, 1 << 30));
      DWORD got = 0;
      if (!ReadFile(H(file), bytes + *done, chunk, &got, nullptr)) {
        const DWORD err = GetLastError();
        // The writer of a pipe has gone: the end of the input.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
        return *done > 0 ? HostError::kOk : ErrorOfWindows(err);
      }
      if (got == 0) break;
      *done += got;
      // A console or pipe gives what it has; only a file is read on.
      if (GetFileType(H(file)) != FILE_TYPE_DISK) break;
    }
    return HostError::kOk;
  }

  HostError Write(FileHandle file, const void* buffer, size_t count,
                  size_t* done) override {
    return WriteFully(file, buffer, count, done);
  }

  HostError Seek(FileHandle file, int64_t offset, Whence whence,
                 int64_t* position) override {
    LARGE_INTEGER distance, now;
    distance.QuadPart = offset;
    const DWORD method = whence == Whence::kStart     ? FILE_BEGIN
                         : whence == Whence::kCurrent ? FILE_CURRENT
                                                      : FILE_END;
    if (GetFileType(H(file)) != FILE_TYPE_DISK) return HostError::kNotSeekable;
    if (!SetFilePointerEx(H(file), distance, &now, method)) return LastError();
    *position = now.QuadPart;
    return HostError::kOk;
  }

  HostError Truncate(FileHandle file, uint64_t length) override {
    LARGE_INTEGER zero, saved, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(H(file), zero, &saved, FILE_CURRENT)) {
      return LastError();
    }
    at.QuadPart = static_cast<LONGLONG>(length);
    HostError result = HostError::kOk;
    if (!SetFilePointerEx(H(file), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(H(file))) {
      result = LastError();
    }
    SetFilePointerEx(H(file), saved, nullptr, FILE_BEGIN);
    return result;
  }

  HostError Sync(FileHandle file, SyncKind) override {
    if (FlushFileBuffers(H(file))) return HostError::kOk;
    DWORD err = GetLastError();
    // FlushFileBuffers needs write access: a file opened for reading only
    // is flushed through a second handle with write access reopened from
    // it, which writes nothing. Where Windows refuses that handle (another
    // open denies writing), nothing can be flushed this way.
    if (err == ERROR_ACCESS_DENIED && GetFileType(H(file)) == FILE_TYPE_DISK) {
      const HANDLE writable =
          ReOpenFile(H(file), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
      if (writable != INVALID_HANDLE_VALUE) {
        const bool flushed = FlushFileBuffers(writable) != 0;
        err = flushed ? NO_ERROR : GetLastError();
        CloseHandle(writable);
        if (flushed) return HostError::kOk;
      }
    }
    // A directory or a console: nothing Windows can flush.
    if (err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_HANDLE ||
        err == ERROR_INVALID_FUNCTION) {
      return HostError::kInvalid;
    }
    return ErrorOfWindows(err);
  }

  HostError InspectFile(FileHandle file, FileInfo* info) override {
    *info = FileInfo();
    switch (GetFileType(H(file))) {
      case FILE_TYPE_CHAR:
        info->type = EntryType::kDevice;
        return HostError::kOk;
      case FILE_TYPE_PIPE:
        info->type = EntryType::kFifo;
        return HostError::kOk;
      case FILE_TYPE_DISK:
        break;
      default:
        if (GetLastError() != NO_ERROR) return LastError();
        info->type = EntryType::kOther;
        return HostError::kOk;
    }
    BY_HANDLE_FILE_INFORMATION by;
    if (!GetFileInformationByHandle(H(file), &by)) return LastError();
    info->type = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? EntryType::kDirectory
                     : EntryType::kRegular;
    if ((by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        no_follow_) {
      info->type = EntryType::kSymbolicLink;
    }
    info->size =
        (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
    info->links = by.nNumberOfLinks;
    info->volume = by.dwVolumeSerialNumber;
    info->file =
        (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    info->read_only = (by.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info->modified = UnixSeconds(by.ftLastWriteTime);
    info->modified_nanoseconds = UnixNanoseconds(by.ftLastWriteTime);
    info->changed = info->modified;
    info->changed_nanoseconds = info->modified_nanoseconds;
    // The change time, where the filesystem keeps one.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(H(file), FileBasicInfo, &basic,
                                     sizeof basic) &&
        basic.ChangeTime.QuadPart != 0) {
      FILETIME ct;
      ct.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.LowPart);
      ct.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.HighPart);
      info->changed = UnixSeconds(ct);
      info->changed_nanoseconds = UnixNanoseconds(ct);
    }
    return HostError::kOk;
  }

  HostError InspectPath(const std::string& path, bool follow_link,
                        FileInfo* info) override {
    *info = FileInfo();
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Reading attributes is no data access: no share mode refuses it.
    HANDLE h =
        CreateFileW(HostPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    no_follow_ = !follow_link;
    const HostError result = InspectFile(F(h), info);
    no_follow_ = false;
    CloseHandle(h);
    return result;
  }

  HostError Rename(const std::string& from, const std::string& to,
                   RenameMode mode) override {
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH |
        (mode == RenameMode::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(HostPath(from).c_str(), HostPath(to).c_str(), flags)
               ? HostError::kOk
               : LastError();
  }

  HostError Link(const std::string& from, const std::string& to) override {
    return CreateHardLinkW(HostPath(to).c_str(), HostPath(from).c_str(),
                           nullptr)
               ? HostError::kOk
               : LastError();
  }

  HostError Remove(const std::string& path) override {
    const std::wstring name = HostPath(path);
    const DWORD attr = GetFileAttributesW(name.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return LastError();
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostError::kIsDirectory;
    // A file still open elsewhere keeps its name on Windows until the last
    // handle closes; moved aside first, the name is free at once, as on
    // POSIX, and the moved entry goes with the last handle.
    const std::wstring aside = name + L".~" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(++removals_);
    if (!MoveFileExW(name.c_str(), aside.c_str(), 0)) return LastError();
    // The read-only attribute guards the data, not the name, as on POSIX.
    if ((attr & FILE_ATTRIBUTE_READONLY) != 0) {
      (void)SetFileAttributesW(aside.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
    }
    if (DeleteFileW(aside.c_str())) return HostError::kOk;
    const HostError e = LastError();
    (void)SetFileAttributesW(aside.c_str(), attr);
    (void)MoveFileExW(aside.c_str(), name.c_str(), 0);
    return e;
  }

  HostError ListDirectory(const std::string& path,
                          std::vector<std::string>* names) override {
    names->clear();
    std::wstring pattern = HostPath(path);
    // A drive's current folder ("C:") takes the pattern as it stands.
    const bool drive_folder = path.size() == 2 && path[1] == ':';
    if (!pattern.empty() && !IsSlash(pattern.back()) && !drive_folder) {
      pattern.push_back(L'\\');
    }
    pattern.push_back(L'*');
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      return err == ERROR_FILE_NOT_FOUND ? HostError::kOk : ErrorOfWindows(err);
    }
    do {
      names->push_back(Narrow(found.cFileName));
    } while (FindNextFileW(find, &found));
    const DWORD err = GetLastError();
    FindClose(find);
    return err == ERROR_NO_MORE_FILES ? HostError::kOk : ErrorOfWindows(err);
  }

  HostError ListOpenDirectory(FileHandle, bool,
                              std::vector<std::string>* names) override {
    // Listed by path (FindFirstFileW) only.
    names->clear();
    return HostError::kNotSupported;
  }

  HostError SetFileTime(FileHandle file, int64_t seconds,
                        int32_t nanoseconds) override {
    const FILETIME ft = FileTimeOf(seconds, nanoseconds);
    return ::SetFileTime(H(file), nullptr, &ft, &ft) ? HostError::kOk
                                                     : LastError();
  }

  HostError CopyOwnerAndMode(FileHandle, FileHandle) override {
    // A new file takes its folder's permissions, as Windows programs'
    // files do; the read-only attribute is the caller's to give.
    return HostError::kOk;
  }

  // Block cloning (FSCTL_DUPLICATE_EXTENTS_TO_FILE) exists only on ReFS;
  // the caller copies instead.
  HostError CloneFile(FileHandle, FileHandle) override {
    return HostError::kNotSupported;
  }

  HostError GetFilesystemKind(FileHandle file, FilesystemKind* kind) override {
    *kind = FilesystemKind::kLocal;
    // Asked for its length first: a path may be longer than MAX_PATH.
    const DWORD length =
        GetFinalPathNameByHandleW(H(file), nullptr, 0, VOLUME_NAME_DOS);
    if (length == 0) return HostError::kOk;
    std::wstring p(length, L'\0');
    const DWORD n =
        GetFinalPathNameByHandleW(H(file), p.data(), length, VOLUME_NAME_DOS);
    if (n == 0 || n >= length) return HostError::kOk;
    p.resize(n);
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      *kind = FilesystemKind::kShared;
    } else if (p.size() >= 7 && p[5] == L':') {
      const std::wstring root = p.substr(4, 3);
      if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) {
        *kind = FilesystemKind::kShared;
      }
    }
    return HostError::kOk;
  }

  // The Windows network redirector keeps clients coherent itself.
  void FetchSizeFromServer(FileHandle) override {}
  void DropCachedData(FileHandle) override {}

  HostError LockRange(FileHandle file, uint64_t offset, uint64_t length,
                      LockKind kind, bool wait) override {
    if (length == 0) length = UINT64_MAX - offset;
    const HostError e = RawLock(file, offset, length, kind, wait);
    if (e != HostError::kOk) return e;
    if (kind == LockKind::kUnlock) {
      own_locks_.Remove(file, offset, length);
    } else {
      own_locks_.Add(file, offset, length);
    }
    return HostError::kOk;
  }

  // Timed tries, as RawLock's wait makes them: under wine a Linux
  // program's lock gives no notice when it goes, so a wait on the lock
  // would not wake for it. The pauses grow from 1 ms to 20 ms, the last
  // one cut at the time limit, where one more try is made.
  HostError LockRangeWithin(FileHandle file, uint64_t offset, uint64_t length,
                            LockKind kind, int64_t timeout_ns) override {
    const int64_t until = MonotonicNow() + timeout_ns;
    for (int64_t pause = 1000000;;
         pause = std::min<int64_t>(pause * 2, 20000000)) {
      const HostError e = LockRange(file, offset, length, kind, /*wait=*/false);
      if (e != HostError::kWouldBlock && e != HostError::kAccessDenied) {
        return e;
      }
      const int64_t left = until - MonotonicNow();
      if (left <= 0) return e;
      SleepAtLeast(std::min(pause, left));
    }
  }

  // Windows cannot name a lock's holder, and a handle's own locks stand in
  // the way of its own tries. So a range that overlaps one of them is
  // answered as such, never tried; any other range is tried and let go,
  // and so are the bytes beside it that no own lock covers, to tell
  // whether the lock found reaches beyond.
  HostError ProbeLock(FileHandle file, uint64_t offset, uint64_t length,
                      LockKind kind, LockProbe* probe) override {
    *probe = LockProbe();
    if (length == 0) length = UINT64_MAX - offset;
    if (own_locks_.Overlaps(file, offset, length)) {
      probe->answer = LockAnswer::kOverlapsOwn;
      return HostError::kOk;
    }
    const auto held_at = [&](uint64_t at, uint64_t len) {
      if (own_locks_.Overlaps(file, at, len)) return false;
      if (RawLock(file, at, len, kind, false) != HostError::kOk) return true;
      (void)RawLock(file, at, len, LockKind::kUnlock, false);
      return false;
    };
    if (!held_at(offset, length)) return HostError::kOk;
    probe->answer = LockAnswer::kHeldByOther;
    probe->beyond =
        (offset > 0 && held_at(offset - 1, 1)) ||
        (length < UINT64_MAX - offset && held_at(offset + length, 1));
    return HostError::kOk;
  }

  HostError RawLock(FileHandle file, uint64_t offset, uint64_t length,
                    LockKind kind, bool wait) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD low = static_cast<DWORD>(length);
    const DWORD high = static_cast<DWORD>(length >> 32);
    if (kind == LockKind::kUnlock) {
      if (UnlockFileEx(H(file), 0, low, high, &at)) return HostError::kOk;
      // Nothing held there: as on POSIX, no failure.
      return GetLastError() == ERROR_NOT_LOCKED ? HostError::kOk : LastError();
    }
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY |
        (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // A wait is a series of tries: a lock held by a program outside Windows
    // (a Linux program on a share, or beside wine) sends no word when it
    // goes, so a waiting LockFileEx would never wake for it.
    for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 20)) {
      if (LockFileEx(H(file), flags, 0, low, high, &at)) return HostError::kOk;
      const DWORD err = GetLastError();
      if (!wait || err != ERROR_LOCK_VIOLATION) return ErrorOfWindows(err);
      ::Sleep(pause);
    }
  }

  HostError TryExclusiveUse(FileHandle file, bool, bool* kept) override {
    *kept = false;
    // An open that denies all sharing is exclusive use on Windows: no other
    // open with data access can exist beside it.
    if (std::find(exclusive_.begin(), exclusive_.end(), file) !=
        exclusive_.end()) {
      return HostError::kOk;
    }
    return HostError::kNotSupported;
  }

  void ReleaseExclusiveUse(FileHandle) override {}

  HostError ScanForOtherOpens(FileHandle, bool* open_elsewhere) override {
    *open_elsewhere = false;
    return HostError::kNotSupported;
  }

 private:
  // The locks each handle holds, which ProbeLock must not try.
  OwnLocks own_locks_;
  std::vector<FileHandle> exclusive_;  // opens that deny all sharing
  unsigned removals_ = 0;   // names for files moved aside to be removed
  bool no_follow_ = false;  // InspectPath of a link itself
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static WindowsFileSystem* const file_system = new WindowsFileSystem;
  return file_system;
}

}  // namespace renvola::host

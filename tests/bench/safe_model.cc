// The yardstick of the speed benchmark: the smallest program that patches
// QUORLEX.EXE in the current folder with the same safety as renvola's run,
// written straight on the system calls. It reads the target in 64 KiB
// blocks, finds the 12-byte sequence with a memchr pre-filter on its first
// byte (across block boundaries too), writes each block whole at its
// aligned offset into a new work file, sets the target's time on the copy,
// flushes it, renames QUORLEX.EXE to QUORLEX.SAV and QUORLEX.PAT to
// QUORLEX.EXE and flushes the folder.
//
//   safe_model [--clone]
//
// --clone: the work file is a clone of the target (FICLONE) and only the
// replacements are written into it; exit status 3 when the filesystem
// cannot clone. Prints the same success line as renvola; exit status 1 on
// any other failure.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kLength = 12;
constexpr uint8_t kSearch[kLength] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 7};
constexpr size_t kChanged = 10;  // the one byte that differs
constexpr uint8_t kNew = 0x85;

bool ReadFull(int fd, uint8_t* p, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = read(fd, p + *got, n - *got);
    if (r < 0) return false;
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// Offsets (from the start of the file) of the occurrences that start in
// block [base, base + n) of data, which holds n bytes and, after them,
// `ahead` more of the next block.
void Find(const uint8_t* data, size_t n, size_t ahead, off_t base,
          std::vector<off_t>* found) {
  size_t i = 0;
  while (i < n) {
    const void* hit = std::memchr(data + i, kSearch[0], n - i);
    if (hit == nullptr) return;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (i + kLength <= n + ahead &&
        std::memcmp(data + i, kSearch, kLength) == 0) {
      found->push_back(base + static_cast<off_t>(i));
      i += kLength;
    } else {
      ++i;
    }
  }
}

// Scans fd from the start; with out >= 0, writes every block, patched,
// whole at its offset to out. Each block is scanned with the first 11
// bytes of the next one behind it, so it is written only after the next
// one is read.
bool CopyOrScan(int in, int out, std::vector<off_t>* found) {
  std::vector<uint8_t> a(kBlock + kLength), b(kBlock + kLength);
  uint8_t* cur = a.data();
  uint8_t* next = b.data();
  size_t have = 0;
  if (!ReadFull(in, cur, kBlock, &have)) return false;
  off_t base = 0;
  off_t resume = 0;  // no occurrence starts before this
  while (have > 0) {
    size_t more = 0;
    if (!ReadFull(in, next, kBlock, &more)) return false;
    std::memcpy(cur + have, next, std::min(more, kLength - 1));
    const size_t first = found->size();
    const size_t skip = static_cast<size_t>(resume - base);
    Find(cur + skip, have - skip, std::min(more, kLength - 1), base + skip,
         found);
    for (size_t k = first; k < found->size(); ++k) {
      const off_t at = (*found)[k] + static_cast<off_t>(kChanged);
      resume = (*found)[k] + static_cast<off_t>(kLength);
      if (at < base + static_cast<off_t>(have)) {
        cur[at - base] = kNew;
      } else {
        next[at - base - static_cast<off_t>(have)] = kNew;
      }
    }
    if (resume < base + static_cast<off_t>(have)) {
      resume = base + static_cast<off_t>(have);
    }
    if (out >= 0 && !WriteFull(out, cur, have, base)) return false;
    base += static_cast<off_t>(have);
    std::swap(cur, next);
    have = more;
  }
  return true;
}

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool clone = argc > 1 && std::strcmp(argv[1], "--clone") == 0;
  const int in = open("QUORLEX.EXE", O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("open QUORLEX.EXE");
  struct stat st;
  if (fstat(in, &st) != 0) return Fail("fstat");
  const int out =
      open("QUORLEX.PAT", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
           st.st_mode & 07777);
  if (out < 0) return Fail("create QUORLEX.PAT");
  std::vector<off_t> found;
  if (clone) {
    if (ioctl(out, FICLONE, in) != 0) {
      unlink("QUORLEX.PAT");
      return 3;
    }
    if (!CopyOrScan(in, -1, &found)) return Fail("scan");
    const uint8_t b = kNew;
    for (off_t at : found) {
      if (!WriteFull(out, &b, 1, at + static_cast<off_t>(kChanged))) {
        return Fail("write");
      }
    }
  } else if (!CopyOrScan(in, out, &found)) {
    return Fail("copy");
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out, times) != 0) return Fail("futimens");
  if (fsync(out) != 0) return Fail("fsync");
  if (close(out) != 0) return Fail("close");
  close(in);
  if (found.empty()) {
    unlink("QUORLEX.PAT");
    std::puts("QUORLEX.EXE has been previously patched.");
    return 0;
  }
  if (rename("QUORLEX.EXE", "QUORLEX.SAV") != 0) return Fail("rename");
  if (rename("QUORLEX.PAT", "QUORLEX.EXE") != 0) return Fail("rename");
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return Fail("fsync folder");
  close(dir);
  std::puts("QUORLEX.EXE has been successfully patched.");
  return 0;
}

// The copy of the speed benchmark's patch models (safe_model.cc,
// one_handle_model.cc): the target read in 64 KiB blocks up to the size
// taken once, every occurrence of the 12-byte sequence found by a vector
// filter and replaced, each block written whole at its aligned offset into
// the work file; or, for a work file that is a clone, only the replaced
// bytes written. The filter is renvola's: blocks of 64 positions passed
// with 32-byte compares where the processor has AVX2, then 16-byte SSE2
// compares; 16-byte compares alone pass 256 MiB in memory in about 1.6
// times as long as AVX2 on the machine the benchmark was written on. The rules
// are renvola's: a match is skipped whole, and the scan goes on with the byte
// after a mismatch. The look at the node file's liveness bytes is here
// too. Nothing here needs the C++ library's compiled part, so a
// program that uses only this starts without its initialisation.
#ifndef RENVOLA_TESTS_BENCH_MODEL_COPY_H_
#define RENVOLA_TESTS_BENCH_MODEL_COPY_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define RENVOLA_BENCH_WIDE_SCAN 1
#endif
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bench {

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kLength = 12;
constexpr uint8_t kSearch[kLength] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 7};
constexpr size_t kChanged = 10;  // the one byte that differs
constexpr uint8_t kNew = 0x85;

// The offsets of the occurrences found, in file order.
class Offsets {
 public:
  Offsets() = default;
  Offsets(const Offsets&) = delete;
  Offsets& operator=(const Offsets&) = delete;
  ~Offsets() { std::free(at_); }
  // False when there is no memory for one more.
  bool Add(off_t at) {
    if (count_ == room_) {
      const size_t room = room_ == 0 ? 16 : room_ * 2;
      void* grown = std::realloc(at_, room * sizeof *at_);
      if (grown == nullptr) return false;
      at_ = static_cast<off_t*>(grown);
      room_ = room;
    }
    at_[count_++] = at;
    return true;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  off_t operator[](size_t i) const { return at_[i]; }

 private:
  off_t* at_ = nullptr;
  size_t count_ = 0;
  size_t room_ = 0;
};

#if defined(RENVOLA_BENCH_WIDE_SCAN)
// at moved on in steps of 64 past every block of 64 positions with no
// candidate (see NextCandidate), to the first block that may hold one or to
// where fewer than 64 steps (or their bytes) are left.
__attribute__((target("avx2"))) inline size_t SkipClearBlocksWide(
    const uint8_t* data, size_t at, size_t steps, size_t available) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(kSearch[0]));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(kSearch[1]));
  const __m256i last_but_one =
      _mm256_set1_epi8(static_cast<char>(kSearch[kLength - 2]));
  const __m256i last =
      _mm256_set1_epi8(static_cast<char>(kSearch[kLength - 1]));
  const auto hits = [&](size_t i) __attribute__((target("avx2"))) {
    const auto load = [&](size_t k) __attribute__((target("avx2"))) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + k));
    };
    return _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(load(0), first),
                         _mm256_cmpeq_epi8(load(1), second)),
        _mm256_and_si256(_mm256_cmpeq_epi8(load(kLength - 2), last_but_one),
                         _mm256_cmpeq_epi8(load(kLength - 1), last)));
  };
  while (at + 64 <= steps && at + 64 + kLength - 1 <= available) {
    const __m256i any = _mm256_or_si256(hits(at), hits(at + 32));
    if (!_mm256_testz_si256(any, any)) break;
    at += 64;
  }
  return at;
}

// Whether the processor and the system have AVX2, asked once (a question
// to the processor is slow under a hypervisor). A plain variable: a guarded
// static would need the C++ library.
inline int wide_vectors = -1;
inline bool HasWideVectors() {
  if (wide_vectors < 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool wide = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) != 0 &&
                (c & bit_AVX) != 0;
    if (wide) {
      unsigned low = 0, high = 0;
      __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
      wide = (low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) &&
             (b & bit_AVX2) != 0;
    }
    wide_vectors = wide ? 1 : 0;
  }
  return wide_vectors == 1;
}
#endif

// The first position from at (below steps) where an occurrence may start in
// data (available bytes): one whose bytes 0, 1, 10 and 11 are those of the
// sequence, or, where the vectors would read past available, one that holds
// its first byte. steps when there is none. Candidates are rare in both
// kinds of target: nearly every 64 positions pass one test.
inline size_t NextCandidate(const uint8_t* data, size_t at, size_t steps,
                            size_t available) {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(kSearch[0]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(kSearch[1]));
  const __m128i last_but_one =
      _mm_set1_epi8(static_cast<char>(kSearch[kLength - 2]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(kSearch[kLength - 1]));
  const auto hits = [&](size_t i) {
    const auto load = [&](size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + k));
    };
    return _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(load(0), first),
                      _mm_cmpeq_epi8(load(1), second)),
        _mm_and_si128(_mm_cmpeq_epi8(load(kLength - 2), last_but_one),
                      _mm_cmpeq_epi8(load(kLength - 1), last)));
  };
#if defined(RENVOLA_BENCH_WIDE_SCAN)
  if (HasWideVectors()) at = SkipClearBlocksWide(data, at, steps, available);
#endif
  while (at + 64 <= steps && at + 64 + kLength - 1 <= available) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(hits(at), hits(at + 16)),
                     _mm_or_si128(hits(at + 32), hits(at + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
    at += 64;
  }
  while (at + 16 <= steps && at + 16 + kLength - 1 <= available) {
    const int mask = _mm_movemask_epi8(hits(at));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    at += 16;
  }
#else
  (void)available;  // the filter is x86-64's; elsewhere memchr alone
#endif
  const void* hit = std::memchr(data + at, kSearch[0], steps - at);
  return hit == nullptr
             ? steps
             : static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
}

// Appends to found the offsets (from the start of the file) of the
// occurrences that start in data[from, n), a block at file offset base
// that holds n bytes and, after them, ahead more of the next block. False
// when found has no room.
inline bool Find(const uint8_t* data, size_t from, size_t n, size_t ahead,
                 off_t base, Offsets* found) {
  const size_t available = n + ahead;
  if (available < kLength) return true;
  const size_t steps = std::min(n, available - (kLength - 1));
  size_t at = from;
  while (at < steps) {
    at = NextCandidate(data, at, steps, available);
    if (at == steps) break;
    if (std::memcmp(data + at, kSearch, kLength) == 0) {
      if (!found->Add(base + static_cast<off_t>(at))) return false;
      at += kLength;
    } else {
      ++at;
    }
  }
  return true;
}

// Reads exactly n bytes at the file position; false on a failure or an
// early end (the target shrank under the copy).
inline bool ReadExactly(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

inline bool WriteAt(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// Reads the size bytes of in from its current position (the start) and
// records every occurrence in *found; with out >= 0 also writes every
// block, patched, whole at its offset to out. Each block is scanned with
// the first 11 bytes of the next one behind it, so it is written only after
// the next one is read. False on a failed read or write, or with no memory.
// The blocks live in the program's zeroed data, not in memory of malloc's:
// for a request this size malloc maps fresh pages, and the reads into them
// took twice as long (0.38 against 0.19 ms for 600 KiB, perf trace).
inline bool CopyOrScan(int in, int out, off_t size, Offsets* found) {
  alignas(64) static uint8_t blocks[2][kBlock + 64];
  uint8_t* cur = blocks[0];
  uint8_t* next = blocks[1];
  const auto block_at = [size](off_t at) {
    return static_cast<size_t>(
        std::min<off_t>(static_cast<off_t>(kBlock), size - at));
  };
  size_t have = block_at(0);
  if (!ReadExactly(in, cur, have)) return false;
  off_t base = 0;
  off_t resume = 0;  // no occurrence starts before this
  while (have > 0) {
    const size_t more = block_at(base + static_cast<off_t>(have));
    if (!ReadExactly(in, next, more)) return false;
    const size_t ahead = std::min(more, kLength - 1);
    std::memcpy(cur + have, next, ahead);
    const size_t first = found->size();
    if (!Find(cur, static_cast<size_t>(resume - base), have, ahead, base,
              found)) {
      return false;
    }
    for (size_t k = first; k < found->size(); ++k) {
      const off_t at = (*found)[k] + static_cast<off_t>(kChanged);
      resume = (*found)[k] + static_cast<off_t>(kLength);
      if (at < base + static_cast<off_t>(have)) {
        cur[at - base] = kNew;
      } else {
        next[at - base - static_cast<off_t>(have)] = kNew;
      }
    }
    resume = std::max(resume, base + static_cast<off_t>(have));
    if (out >= 0 && !WriteAt(out, cur, have, base)) return false;
    base += static_cast<off_t>(have);
    std::swap(cur, next);
    have = more;
  }
  return true;
}

// Writes the replaced byte of every occurrence in found into out, a clone
// of the target.
inline bool WriteReplacements(int out, const Offsets& found) {
  for (size_t i = 0; i < found.size(); ++i) {
    if (!WriteAt(out, &kNew, 1, found[i] + static_cast<off_t>(kChanged))) {
      return false;
    }
  }
  return true;
}

// The liveness bytes of AUTONODE.DAT, one per node: a session holds its
// node's byte for as long as it runs; byte 0 is what a claim takes first.
constexpr off_t kLivenessBase = 4096;
constexpr off_t kNodeCount = 250;

// True when another open file description holds a lock that meets an
// exclusive one over [start, start + length) of the file open as fd; a
// failed look counts as held.
inline bool HeldElsewhere(int fd, off_t start, off_t length) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// True when a session holds a liveness byte of the node file open as node.
inline bool SessionLive(int node) {
  return HeldElsewhere(node, kLivenessBase, kNodeCount);
}

}  // namespace bench

#endif  // RENVOLA_TESTS_BENCH_MODEL_COPY_H_

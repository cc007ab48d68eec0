#include "patch/scan.h"

#include <cstring>

#include "platform/toolkit/processor.h"
#include <renvola/support/memory.h>

namespace renvola {

namespace {

#if defined(__GNUC__)
// Where a processor with wider vectors has them (x86-64 with AVX2), the
// skip over blocks without a candidate takes them. The choice is the
// host's answer, taken once at the first scan: the compiler's own dispatch
// asks the processor a dozen times as the program loads, which under a
// hypervisor costs more than the scan of a small target.
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define RENVOLA_WIDE_SCAN 1
#endif

// at moved on in steps of 64 past every block of 64 positions that holds
// no candidate (see NextCandidate): to the first block that may hold one,
// or to where fewer than 64 steps (or their bytes) are left.
//
// kTag only tells the instantiations apart: the body is inlined into the
// narrow and the AVX2 wrapper below, and a distinct instantiation for each
// keeps the compiler from sharing one out-of-line copy between functions
// built for different instruction sets (the AVX2 code would then run on a
// processor without it, or the wide one lose its vectors).
template <int kTag>
inline __attribute__((always_inline)) uint32_t SkipClearBlocksIn(
    const uint8_t* data, uint32_t at, uint32_t steps, uint32_t available,
    const uint8_t* search) {
  using Wide = uint8_t __attribute__((vector_size(32)));
  Wide first = {}, second = {}, last_but_one = {}, last = {};
  for (int i = 0; i < 32; ++i) {
    first[i] = search[0];
    second[i] = search[1];
    last_but_one[i] = search[kPatchLength - 2];
    last[i] = search[kPatchLength - 1];
  }
  // Candidates are rare: nearly every block passes its one test.
  while (at + 64 <= steps && at + 64 + (kPatchLength - 1) <= available) {
    Wide a, b, c, d, e, f, g, h;
    std::memcpy(&a, data + at, 32);
    std::memcpy(&b, data + at + 1, 32);
    std::memcpy(&c, data + at + kPatchLength - 2, 32);
    std::memcpy(&d, data + at + kPatchLength - 1, 32);
    std::memcpy(&e, data + at + 32, 32);
    std::memcpy(&f, data + at + 33, 32);
    std::memcpy(&g, data + at + 32 + kPatchLength - 2, 32);
    std::memcpy(&h, data + at + 32 + kPatchLength - 1, 32);
    const auto any =
        ((a == first) & (b == second) & (c == last_but_one) & (d == last)) |
        ((e == first) & (f == second) & (g == last_but_one) & (h == last));
    uint64_t words[4];
    std::memcpy(words, &any, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
    at += 64;
  }
  return at;
}

uint32_t SkipClearBlocksNarrow(const uint8_t* data, uint32_t at, uint32_t steps,
                               uint32_t available, const uint8_t* search) {
  return SkipClearBlocksIn<0>(data, at, steps, available, search);
}

#if defined(RENVOLA_WIDE_SCAN)
__attribute__((target("avx2"))) uint32_t SkipClearBlocksWide(
    const uint8_t* data, uint32_t at, uint32_t steps, uint32_t available,
    const uint8_t* search) {
  return SkipClearBlocksIn<1>(data, at, steps, available, search);
}
#endif

uint32_t SkipClearBlocks(const uint8_t* data, uint32_t at, uint32_t steps,
                         uint32_t available, const uint8_t* search) {
#if defined(RENVOLA_WIDE_SCAN)
  if (ProcessorHasWideVectors())
    return SkipClearBlocksWide(data, at, steps, available, search);
#endif
  return SkipClearBlocksNarrow(data, at, steps, available, search);
}
#endif

// The first position from at (below steps) that may start an occurrence
// of search in data (available bytes): one whose bytes 0, 1, 10 and 11 are
// those of search, or, where fewer than 12 bytes of data are left, one
// that holds search's first byte. steps when there is none. Blocks of 64
// positions without one are passed first, then sixteen positions are
// tested at a time; the rest go through memchr. Every occurrence is a
// candidate, so the scan may skip whatever lies between.
uint32_t NextCandidate(const uint8_t* data, uint32_t at, uint32_t steps,
                       uint32_t available, const uint8_t* search) {
#if defined(__GNUC__)
  at = SkipClearBlocks(data, at, steps, available, search);
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes first = {}, second = {}, last_but_one = {}, last = {};
  for (int i = 0; i < 16; ++i) {
    first[i] = search[0];
    second[i] = search[1];
    last_but_one[i] = search[kPatchLength - 2];
    last[i] = search[kPatchLength - 1];
  }
  while (at + 16 <= steps && at + 16 + (kPatchLength - 1) <= available) {
    Bytes a, b, c, d;
    std::memcpy(&a, data + at, 16);
    std::memcpy(&b, data + at + 1, 16);
    std::memcpy(&c, data + at + kPatchLength - 2, 16);
    std::memcpy(&d, data + at + kPatchLength - 1, 16);
    const auto hits =
        (a == first) & (b == second) & (c == last_but_one) & (d == last);
    uint64_t words[2];
    std::memcpy(words, &hits, sizeof words);
    if (words[0] != 0) {
      return at + static_cast<uint32_t>(__builtin_ctzll(words[0]) / 8);
    }
    if (words[1] != 0) {
      return at + 8 + static_cast<uint32_t>(__builtin_ctzll(words[1]) / 8);
    }
    at += 16;
  }
#else
  (void)available;
#endif
  const void* hit = std::memchr(data + at, search[0], steps - at);
  return hit == nullptr
             ? steps
             : static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data);
}

}  // namespace

template <typename Sink>
CopyResult ScanAndReplace(rtl::BufferedStream& in, Sink& sink,
                          const uint8_t* search, const uint8_t* replace,
                          uint8_t* window, int32_t* count, int64_t known_size) {
  in.Seek(0);
  // A size beyond a DOS stream's reach is the stream's to refuse.
  const int32_t size = known_size >= 0 && known_size <= INT32_MAX
                           ? static_cast<int32_t>(known_size)
                           : in.Size();
  int32_t remaining = size - in.Position();
  while (remaining > 0 && in.Status() == rtl::kStreamOk && sink.Ok()) {
    // What the sink holds of the buffer goes before a refill overwrites it.
    if (in.BufferedForReading() == 0) sink.Settle();
    if (remaining < kPatchLength) {
      const uint32_t tail = static_cast<uint32_t>(remaining);
      if (in.BufferedForReading() >= tail) {
        // In the buffer already: passed on from there.
        uint32_t available = 0;
        const uint8_t* ahead = in.PeekRead(&available, tail);
        std::memcpy(window, ahead, tail);
        sink.Put(ahead, tail);
        in.Skip(tail);
      } else {
        sink.Settle();
        in.Read(window, tail);
        sink.Put(window, tail);
      }
      remaining = size - in.Position();
      continue;
    }
    uint32_t available = 0;
    const uint8_t* ahead =
        in.PeekRead(&available, static_cast<uint32_t>(remaining));
    if (ahead == nullptr) {
      // Nothing left although 12 bytes remain: the file ended early or
      // failed, which this read records.
      in.Read(window, kPatchLength);
      break;
    }
    // Positions up to size - 12 are single steps; the rest is the tail.
    const uint32_t steps = std::min<uint32_t>(
        available, static_cast<uint32_t>(remaining - (kPatchLength - 1)));
    uint32_t done = 0;  // bytes of ahead given to the sink
    uint32_t at = 0;    // the next step's position in ahead
    bool near_end = false;
    while (at < steps) {
      at = NextCandidate(ahead, at, steps, available, search);
      if (at == steps) break;
      if (available - at < kPatchLength) {
        near_end = true;
        break;
      }
      if (SameBytes(ahead + at, search, kPatchLength)) {
        std::memcpy(window, ahead + at, kPatchLength);
        sink.Put(ahead + done, at - done);
        sink.Replace(replace, ahead + at);
        ++*count;
        at += kPatchLength;
        done = at;
      } else {
        ++at;
      }
    }
    sink.Put(ahead + done, at - done);
    in.Skip(at);
    if (near_end) {
      if constexpr (Sink::kInPlace) {
        // A trigger whose 11 bytes after it are not all in the buffer, for a
        // sink that writes from the buffer: the last k bytes go on unchanged
        // with the rest of it, the next buffer is read where the file's
        // blocks start, and the candidates that begin in those k bytes are
        // compared across the two. A replacement found there changes the
        // next buffer in place, and the bytes already written only where
        // they differ (Amend).
        const uint32_t k = available - at;
        std::memcpy(window, ahead + at, k);
        sink.Put(ahead + at, k);
        in.Skip(k);
        sink.Settle();
        const int64_t last_start = in.Position() - k;
        uint32_t got = 0;
        const uint8_t* next = in.PeekRead(
            &got,
            static_cast<uint32_t>(std::max<int64_t>(size - in.Position(), 1)));
        if (next == nullptr || got < kPatchLength - k) {
          in.Read(window + k, kPatchLength - k);  // records the early end
          break;
        }
        uint8_t joined[2 * kPatchLength];
        const uint32_t more = std::min<uint32_t>(got, kPatchLength);
        std::memcpy(joined, window, k);
        std::memcpy(joined + k, next, more);
        for (uint32_t j = 0; j < k && j + kPatchLength <= k + more; ++j) {
          if (!SameBytes(joined + j, search, kPatchLength)) continue;
          const uint32_t before = k - j;  // its bytes in the last buffer
          std::memcpy(window, joined + j, kPatchLength);
          sink.Amend(last_start + j, joined + j, replace, before);
          in.ChangeBuffered(next, replace + before, kPatchLength - before);
          sink.Put(next, kPatchLength - before);
          in.Skip(kPatchLength - before);
          ++*count;
          break;
        }
      } else {
        // A trigger whose 11 bytes after it are not all in the buffer.
        sink.Settle();
        ahead = in.PeekReadAtLeast(kPatchLength, &available);
        if (ahead == nullptr || available < kPatchLength) {
          in.Read(window, kPatchLength);  // records the early end
          break;
        }
        std::memcpy(window, ahead, kPatchLength);
        if (SameBytes(window, search, kPatchLength)) {
          sink.Replace(replace, ahead);
          in.Skip(kPatchLength);
          ++*count;
        } else {
          sink.Put(ahead, 1);
          in.Skip(1);
        }
      }
    }
    remaining = size - in.Position();
  }
  sink.Finish();
  if (size < 0 || in.Status() != rtl::kStreamOk) return CopyResult::kReadFailed;
  if (!sink.Ok()) return CopyResult::kWriteFailed;
  // A target that shrank under the copy shows as an early end of the input
  // with a sound status.
  return in.Position() == size ? CopyResult::kComplete
                               : CopyResult::kReadFailed;
}

void CompareSink::Put(const uint8_t* bytes, uint32_t count) {
  uint8_t theirs[4096];
  while (count > 0 && same_) {
    const uint32_t n = std::min<uint32_t>(count, sizeof theirs);
    other_.Read(theirs, n);
    same_ = SameBytes(bytes, theirs, static_cast<uint16_t>(n));
    bytes += n;
    count -= n;
  }
}

template CopyResult ScanAndReplace(rtl::BufferedStream&, InPlaceSink&,
                                   const uint8_t*, const uint8_t*, uint8_t*,
                                   int32_t*, int64_t);
template CopyResult ScanAndReplace(rtl::BufferedStream&, CloneSink&,
                                   const uint8_t*, const uint8_t*, uint8_t*,
                                   int32_t*, int64_t);
template CopyResult ScanAndReplace(rtl::BufferedStream&, CompareSink&,
                                   const uint8_t*, const uint8_t*, uint8_t*,
                                   int32_t*, int64_t);

}  // namespace renvola

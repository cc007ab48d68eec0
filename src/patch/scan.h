// The scan-and-replace copy: the target read through a buffered stream,
// every occurrence of the 12-byte search sequence replaced, and the result
// given to a sink that writes the work file whole, writes only the
// replacements into a clone of the target, or compares it with a file at
// hand. The rules are those of single steps through a 12-byte window; the
// steps are taken on the read buffer itself with a vector pre-filter,
// since single steps are several times slower than the disk.
#ifndef RENVOLA_PATCH_SCAN_H_
#define RENVOLA_PATCH_SCAN_H_

#include <algorithm>
#include <cstdint>

#include "platform/rtl/stream.h"

namespace renvola {

inline constexpr int kPatchLength = 12;

// The buffer of each of the job's two streams, chosen by measurement
// (tests/bench/patch_bench.sh, 256 MiB of random bytes, whole run against
// dd bs=64k conv=fsync): 2 KiB took 3.1 times as long as dd, 16 KiB 1.8
// times, 64 KiB 1.17 times and 256 KiB 1.15 times; a board's executable
// of a few hundred KiB then goes over in three reads and three writes
// instead of ten of each. The work file is also written in whole buffers
// of this size.
inline constexpr uint32_t kPatchStreamBuffer = 256 * 1024;

// Writes the copy's output to the work file, cut at the stream buffer's
// end so that every buffer goes to the file whole and at an offset that is
// a multiple of its size: writes of odd sizes (after a replacement across
// a buffer's end, say) leave the file's pages split between writes and make
// its flush to disk about a third slower.
class StreamSink {
 public:
  explicit StreamSink(rtl::BufferedStream& out) : out_(out) {}
  void Put(const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
      const uint32_t n = std::min(count, Room());
      out_.Write(bytes, n);
      bytes += n;
      count -= n;
    }
  }
  void Replace(const uint8_t* bytes) { Put(bytes, kPatchLength); }
  void Finish() {}
  bool Ok() const { return out_.Status() == rtl::kStreamOk; }

 private:
  // Bytes that still fit in the stream's buffer (1 after a failure, whose
  // writes are ignored).
  uint32_t Room() const {
    return kPatchStreamBuffer -
           static_cast<uint32_t>(out_.Position()) % kPatchStreamBuffer;
  }

  rtl::BufferedStream& out_;
};

// Writes only the replacements, into a work file that is already a clone
// of the target: the filesystem copies just the blocks they touch.
class CloneSink {
 public:
  explicit CloneSink(rtl::BufferedStream& out) : out_(out) {}
  void Put(const uint8_t*, uint32_t count) { position_ += count; }
  void Replace(const uint8_t* bytes) {
    out_.Seek(position_);
    out_.Write(bytes, kPatchLength);
    position_ += kPatchLength;
  }
  // The work file's position ends where the copy's would.
  void Finish() { out_.Seek(position_); }
  bool Ok() const { return out_.Status() == rtl::kStreamOk; }

 private:
  rtl::BufferedStream& out_;
  int32_t position_ = 0;
};

// Compares the copy's output with an existing file instead of writing it.
class CompareSink {
 public:
  explicit CompareSink(rtl::BufferedStream& other) : other_(other) {}
  void Put(const uint8_t* bytes, uint32_t count);
  void Replace(const uint8_t* bytes) { Put(bytes, kPatchLength); }
  void Finish() {}
  bool Ok() const { return same_ && other_.Status() == rtl::kStreamOk; }

 private:
  rtl::BufferedStream& other_;
  bool same_ = true;
};

enum class CopyResult { kComplete, kReadFailed, kWriteFailed };

// The scan-and-replace copy of in into sink. One step at a time while 12
// or more bytes remain: a byte other than 01h is copied unchanged; a 01h
// byte triggers a comparison of it and the next 11 bytes with search, and
// on a mismatch the scan goes on with the byte after the trigger, so an
// occurrence that starts inside those 11 bytes is still found. The tail of
// fewer than 12 bytes cannot hold an occurrence and goes over in one step.
// The size is taken once.
//
// The steps are taken on the read buffer itself: a vector pre-filter
// (NextCandidate) finds the next place worth comparing, which is compared
// where it lies, and the unchanged bytes between
// replacements go to the sink in one piece (a whole buffer when it holds no
// occurrence). A trigger fewer than 12 bytes before the buffer's end has
// the buffer refilled behind it. The result is byte for byte that of
// single steps through Window, which are several times slower than the
// disk.
//
// A failed stream ends the copy: after its first failure a stream reports
// its position as -1, so the input position alone would never reach the
// size. *count receives the replacements made.
//
// Sink is StreamSink, CloneSink or CompareSink. size, when not -1, is in's
// size as the caller has just seen it, which the copy then takes instead
// of asking the stream.
template <typename Sink>
CopyResult ScanAndReplace(rtl::BufferedStream& in, Sink& sink,
                          const uint8_t* search, const uint8_t* replace,
                          uint8_t* window, int32_t* count, int64_t size = -1);

extern template CopyResult ScanAndReplace(rtl::BufferedStream&, StreamSink&,
                                          const uint8_t*, const uint8_t*,
                                          uint8_t*, int32_t*, int64_t);
extern template CopyResult ScanAndReplace(rtl::BufferedStream&, CloneSink&,
                                          const uint8_t*, const uint8_t*,
                                          uint8_t*, int32_t*, int64_t);
extern template CopyResult ScanAndReplace(rtl::BufferedStream&, CompareSink&,
                                          const uint8_t*, const uint8_t*,
                                          uint8_t*, int32_t*, int64_t);

}  // namespace renvola

#endif  // RENVOLA_PATCH_SCAN_H_

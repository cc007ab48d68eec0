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
#include <cstring>

#include "platform/rtl/stream.h"

namespace renvola {

inline constexpr int kPatchLength = 12;

// The buffer of the copy's input, chosen by measurement
// (tests/bench/patch_bench.sh, 256 MiB of random bytes, whole run against
// dd bs=64k conv=fsync): 2 KiB took 3.1 times as long as dd, 16 KiB 1.8
// times, 64 KiB 1.17 times and 256 KiB 1.15 times; a board's executable
// of a few hundred KiB then goes over in three reads and three writes
// instead of ten of each, written from this buffer (InPlaceSink) in whole
// buffers at the offsets they were read from.
inline constexpr uint32_t kPatchStreamBuffer = 256 * 1024;
// The work file's own buffer: the copy writes through the input's buffer,
// and only a clone's replacements pass this one.
inline constexpr uint32_t kWorkStreamBuffer = 4 * 1024;

// Writes the copy's output from the input's own buffer: each run of bytes
// the scan passes on is written from where the input stream holds it, with
// a replacement first written over its occurrence there, so that no byte
// is copied into a second buffer, whose fresh pages cost more than the
// copy itself on some hosts. A run goes to the work file in one write when
// the scan is about to read on (Settle), at the offsets its buffer was read
// from, which are multiples of the buffer's size: writes of odd sizes
// leave the file's pages split between writes, and its flush to disk
// slower. REQUIRES: the input is not read again.
class InPlaceSink {
 public:
  static constexpr bool kInPlace = true;
  InPlaceSink(rtl::BufferedStream& in, rtl::BufferedStream& out)
      : in_(in), out_(out) {}
  void Put(const uint8_t* bytes, uint32_t count) {
    if (count == 0) return;
    if (bytes != end_) {
      Settle();
      start_ = bytes;
    }
    end_ = bytes + count;
  }
  // at: the occurrence in the input's buffer.
  void Replace(const uint8_t* bytes, const uint8_t* at) {
    in_.ChangeBuffered(at, bytes, kPatchLength);
    Put(at, kPatchLength);
  }
  void Settle() {
    if (end_ != start_) {
      out_.WriteThrough(start_, static_cast<uint32_t>(end_ - start_));
    }
    start_ = end_ = nullptr;
  }
  // The count bytes written at offset, which were those of written, become
  // those of bytes: rewritten there only where they differ. REQUIRES:
  // nothing held (Settle came after they were passed on).
  void Amend(int64_t offset, const uint8_t* written, const uint8_t* bytes,
             uint32_t count) {
    if (count == 0 || std::memcmp(written, bytes, count) == 0) return;
    const int32_t back = out_.Position();
    out_.Seek(static_cast<int32_t>(offset));
    out_.WriteThrough(bytes, count);
    out_.Seek(back);
  }
  void Finish() { Settle(); }
  bool Ok() const { return out_.Status() == rtl::kStreamOk; }

 private:
  rtl::BufferedStream& in_;
  rtl::BufferedStream& out_;
  // The run not yet written.
  const uint8_t* start_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Writes only the replacements, into a work file that is already a clone
// of the target: the filesystem copies just the blocks they touch.
class CloneSink {
 public:
  static constexpr bool kInPlace = false;
  explicit CloneSink(rtl::BufferedStream& out) : out_(out) {}
  void Put(const uint8_t*, uint32_t count) { position_ += count; }
  void Replace(const uint8_t* bytes, const uint8_t*) {
    out_.Seek(position_);
    out_.Write(bytes, kPatchLength);
    position_ += kPatchLength;
  }
  void Settle() {}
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
  static constexpr bool kInPlace = false;
  explicit CompareSink(rtl::BufferedStream& other) : other_(other) {}
  void Put(const uint8_t* bytes, uint32_t count);
  void Replace(const uint8_t* bytes, const uint8_t*) {
    Put(bytes, kPatchLength);
  }
  void Settle() {}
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
// Sink is InPlaceSink, CloneSink or CompareSink: Put passes bytes on,
// Replace the replacement of the occurrence at the given place of the
// input's buffer, and Settle comes before every read of the input that may
// refill its buffer. size, when not -1, is in's
// size as the caller has just seen it, which the copy then takes instead
// of asking the stream.
template <typename Sink>
CopyResult ScanAndReplace(rtl::BufferedStream& in, Sink& sink,
                          const uint8_t* search, const uint8_t* replace,
                          uint8_t* window, int32_t* count, int64_t size = -1);

extern template CopyResult ScanAndReplace(rtl::BufferedStream&, InPlaceSink&,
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

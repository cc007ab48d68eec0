// The patch fuzzers' reading of an input as an executable to patch.
//
// Input layout: byte 0 picks the shape, byte 1 a signed offset, byte 2 a
// filler byte; the rest is the body.
//   shape bits 0-1  size class: 0 the body as it is; 1, 2, 3 the body
//                   spread to about 64, 128 or 192 KiB (the job's stream
//                   buffer is 64 KiB, so occurrences straddle its refills)
//   shape bit 2     body as tokens (below) instead of raw bytes
//   shape bit 3     spread by placing the body once at the last buffer
//                   boundary plus the offset, in filler; otherwise the body
//                   is repeated
// Tokens make the interesting bytes common: F0..FB the search sequence cut
// by 0..11 bytes at its end (F0 the whole), FC the replacement, FD the
// search sequence with its trigger byte alone doubled, 80..BF 00h, C0..DF
// 01h, other bytes stand for themselves.
#ifndef RENVOLA_FUZZ_PATCH_INPUTS_H_
#define RENVOLA_FUZZ_PATCH_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/scan.h"
#include "tests/support/patch_model.h"

namespace renvola::fuzz {

using renvola::testing::kReplace;
using renvola::testing::kSearch;
inline constexpr size_t kBuffer = renvola::kPatchStreamBuffer;

inline std::string Decode(const uint8_t* data, size_t size, bool tokens) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (!tokens) {
      out.push_back(static_cast<char>(b));
    } else if (b >= 0xF0 && b <= 0xFB) {
      out += kSearch.substr(0, kSearch.size() - (b - 0xF0));
    } else if (b == 0xFC) {
      out += kReplace;
    } else if (b == 0xFD) {
      out += '\x01' + kSearch;
    } else if (b >= 0x80 && b <= 0xBF) {
      out.push_back('\0');
    } else if (b >= 0xC0 && b <= 0xDF) {
      out.push_back('\x01');
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

inline std::string Shape(const uint8_t* data, size_t size) {
  if (size < 3) return std::string(reinterpret_cast<const char*>(data), size);
  const uint8_t shape = data[0];
  const int offset = static_cast<int8_t>(data[1]);
  const char filler = static_cast<char>(data[2]);
  std::string body = Decode(data + 3, size - 3, (shape & 4) != 0);
  const size_t size_class = shape & 3;
  if (size_class == 0) return body;

  const size_t boundary = kBuffer * size_class;
  const size_t target =
      static_cast<size_t>(static_cast<long>(boundary) + offset * 97);
  if ((shape & 8) != 0) {
    // The body once, around the last buffer boundary.
    const size_t at =
        static_cast<size_t>(static_cast<long>(kBuffer * size_class) + offset);
    std::string out(at, filler);
    out += body;
    return out;
  }
  if (body.empty()) return std::string(target, filler);
  std::string out;
  out.reserve(target);
  while (out.size() < target) out += body;
  out.resize(target);
  return out;
}

}  // namespace renvola::fuzz

#endif  // RENVOLA_FUZZ_PATCH_INPUTS_H_

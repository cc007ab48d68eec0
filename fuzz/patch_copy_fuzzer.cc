// The whole patch job over generated executables, against a plain reference
// of the copy's rules: every whole 12-byte occurrence of the search sequence
// that starts at 0 .. size - 12 is replaced, left to right, never
// overlapping, and counted. After the run QUORLEX.EXE holds the reference
// result, QUORLEX.SAV the original when something was replaced (and does
// not exist otherwise), and no QUORLEX.PAT is left.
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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "fuzz_scratch.h"
#include "patch/patch_job.h"
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>
#include "tests/support/patch_model.h"

namespace {

namespace fs = std::filesystem;
using renvola::fuzz::InScratch;
using renvola::fuzz::MakeScratch;

using renvola::testing::kReplace;
using renvola::testing::kSearch;
constexpr size_t kBuffer = renvola::kPatchStreamBuffer;

std::string Decode(const uint8_t* data, size_t size, bool tokens) {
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

std::string Shape(const uint8_t* data, size_t size) {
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

bool Has(const char* name) {
  std::error_code ec;
  return fs::exists(name, ec);
}

std::string Read(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "patch_copy_fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Check(MakeScratch(), "no scratch directory");
  // The job's result lines would otherwise dominate the run time.
  Check(std::freopen("/dev/null", "w", stdout) != nullptr, "no /dev/null");
  renvola::InitErrorLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string original = Shape(data, size);
  int32_t expected_count = 0;
  const std::string expected =
      renvola::testing::Patched(original, &expected_count);

  const InScratch in_scratch;
  {
    std::ofstream out("QUORLEX.EXE", std::ios::binary);
    out.write(original.data(), static_cast<std::streamsize>(original.size()));
    Check(out.good(), "cannot write the target");
  }
  renvola::ResetIoStatus();

  std::unique_ptr<renvola::PatchJob> job = renvola::PatchJob::Init();
  Check(job != nullptr, "Init failed");
  job->Execute();
  const int32_t count = job->PatchCount;
  job->Done();
  job.reset();

  Check(count == expected_count, "PatchCount differs from the reference");
  Check(Read("QUORLEX.EXE") == expected, "QUORLEX.EXE differs");
  if (expected_count > 0) {
    Check(Read("QUORLEX.SAV") == original, "QUORLEX.SAV is not the original");
  } else {
    Check(!Has("QUORLEX.SAV"), "a backup without a replacement");
  }
  Check(!Has("QUORLEX.PAT"), "QUORLEX.PAT is left");
  Check(!Has("ERROR.LOG"), "a failure was logged");
  return 0;
}

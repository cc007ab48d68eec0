// The scan-and-replace copy alone, in memory: generated executables (see
// patch_inputs.h) on the in-memory file system, copied through the job's
// streams into a work file, against the plain reference of the copy's
// rules. The copy must equal the reference and count its replacements,
// and comparing the reference with the copy (the check that vouches for a
// work file left by an interrupted run) must find them equal, while a copy
// with one byte changed must not pass.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "patch/scan.h"
#include "patch_inputs.h"
#include "platform/dos/dos.h"
#include "platform/host/file_system.h"
#include "platform/rtl/stream.h"
#include "tests/support/mem_file_system.h"
#include "tests/support/patch_model.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "scan_fuzzer: %s\n", what);
    std::abort();
  }
}

void Put(const char* name, const std::string& bytes) {
  auto out = renvola::rtl::BufferedStream::Create(
      name, renvola::rtl::kStreamCreate, renvola::kPatchStreamBuffer);
  Check(out && out->Status() == renvola::rtl::kStreamOk, "cannot create");
  out->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Check(out->Close() == renvola::rtl::kStreamOk, "cannot write");
}

std::string Get(const char* name) {
  auto in = renvola::rtl::BufferedStream::Create(
      name, renvola::rtl::kStreamOpenRead, renvola::kPatchStreamBuffer);
  Check(in && in->Status() == renvola::rtl::kStreamOk, "cannot open");
  std::string bytes(static_cast<size_t>(in->Size()), '\0');
  in->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// Whether the file at copy is the patched form of the file at original.
bool Compares(const char* copy, const char* original) {
  auto in = renvola::rtl::BufferedStream::Create(
      original, renvola::rtl::kStreamOpenRead, renvola::kPatchStreamBuffer);
  auto other = renvola::rtl::BufferedStream::Create(
      copy, renvola::rtl::kStreamOpenRead, renvola::kPatchStreamBuffer);
  renvola::CompareSink sink(*other);
  uint8_t window[renvola::kPatchLength] = {};
  int32_t count = 0;
  const renvola::CopyResult result = renvola::ScanAndReplace(
      *in, sink,
      reinterpret_cast<const uint8_t*>(renvola::fuzz::kSearch.data()),
      reinterpret_cast<const uint8_t*>(renvola::fuzz::kReplace.data()), window,
      &count);
  return result == renvola::CopyResult::kComplete &&
         other->Position() == other->Size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string original = renvola::fuzz::Shape(data, size);
  int32_t expected_count = 0;
  const std::string expected =
      renvola::testing::Patched(original, &expected_count);

  renvola::testing::MemFileSystem disk;
  renvola::host::FileSystem* previous =
      renvola::host::SetCurrentFileSystem(&disk);
  Put("TARGET", original);
  {
    auto in = renvola::rtl::BufferedStream::Create(
        "TARGET", renvola::rtl::kStreamOpenRead, renvola::kPatchStreamBuffer);
    auto out = renvola::rtl::BufferedStream::Create(
        "COPY", renvola::rtl::kStreamCreate, renvola::kPatchStreamBuffer);
    Check(in && out, "no streams");
    renvola::StreamSink sink(*out);
    uint8_t window[renvola::kPatchLength] = {};
    int32_t count = 0;
    const renvola::CopyResult result = renvola::ScanAndReplace(
        *in, sink,
        reinterpret_cast<const uint8_t*>(renvola::fuzz::kSearch.data()),
        reinterpret_cast<const uint8_t*>(renvola::fuzz::kReplace.data()),
        window, &count);
    Check(result == renvola::CopyResult::kComplete, "the copy did not end");
    Check(count == expected_count, "the count differs from the reference");
    Check(out->Close() == renvola::rtl::kStreamOk, "the copy's close failed");
  }
  Check(Get("COPY") == expected, "the copy differs from the reference");
  Put("EXPECTED", expected);
  Check(Compares("EXPECTED", "TARGET"), "the reference does not compare");
  if (!expected.empty()) {
    std::string changed = expected;
    changed[changed.size() / 2] ^= 0x40;
    Put("CHANGED", changed);
    Check(!Compares("CHANGED", "TARGET"), "a changed copy compares");
  }
  renvola::host::SetCurrentFileSystem(previous);
  return 0;
}

// The scan-and-replace copy alone, in memory: generated executables (see
// patch_inputs.h) on the in-memory file system, copied through the job's
// streams into a work file (through the input's buffer, of the job's size
// and of a small one), against the plain reference of the copy's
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

// The buffer of the streams that put, get and compare files: the inputs
// are small, and a stream of the job's size costs more than the scan.
constexpr uint32_t kHelperBuffer = 4096;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "scan_fuzzer: %s\n", what);
    std::abort();
  }
}

void Put(const char* name, const std::string& bytes) {
  auto out = renvola::rtl::BufferedStream::Create(
      name, renvola::rtl::kStreamCreate, kHelperBuffer);
  Check(out && out->Status() == renvola::rtl::kStreamOk, "cannot create");
  out->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Check(out->Close() == renvola::rtl::kStreamOk, "cannot write");
}

std::string Get(const char* name) {
  auto in = renvola::rtl::BufferedStream::Create(
      name, renvola::rtl::kStreamOpenRead, kHelperBuffer);
  Check(in && in->Status() == renvola::rtl::kStreamOk, "cannot open");
  std::string bytes(static_cast<size_t>(in->Size()), '\0');
  in->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// Whether the file at copy is the patched form of the file at original.
bool Compares(const char* copy, const char* original) {
  auto in = renvola::rtl::BufferedStream::Create(
      original, renvola::rtl::kStreamOpenRead, kHelperBuffer);
  auto other = renvola::rtl::BufferedStream::Create(
      copy, renvola::rtl::kStreamOpenRead, kHelperBuffer);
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

// Copies TARGET to COPY as the job does, through an input buffer of
// buffer bytes, given the target's size (or -1 to have it asked).
void Copy(uint32_t buffer, int64_t known_size, int32_t expected_count) {
  auto in = renvola::rtl::BufferedStream::Create(
      "TARGET", renvola::rtl::kStreamOpenRead, buffer);
  auto out = renvola::rtl::BufferedStream::Create(
      "COPY", renvola::rtl::kStreamCreate, renvola::kWorkStreamBuffer);
  Check(in && out, "no streams");
  renvola::InPlaceSink sink(*in, *out);
  uint8_t window[renvola::kPatchLength] = {};
  int32_t count = 0;
  const renvola::CopyResult result = renvola::ScanAndReplace(
      *in, sink,
      reinterpret_cast<const uint8_t*>(renvola::fuzz::kSearch.data()),
      reinterpret_cast<const uint8_t*>(renvola::fuzz::kReplace.data()), window,
      &count, known_size);
  Check(result == renvola::CopyResult::kComplete, "the copy did not end");
  Check(count == expected_count, "the count differs from the reference");
  Check(out->Position() == in->Position(), "the copy ends elsewhere");
  Check(out->Close() == renvola::rtl::kStreamOk, "the copy's close failed");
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
  // The copy as the job makes it, with the job's buffer and the size it
  // took before, and with a buffer small enough (12 to 75 bytes) that
  // occurrences lie across its end in every way.
  Copy(renvola::kPatchStreamBuffer, static_cast<int64_t>(original.size()),
       expected_count);
  Check(Get("COPY") == expected, "the copy differs from the reference");
  Copy(renvola::kPatchLength + (size > 0 ? data[0] % 64 : 0), -1,
       expected_count);
  Check(Get("COPY") == expected, "the small buffer's copy differs");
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

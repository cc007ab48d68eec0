// The whole patch job over generated executables, against a plain reference
// of the copy's rules: every whole 12-byte occurrence of the search sequence
// that starts at 0 .. size - 12 is replaced, left to right, never
// overlapping, and counted. After the run QUORLEX.EXE holds the reference
// result, QUORLEX.SAV the original when something was replaced (and does
// not exist otherwise), and no QUORLEX.PAT is left. The input's layout is
// in patch_inputs.h.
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
#include "patch_inputs.h"
#include "tests/support/patch_model.h"
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>

namespace {

namespace fs = std::filesystem;
using renvola::fuzz::InScratch;
using renvola::fuzz::MakeScratch;

using renvola::fuzz::Shape;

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

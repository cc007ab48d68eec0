// Throughput of the buffered stream under the patch job's access pattern:
// one-byte reads and writes, with an 11-byte read and a step back at every
// 01h byte, over a large file. Compare bytes_per_second with
//   dd if=IN.BIN of=OUT.BIN bs=<buffer>
// on the same file.
//
// Usage: rtl_stream_bench [--size_mib=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/dos/dos.h"
#include "platform/rtl/stream.h"
#include "tests/support/scratch_dir.h"

namespace renvola::rtl {
namespace {

int64_t file_bytes = 64 << 20;

// The input file: random bytes with 01h about one byte in 64, as code and
// data of an executable would give.
void MakeInput() {
  dos::Handle h = 0;
  if (dos::Dos().Create("IN.BIN", 0, &h) != 0) std::abort();
  std::mt19937 rng(1);
  std::string chunk(1 << 20, '\0');
  for (int64_t done = 0; done < file_bytes; done += chunk.size()) {
    for (char& c : chunk) {
      const uint32_t r = rng();
      c = (r & 63) == 0 ? 1 : static_cast<char>(r >> 8);
    }
    uint32_t wrote = 0;
    if (dos::Dos().Write(h, chunk.data(), chunk.size(), &wrote) != 0) {
      std::abort();
    }
  }
  (void)dos::Dos().Close(h);
}

void BM_ScanCopy(benchmark::State& state) {
  const uint32_t buffer = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto in = BufferedStream::Create("IN.BIN", kStreamOpenRead, buffer);
    auto out = BufferedStream::Create("OUT.BIN", kStreamCreate, buffer);
    const int32_t size = in->Size();
    uint8_t window[12];
    int64_t matches = 0;
    while (size - in->Position() >= 12) {
      in->Read(window, 1);
      if (window[0] != 1) {
        out->Write(window, 1);
        continue;
      }
      const int32_t mark = in->Position();
      in->Read(window + 1, 11);
      matches += window[1] == 0;
      in->Seek(mark);
      out->Write(window, 1);
    }
    const int32_t tail = size - in->Position();
    in->Read(window, tail);
    out->Write(window, tail);
    if (out->Close() != kStreamOk || in->Status() != kStreamOk) std::abort();
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(state.iterations() * file_bytes);
}
// The same copy with the scan done by memchr over PeekRead's bytes.
void BM_ScanCopyPeek(benchmark::State& state) {
  const uint32_t buffer = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto in = BufferedStream::Create("IN.BIN", kStreamOpenRead, buffer);
    auto out = BufferedStream::Create("OUT.BIN", kStreamCreate, buffer);
    const int32_t size = in->Size();
    uint8_t window[12];
    int64_t matches = 0;
    while (size - in->Position() >= 12) {
      uint32_t available = 0;
      const uint8_t* bytes = in->PeekRead(&available);
      if (bytes == nullptr) break;
      // Only positions up to size - 12 can start an occurrence.
      const uint32_t limit =
          std::min<int64_t>(available, size - in->Position() - 11);
      const void* hit = std::memchr(bytes, 1, limit);
      const uint32_t run =
          hit == nullptr
              ? limit
              : static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes);
      out->Write(bytes, run);
      in->Skip(run);
      if (hit == nullptr) continue;
      in->Read(window, 1);
      const int32_t mark = in->Position();
      in->Read(window + 1, 11);
      matches += window[1] == 0;
      in->Seek(mark);
      out->Write(window, 1);
    }
    const int32_t tail = size - in->Position();
    in->Read(window, tail);
    out->Write(window, tail);
    if (out->Close() != kStreamOk || in->Status() != kStreamOk) std::abort();
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(state.iterations() * file_bytes);
}
BENCHMARK(BM_ScanCopyPeek)
    ->Arg(2048)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ScanCopy)
    ->Arg(2048)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace renvola::rtl

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size_mib=", 11) == 0) {
      renvola::rtl::file_bytes = std::atoll(argv[i] + 11) << 20;
    }
  }
  const renvola::testing::ScratchDir scratch;
  if (!scratch.ok()) return 1;
  renvola::rtl::MakeInput();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

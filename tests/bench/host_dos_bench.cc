// Costs of the host DOS services, run by hand:
//   build/src/platform/dos/host_dos_bench
// Read and Write are compared with the bare system calls they wrap, at the
// buffer sizes the buffered stream uses; the opens show what the sharing
// markers and the deny-all lease test add. The lock-read-write cycle is a
// record-file update as the node allocation makes it, on the fast path of
// a local filesystem and on the coherent path (forced here) that every
// shared filesystem takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/coherence.h"
#include "platform/dos/dos.h"
#include "tests/support/scratch_dir.h"

namespace renvola::dos {
namespace {

constexpr uint32_t kFileSize = 4 << 20;

void MakeFile(const char* name) {
  std::vector<char> bytes(kFileSize, 'x');
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  (void)!write(fd, bytes.data(), bytes.size());
  close(fd);
}

void BM_LayerRead(benchmark::State& state) {
  renvola::testing::ScratchDir scratch;
  MakeFile("F.DAT");
  std::vector<char> buffer(state.range(0));
  Handle h;
  if (HostDos()->Open("F.DAT", 0x40, &h) != kOk) state.SkipWithError("open");
  for (auto _ : state) {
    uint32_t done = 0, pos;
    if (HostDos()->Read(h, buffer.data(), buffer.size(), &done) != kOk ||
        done == 0) {
      (void)HostDos()->Seek(h, 0, SeekOrigin::kStart, &pos);
    }
    benchmark::DoNotOptimize(done);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  (void)HostDos()->Close(h);
}
BENCHMARK(BM_LayerRead)->Arg(2048)->Arg(65535);

void BM_RawRead(benchmark::State& state) {
  renvola::testing::ScratchDir scratch;
  MakeFile("F.DAT");
  std::vector<char> buffer(state.range(0));
  const int fd = open("F.DAT", O_RDONLY);
  for (auto _ : state) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) lseek(fd, 0, SEEK_SET);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  close(fd);
}
BENCHMARK(BM_RawRead)->Arg(2048)->Arg(65535);

void BM_LayerWrite(benchmark::State& state) {
  renvola::testing::ScratchDir scratch;
  std::vector<char> buffer(state.range(0), 'y');
  Handle h;
  if (HostDos()->Create("W.DAT", 0, &h) != kOk) state.SkipWithError("create");
  uint64_t written = 0;
  for (auto _ : state) {
    uint32_t done = 0, pos;
    (void)HostDos()->Write(h, buffer.data(), buffer.size(), &done);
    written += done;
    if (written >= kFileSize) {
      (void)HostDos()->Seek(h, 0, SeekOrigin::kStart, &pos);
      written = 0;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  (void)HostDos()->Close(h);
}
BENCHMARK(BM_LayerWrite)->Arg(2048)->Arg(65535);

void BM_RawWrite(benchmark::State& state) {
  renvola::testing::ScratchDir scratch;
  std::vector<char> buffer(state.range(0), 'y');
  const int fd = open("W.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  uint64_t written = 0;
  for (auto _ : state) {
    ssize_t n = write(fd, buffer.data(), buffer.size());
    written += n;
    if (written >= kFileSize) {
      lseek(fd, 0, SEEK_SET);
      written = 0;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  close(fd);
}
BENCHMARK(BM_RawWrite)->Arg(2048)->Arg(65535);

// Open and close in a given mode: 0x40 takes markers only, 0x12 also runs
// the lease test.
void BM_OpenClose(benchmark::State& state) {
  renvola::testing::ScratchDir scratch;
  MakeFile("F.DAT");
  const auto mode = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) {
    Handle h;
    if (HostDos()->Open("f.dat", mode, &h) != kOk) {
      state.SkipWithError("open");
      break;
    }
    (void)HostDos()->Close(h);
  }
}
BENCHMARK(BM_OpenClose)->Arg(0x40)->Arg(0x12)->Arg(0x00);

void BM_RawOpenClose(benchmark::State& state) {
  renvola::testing::ScratchDir scratch;
  MakeFile("F.DAT");
  for (auto _ : state) {
    const int fd = open("F.DAT", O_RDONLY);
    close(fd);
  }
}
BENCHMARK(BM_RawOpenClose);

// Lock byte 0, read the 250-byte record, write it back, unlock. Arg 0: the
// path the filesystem gives (fast on a local one); arg 1: coherent, forced.
void BM_LockReadWriteCycle(benchmark::State& state) {
  renvola::testing::ScratchDir scratch;
  const bool previous = SetAlwaysCoherent(state.range(0) != 0);
  Handle h;
  uint32_t done = 0, pos;
  char record[250];
  if (HostDos()->Create("AUTONODE.DAT", 0, &h) != kOk ||
      HostDos()->Write(h, std::string(250, '1').data(), 250, &done) != kOk) {
    state.SkipWithError("create");
  }
  for (auto _ : state) {
    if (HostDos()->LockRegion(h, 0, 1) != kOk ||
        HostDos()->Seek(h, 0, SeekOrigin::kStart, &pos) != kOk ||
        HostDos()->Read(h, record, sizeof record, &done) != kOk ||
        HostDos()->Seek(h, 0, SeekOrigin::kStart, &pos) != kOk ||
        HostDos()->Write(h, record, sizeof record, &done) != kOk ||
        HostDos()->UnlockRegion(h, 0, 1) != kOk) {
      state.SkipWithError("cycle");
      break;
    }
  }
  state.SetLabel(HandleIsCoherent(h) ? "coherent" : "fast");
  (void)HostDos()->Close(h);
  SetAlwaysCoherent(previous);
}
BENCHMARK(BM_LockReadWriteCycle)->Arg(0)->Arg(1);

}  // namespace
}  // namespace renvola::dos

BENCHMARK_MAIN();

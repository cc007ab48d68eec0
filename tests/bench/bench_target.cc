// Writes a target for the speed benchmark: SIZE bytes of KIND, with the
// 12-byte search sequence at 5 places, the first of them straddling the
// 64 KiB boundary at 65536 (when the size allows).
//
//   bench_target random|exe SIZE FILE
//
// random: uniform bytes. exe: executable-like, the byte 01h with
// probability 4/256 and the other 255 values uniform. The bytes come from
// a fixed-seed generator, so a size and kind always give the same file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint64_t state = 0x9E3779B97F4A7C15u;

uint64_t Next() {  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

constexpr uint8_t kSearch[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 7};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    (void)std::fprintf(stderr, "usage: bench_target random|exe SIZE FILE\n");
    return 2;
  }
  const bool exe = std::strcmp(argv[1], "exe") == 0;
  const uint64_t size = std::strtoull(argv[2], nullptr, 10);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) return 1;
  // Places: across 65536, then spread over the rest of the file.
  std::vector<uint64_t> at;
  if (size >= 65536 + 12) at.push_back(65536 - 5);
  for (uint64_t k = 1; at.size() < 5 && size >= 12 * 10; ++k) {
    at.push_back((size - 12) / 5 * k - 3 * k);
  }
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t base = 0; base < size; base += block.size()) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(block.size(), size - base));
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t r = Next();
      std::memcpy(&block[i], &r, std::min<size_t>(8, n - i));
    }
    if (exe) {
      // Each byte from one more draw: 01h for 4 of 256, else one of the
      // other 255 values.
      for (size_t i = 0; i < n; ++i) {
        const uint64_t r = Next();
        if ((r & 0xFF) < 4) {
          block[i] = 1;
        } else {
          const auto v = static_cast<uint8_t>((r >> 8) % 255);  // 0..254
          block[i] = v == 0 ? 0 : static_cast<uint8_t>(v + 1);
        }
      }
    }
    for (uint64_t p : at) {
      for (int j = 0; j < 12; ++j) {
        if (p + j >= base && p + j < base + n) block[p + j - base] = kSearch[j];
      }
    }
    if (std::fwrite(block.data(), 1, n, out) != n) return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

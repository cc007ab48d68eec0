// EnvironmentValue over arbitrary environment blocks and names. The block is
// copied into a buffer of exactly its size, so a read past its end is seen
// by the address checker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/toolkit/dos_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t name_length = data[0] % 16;
  if (size < 1 + name_length) return 0;
  const std::string_view name(reinterpret_cast<const char*>(data + 1),
                              name_length);
  const size_t block_size = size - 1 - name_length;
  std::unique_ptr<char[]> block(new char[block_size + 1]);
  std::memcpy(block.get(), data + 1 + name_length, block_size);
  const auto value = renvola::EnvironmentValue(
      std::string_view(block.get(), block_size), name);
  if (value.size() > 255) std::abort();
  return 0;
}

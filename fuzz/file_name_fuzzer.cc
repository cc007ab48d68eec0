// ReplaceExtension and FileNamePart over arbitrary names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/toolkit/dos_helpers.h"

// Cuts each input into a selector byte, an extension and a name, and aborts when a result breaks
// its length or separator limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 300) return 0;
  // The extension takes 0 to 7 bytes: a first byte of 0x0B gives 3, so the name starts at byte 4.
  const size_t split = data[0] % 8;
  if (size < 1 + split) return 0;
  const std::string_view ext(reinterpret_cast<const char*>(data + 1), split);
  const std::string_view name(reinterpret_cast<const char*>(data + 1 + split),
                              size - 1 - split);
  const auto replaced = renvola::ReplaceExtension(name, ext);
  if (replaced.size() > 255) std::abort();
  const auto part = renvola::FileNamePart(name);
  if (part.size() > 64) std::abort();
  if (part.view().find_first_of("\\:") != std::string_view::npos) std::abort();
  return 0;
}

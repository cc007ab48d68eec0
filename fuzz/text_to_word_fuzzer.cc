// TextToWord over arbitrary texts: never crashes, and a failure points at a
// character of the rewritten text or just past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <renvola/platform/toolkit/text_helpers.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 255) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  uint16_t w = 0;
  if (!renvola::TextToWord(text, &w)) {
    // The rewrite adds at most one character ("$" in front).
    if (w < 1 || w > size + 2) std::abort();
  }
  return 0;
}

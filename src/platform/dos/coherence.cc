/*
 * Holds one process-wide switch, initially off, behind two accessors.
 */
#include "platform/dos/coherence.h"

namespace renvola::dos {
namespace {

bool always_coherent = false;

}  // namespace

bool SetAlwaysCoherent(bool always) {
  // Read before the store, so a caller can restore it.
  const bool previous = always_coherent;
  always_coherent = always;
  return previous;
}

bool AlwaysCoherent() { return always_coherent; }

}  // namespace renvola::dos

#include "platform/toolkit/processor.h"

#include "platform/host/machine.h"

namespace renvola {

bool ProcessorHasWideVectors() {
  static const bool wide = host::CurrentMachine()->HasWideVectors();
  return wide;
}

}  // namespace renvola

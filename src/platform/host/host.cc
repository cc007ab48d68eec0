// The choice of host object, shared by every host implementation; each
// implementation supplies Default().
#include "platform/host/host.h"

namespace renvola::host {
namespace {

Host* g_current = nullptr;

}  // namespace

Host* Current() { return g_current != nullptr ? g_current : Default(); }

Host* SetCurrent(Host* host) {
  Host* previous = Current();
  g_current = host;
  return previous;
}

}  // namespace renvola::host

#include "platform/dos/dos.h"

namespace renvola::dos {
namespace {

DosServices* g_services = nullptr;  // nullptr: the host implementation

}  // namespace

DosServices& Dos() { return g_services != nullptr ? *g_services : *HostDos(); }

DosServices* SetDos(DosServices* services) {
  DosServices* previous = &Dos();
  g_services = services;
  return previous;
}

}  // namespace renvola::dos

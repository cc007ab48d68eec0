// What the Windows host decides from a Win32 error code (GetLastError): the
// host error kind, beside the errno table of ErrorOf. Plain data, so it
// is built and tested on every host.
#ifndef RENVOLA_PLATFORM_HOST_WINDOWS_ERROR_H_
#define RENVOLA_PLATFORM_HOST_WINDOWS_ERROR_H_

#include <cstdint>

#include "platform/host/host.h"

namespace renvola::host {

// The kind of Win32 error err; kOk for 0, kOther for one without a kind.
// A refused sharing open is kAccessDenied, as NativeSharing promises; a
// region held by another handle's lock is kWouldBlock, as on POSIX.
HostError ErrorOfWindows(uint32_t err);

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_WINDOWS_ERROR_H_

// Host error translation for the DOS services on Windows: the one place
// where a Win32 error code (GetLastError) becomes the DOS error code that
// DOS itself would have given, beside the errno table of host_error.h. The
// table is plain data, so it is built and tested on every host.
#ifndef RENVOLA_PLATFORM_DOS_WINDOWS_ERROR_H_
#define RENVOLA_PLATFORM_DOS_WINDOWS_ERROR_H_

#include <cstdint>

#include "platform/dos/host_error.h"

namespace renvola::dos {

// The DOS error code for Win32 error err during op. Never returns 0: an
// unknown code gives 31 (general failure) so no failure reads as success.
// The same answers as DosErrorFromErrno for the same situation: a refused
// sharing open is 5 (access denied), a refused region lock 33, a full disk
// 101 wherever something must be placed.
uint16_t DosErrorFromWindowsError(uint32_t err, HostOp op);

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_WINDOWS_ERROR_H_

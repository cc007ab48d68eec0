// Host error translation for the DOS services: the one place where a host
// error kind becomes the DOS error code DOS itself would have given.
#ifndef RENVOLA_PLATFORM_DOS_ERROR_MAP_H_
#define RENVOLA_PLATFORM_DOS_ERROR_MAP_H_

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/host/host.h"

namespace renvola::dos {

// What the failed host call was doing; the same error kind means different DOS
// codes depending on it (EIO is a read fault on a read, a write fault on a
// write; kExists is "file exists" on a create-new, "access denied" on a
// rename; kWouldBlock is a lock violation on a region lock).
enum class HostOp : uint8_t {
  kOpen,       // open of an existing file
  kCreate,     // create of a file that may exist already
  kCreateNew,  // create that must not find the name
  kRead,
  kWrite,  // write, truncate, commit, close
  kSeek,
  kLock,  // region lock and unlock
  kName,  // erase, rename, attributes, find first, directory sync
  kTime,  // file date and time
};

// The code a full disk gives: DOS has none of its own, so it is the
// runtime's disk write error, which a short write count gives too.
inline constexpr DosCode kDiskFull = static_cast<DosCode>(101);

// The DOS error code for host error err during op, from the one table of
// error_map.cc. Never returns 0: kOk and kinds without a row give 31
// (general failure) so no failure reads as success.
DosCode DosErrorFromHost(host::HostError err, HostOp op);

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_ERROR_MAP_H_

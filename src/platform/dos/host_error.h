// Host error translation for the DOS services on POSIX: the one place where
// an errno value becomes the DOS error code DOS itself would have given, and
// the one place where interrupted system calls are restarted.
#ifndef RENVOLA_PLATFORM_DOS_HOST_ERROR_H_
#define RENVOLA_PLATFORM_DOS_HOST_ERROR_H_

#include <cerrno>
#include <cstdint>

namespace renvola::dos {

// What the failed host call was doing; the same errno means different DOS
// codes depending on it (EIO is a read fault on a read, a write fault on a
// write; EEXIST is "file exists" on a create-new, "access denied" on a
// rename; EAGAIN is a lock violation on a region lock).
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
inline constexpr uint16_t kDiskFull = 101;

// The DOS error code for host error err during op, from the one table of
// host_error.cc. Never returns 0: an unknown errno gives 31 (general
// failure) so no failure reads as success.
uint16_t DosErrorFromErrno(int err, HostOp op);

// Runs call() until it stops failing with EINTR; returns its last result.
// Only for calls that may be restarted as they stand (not close()).
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace renvola::dos

#endif  // RENVOLA_PLATFORM_DOS_HOST_ERROR_H_

// The byte ranges each open handle holds locked, as a host that cannot ask
// the system for them keeps them, so that a lock probe can tell "overlaps a
// lock of this handle" without touching a lock. Unlocking part of a range
// keeps the rest, as POSIX record locks do.
#ifndef RENVOLA_PLATFORM_HOST_OWN_LOCKS_H_
#define RENVOLA_PLATFORM_HOST_OWN_LOCKS_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/host/host.h"

namespace renvola::host {

class OwnLocks {
 public:
  // length 0: from offset to the end of any file.
  void Add(FileHandle file, uint64_t offset, uint64_t length) {
    ranges_[file].push_back(Range{offset, End(offset, length)});
  }
  void Remove(FileHandle file, uint64_t offset, uint64_t length) {
    const auto it = ranges_.find(file);
    if (it == ranges_.end()) return;
    const uint64_t end = End(offset, length);
    std::vector<Range> kept;
    for (const Range& r : it->second) {
      if (r.end <= offset || end <= r.start) {
        kept.push_back(r);
        continue;
      }
      if (r.start < offset) kept.push_back(Range{r.start, offset});
      if (end < r.end) kept.push_back(Range{end, r.end});
    }
    if (kept.empty()) {
      ranges_.erase(it);
    } else {
      it->second = std::move(kept);
    }
  }
  bool Overlaps(FileHandle file, uint64_t offset, uint64_t length) const {
    const auto it = ranges_.find(file);
    if (it == ranges_.end()) return false;
    const uint64_t end = End(offset, length);
    for (const Range& r : it->second) {
      if (r.start < end && offset < r.end) return true;
    }
    return false;
  }
  // The handle is closed: its locks went with it.
  void Forget(FileHandle file) { ranges_.erase(file); }

 private:
  struct Range {
    uint64_t start;
    uint64_t end;  // past the last byte
  };
  static uint64_t End(uint64_t offset, uint64_t length) {
    return length == 0 || length > UINT64_MAX - offset ? UINT64_MAX
                                                       : offset + length;
  }
  std::unordered_map<FileHandle, std::vector<Range>> ranges_;
};

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_OWN_LOCKS_H_

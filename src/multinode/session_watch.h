// The board's sessions watched through one open of the node file: a look
// at the start of a change and the hold right before it, as
// LookForSessions and ClaimHold make them, without opening the file twice.
#ifndef RENVOLA_MULTINODE_SESSION_WATCH_H_
#define RENVOLA_MULTINODE_SESSION_WATCH_H_

#include <cstdint>
#include <string_view>

#include "platform/dos/dos.h"
#include <renvola/multinode/auto_node.h>

namespace renvola {

class SessionWatch {
 public:
  SessionWatch() = default;
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;
  ~SessionWatch() { Release(); }

  // LookForSessions(dir), keeping the node file open for Hold.
  // REQUIRES: nothing kept or held.
  [[nodiscard]] Sessions Look(std::string_view dir);
  // ClaimHold::Take(dir), through the file Look kept while dir's node file
  // is still that file (the name is looked at again; a link, or another
  // file there now, is opened anew by name). The hold lasts until Release.
  [[nodiscard]] ClaimHold::Result Hold(std::string_view dir);
  // Closes the node file: lets claims go on. Safe to call at any time.
  void Release();

 private:
  dos::Handle handle_ = 0;  // the node file's DOS handle, or 0
  // The file open as handle_.
  uint64_t volume_ = 0;
  uint64_t file_ = 0;
};

}  // namespace renvola

#endif  // RENVOLA_MULTINODE_SESSION_WATCH_H_

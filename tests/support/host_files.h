// Plain host file access for the DOS services' own tests: they set up and
// inspect files behind the layer's back, with the host's calls, so that a
// fault of the layer cannot hide itself.
#ifndef RENVOLA_TESTS_SUPPORT_HOST_FILES_H_
#define RENVOLA_TESTS_SUPPORT_HOST_FILES_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"

namespace renvola::dos::testing {

inline DosServices& Services() { return *HostDos(); }

// Writes content to path and gives it the permission bits mode.
inline void PutFile(const std::string& path, const std::string& content,
                    mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  close(fd);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The bytes of path, or "<missing>".
inline std::string GetFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fd);
  return text;
}

}  // namespace renvola::dos::testing

#endif  // RENVOLA_TESTS_SUPPORT_HOST_FILES_H_

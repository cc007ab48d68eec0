// A filesystem made by a test on a loop device of its own: an image file in
// the test's scratch folder, formatted (xfs with reflink, or btrfs) and
// mounted under it, unmounted and removed again at the end. Needs root and
// the filesystem's mkfs (Debian: xfsprogs, btrfs-progs); Why() says what is
// missing when it could not be made.
#ifndef RENVOLA_TESTS_SUPPORT_LOOP_MOUNT_H_
#define RENVOLA_TESTS_SUPPORT_LOOP_MOUNT_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/e2e_support.h"

namespace renvola::e2e {

class LoopMount {
 public:
  // fs_type: "xfs" or "btrfs". The image and the mount point go under dir.
  LoopMount(const std::string& fs_type, const fs::path& dir)
      : image_(dir / (fs_type + ".img")), point_(dir / ("mnt-" + fs_type)) {
    if (geteuid() != 0) {
      why_ = "a loop mount needs root";
      return;
    }
    const std::string mkfs =
        fs_type == "xfs" ? "mkfs.xfs -q -m reflink=1" : "mkfs.btrfs -q";
    if (std::system(("command -v mkfs." + fs_type + " >/dev/null").c_str()) !=
        0) {
      why_ = "mkfs." + fs_type +
             " is not installed (Debian: xfsprogs btrfs-progs)";
      return;
    }
    fs::create_directories(point_);
    const std::string make =
        "truncate -s 320M " + Quoted(image_.string()) + " && " + mkfs + " " +
        Quoted(image_.string()) + " >/dev/null && mount -o loop " +
        Quoted(image_.string()) + " " + Quoted(point_.string());
    if (std::system(make.c_str()) != 0) {
      why_ = "cannot make and mount a loop " + fs_type + " filesystem";
      return;
    }
    mounted_ = true;
    // Other users pass through to a board folder they own.
    fs::permissions(point_, fs::perms::all);
  }
  ~LoopMount() {
    if (mounted_) {
      (void)std::system(("umount " + Quoted(point_.string()) +
                         " || umount -l " + Quoted(point_.string()))
                            .c_str());
    }
    std::error_code ignored;
    fs::remove(image_, ignored);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const fs::path& point() const { return point_; }

 private:
  fs::path image_;
  fs::path point_;
  bool mounted_ = false;
  std::string why_;
};

// For GTEST_SKIP: CI runs as root with the tools installed, so there a
// missing mount is a failure.
inline bool MissingMountFails() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace renvola::e2e

#endif  // RENVOLA_TESTS_SUPPORT_LOOP_MOUNT_H_

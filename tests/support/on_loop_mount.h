// A board test's fixture with the board on a loop-mounted filesystem of its
// own (LoopMount), for the clone tests and the clone path's fault sweep.
#ifndef RENVOLA_TESTS_SUPPORT_ON_LOOP_MOUNT_H_
#define RENVOLA_TESTS_SUPPORT_ON_LOOP_MOUNT_H_

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/e2e_support.h"
#include "tests/support/loop_mount.h"

namespace renvola::e2e {

// Mounts a fresh filesystem of the given type and puts the board on it.
template <typename Base>
class OnLoopMount : public Base {
 protected:
  void MountBoard(const std::string& fs_type) {
    mount_ = std::make_unique<LoopMount>(fs_type, this->root_);
    if (!mount_->mounted()) return;
    this->board_ = mount_->point() / "board";
    fs::create_directories(this->board_);
  }
  // After the board: the runs' output files stay on the scratch disk.
  void TearDown() override {
    mount_.reset();
    Base::TearDown();
  }
  std::unique_ptr<LoopMount> mount_;
};

// In a test body: a mount that could not be made skips the test with the
// reason (fails it under CI=true).
#define SKIP_UNLESS_MOUNTED()                           \
  do {                                                  \
    if (!mount_->mounted()) {                           \
      if (MissingMountFails()) FAIL() << mount_->Why(); \
      GTEST_SKIP() << mount_->Why();                    \
    }                                                   \
  } while (0)

}  // namespace renvola::e2e

#endif  // RENVOLA_TESTS_SUPPORT_ON_LOOP_MOUNT_H_

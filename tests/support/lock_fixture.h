// Test fixture for the locking and record-file tests: a scratch directory
// with the retry hooks and the ISAM library's pause replaced by recorders,
// so retries and lock waits run without sleeping.
#ifndef RENVOLA_TESTS_SUPPORT_LOCK_FIXTURE_H_
#define RENVOLA_TESTS_SUPPORT_LOCK_FIXTURE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/random.h"
#include "tests/support/status_fixture.h"
#include <renvola/multinode/retry_policy.h>
#include <renvola/platform/isam/isam.h>
#include <renvola/support/retry_file.h>

namespace renvola::testing {

// What the fake hooks saw, and an optional action at each retry pause.
struct RetryRecord {
  std::vector<std::string> shown;  // "count of limit file"
  std::vector<int32_t> waits;
  int hides = 0;
  std::function<void(std::size_t wait_count)> on_wait;
};

inline RetryRecord& Retries() {
  static RetryRecord record;
  return record;
}

class LockTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    Retries() = RetryRecord();
    SetRetryShowHook([](uint16_t limit, uint16_t count, std::string_view f) {
      Retries().shown.push_back(std::to_string(count) + " of " +
                                std::to_string(limit) + " " + std::string(f));
    });
    SetRetryHideHook([] { ++Retries().hides; });
    SetFileRetryStep(FileRetryStep);
    SetRetryWaitHook([](int32_t ms) {
      Retries().waits.push_back(ms);
      if (Retries().on_wait) Retries().on_wait(Retries().waits.size());
    });
    previous_pause_ = isam::SetIsamPause([](uint16_t) {});
    isam::InitIsam();
    isam::IsamClearStatus();
    RetryCount = 0;
    RetryLimit = 45;
    RetryBaseDelay = 500;
    rtl::ResetRandom();
  }
  void TearDown() override {
    isam::SetIsamPause(previous_pause_);
    isam::ExitIsam();
    InitRetryPolicy();
    RetryCount = 0;
    ScratchDirTest::TearDown();
  }

  // A handle of another open file description on name: its region locks
  // exclude ours as another process's would. Closed by the caller.
  static dos::Handle OtherHandle(const std::string& name) {
    dos::Handle h = 0;
    EXPECT_EQ(dos::HostDos()->Open(name, 0x42, &h), 0);
    return h;
  }

 private:
  isam::IsamPauseProc previous_pause_ = nullptr;
};

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_LOCK_FIXTURE_H_

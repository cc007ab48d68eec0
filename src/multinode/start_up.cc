#include "multinode/start_up.h"

#include "multinode/multitasker.h"
#include "multinode/node_identity.h"
#include "multinode/retry_policy.h"
#include "platform/isam/isam.h"
#include "platform/rtl/exit_chain.h"
#include "platform/screen/screen.h"
#include "platform/toolkit/text_helpers.h"
#include "support/error_log.h"

namespace renvola {

namespace {

bool started = false;

}  // namespace

void StartUnits() {
  started = true;
  InitCaseTable();
  DetectMultitasker();
  screen::InitScreen();
  isam::InitIsam();
  InitRetryPolicy();
  InitNodeIdentity();
  InitErrorLog();
}

void StartUp(bool route_termination) {
  rtl::InitRuntime(route_termination);
  StartUnits();
}

bool StartUpDone() { return started; }

}  // namespace renvola

#include <renvola/multinode/start_up.h>

#include "platform/screen/screen.h"
#include <renvola/multinode/multitasker.h>
#include <renvola/multinode/node_identity.h>
#include <renvola/multinode/retry_policy.h>
#include <renvola/platform/isam/isam.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>

namespace renvola {

namespace {

bool started = false;

}  // namespace

void StartUnits() {
  // Set on entry, so StartUpDone is already true while the units initialise.
  started = true;
  InitCaseTable();
  DetectMultitasker();
  screen::InitScreen();
  isam::InitIsam();
  InitRetryPolicy();
  // Stays after InitScreen: its exit handler then runs first, giving the node back before the
  // terminal is restored.
  InitNodeIdentity();
  InitErrorLog();
}

void StartUp(bool route_termination) {
  rtl::InitRuntime(route_termination);
  StartUnits();
}

bool StartUpDone() { return started; }

}  // namespace renvola

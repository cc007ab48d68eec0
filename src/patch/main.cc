// The program's entry: start-up of every unit in the documented order, the
// banner, one patch job, exit code 0.
#include "multinode/multitasker.h"
#include "multinode/node_identity.h"
#include "multinode/retry_policy.h"
#include "patch/patch_job.h"
#ifdef RENVOLA_FAULT_HOOK
#include "platform/dos/fault_injection.h"
#endif
#include "platform/rtl/console.h"
#include "platform/rtl/exit_chain.h"
#include "platform/screen/terminal.h"
#include "platform/text_helpers.h"
#include "support/error_log.h"

int main() {
#ifdef RENVOLA_FAULT_HOOK
  // The test build only: faults chosen through the environment, in place
  // before the first file service is used.
  renvola::dos::InstallFaultInjectionFromEnvironment();
#endif
  // Explicit calls, each finished before the next: nothing here depends on
  // the order of static initialisation.
  renvola::rtl::InitRuntime();
  renvola::InitCaseTable();
  renvola::DetectMultitasker();
  renvola::screen::InitScreen();
  renvola::InitRetryPolicy();
  renvola::InitNodeIdentity();
  renvola::InitErrorLog();

  renvola::rtl::WriteLine("");
  renvola::rtl::WriteLine("Renvola v2.00 - Patch Utility for Quorlex! v4");
  renvola::rtl::WriteLine(
      "Copyright (c) Renvola developers. Run from the Quorlex! home "
      "directory while the board is down.");
  renvola::rtl::WriteLine("");
  renvola::RunPatchJob();
  // Every outcome of the job, failures included, ends the run normally.
  renvola::rtl::Halt(0);
}

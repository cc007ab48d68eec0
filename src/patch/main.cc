// The program's entry: start-up of every unit in the documented order, the
// banner, one patch job, exit code 0. The only arguments it reads ask for
// its usage or its version; any other is ignored.
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "patch/patch_job.h"
#include "platform/process.h"
#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/console.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/version.h>

#ifdef RENVOLA_FAULT_HOOK
// The sweeps' build of this program links the test support's fault
// injection (tests/support/fault_injection.h), which defines this.
namespace renvola::dos {
class FaultInjectionDos;
FaultInjectionDos* InstallFaultInjectionFromEnvironment();
}  // namespace renvola::dos
#endif

namespace {

// Answers --help, -h, /? and --version (the first of them given) on
// standard output; false when none is given. Nothing else has started yet,
// so no file is touched.
bool AnswerInformationRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--version") {
      renvola::rtl::WriteLine("renvola " RENVOLA_VERSION);
      return true;
    }
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      renvola::rtl::WriteLine("Usage: renvola [--help | --version]");
      renvola::rtl::WriteLine(
          "Patches QUORLEX.EXE in the current directory, keeping the old "
          "executable as QUORLEX.SAV.");
      renvola::rtl::WriteLine(
          "Run it from the Quorlex! home directory while the board is down; "
          "other arguments are ignored.");
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef RENVOLA_FAULT_HOOK
  // The test build only: faults chosen through the environment, in place
  // before the first file service is used.
  renvola::dos::InstallFaultInjectionFromEnvironment();
#endif
#if defined(__GLIBC__)
  // The copy's two stream buffers come from the heap, grown once for both
  // and never given back before the exit, not from mappings of their own
  // made and unmade in every run.
  (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
  (void)mallopt(M_TOP_PAD, 1 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // Explicit calls, each finished before the next: nothing here depends on
  // the order of static initialisation.
  renvola::rtl::InitRuntime();
  renvola::ProgramArguments arguments(argc, argv);
  if (AnswerInformationRequest(arguments.argc(), arguments.argv()))
    renvola::rtl::Halt(renvola::rtl::kExitSuccess);
  // A termination signal ends the run only where the job allows it: never
  // between the first change to the executable's name and the last.
  renvola::rtl::DeferTerminationSignals();
  renvola::StartUnits();

  renvola::rtl::WriteLines(
      {"", "Renvola v2.00 - Patch Utility for Quorlex! v4",
       "Copyright (c) Renvola developers. Run from the Quorlex! home "
       "directory while the board is down.",
       ""});
  renvola::RunPatchJob();
  // A termination signal that came after the job's line still ends the
  // program by that signal.
  if (renvola::rtl::PendingTermination() != 0) renvola::rtl::EndIfInterrupted();
  // Every outcome of the job, failures included, ends the run normally.
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

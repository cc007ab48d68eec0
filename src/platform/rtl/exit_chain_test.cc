#include <renvola/platform/rtl/exit_chain.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/rtl/signal_ending.h"
#include "tests/support/test_child.h"
#include <renvola/platform/rtl/console.h>

namespace renvola::rtl {
namespace {

using testing::RunInChild;

void Mark(const char* text) {
  // Raw writes: the markers must not depend on the console under test.
  (void)!write(STDOUT_FILENO, text, std::char_traits<char>::length(text));
}

// Expected output is "32n1": 3 was pushed last and runs first, then 2 links n ahead of the waiting
// 1.
void PushMarkers() {
  PushExitHandler([] { Mark("1"); });
  PushExitHandler([] {
    Mark("2");
    // Added while the chain runs: runs next, before the older handler.
    PushExitHandler([] { Mark("n"); });
  });
  PushExitHandler([] { Mark("3"); });
}

TEST(ExitChainTest, HaltRunsChainNewestFirstOnceAndExitsWithCode) {
  const auto result = RunInChild([] {
    PushMarkers();
    Halt(static_cast<ExitCode>(7));
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.code, 7);
  EXPECT_EQ(result.out, "32n1");
  EXPECT_EQ(result.err, "");
}

TEST(ExitChainTest, RunErrorReportsAfterTheChain) {
  const auto result = RunInChild([] {
    // The handler writes to standard error, the stream of the message, so that one string shows
    // which came first.
    PushExitHandler([] { (void)!write(STDERR_FILENO, "chain;", 6); });
    RunError(203);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.code, 203);
  EXPECT_EQ(result.err, "chain;Runtime error 203 at 0000:0000.\r\n");
}

TEST(ExitChainTest, HaltInsideAHandlerFinishesTheChainWithTheNewCode) {
  const auto result = RunInChild([] {
    PushExitHandler([] { Mark("old"); });
    // At this point "new;" has run and "old" still waits; the nested Halt runs the rest and its 9
    // replaces the outer code.
    PushExitHandler([] { Halt(static_cast<ExitCode>(9)); });
    PushExitHandler([] { Mark("new;"); });
    Halt(kExitFailure);
  });
  EXPECT_EQ(result.code, 9);
  EXPECT_EQ(result.out, "new;old");
}

TEST(ExitChainTest, RunExitChainEmptiesTheChain) {
  const auto result = RunInChild([] {
    PushExitHandler([] { Mark("a"); });
    RunExitChain();
    // Finds nothing to run, and neither does the chain run inside Halt, so "a" appears once.
    RunExitChain();
    Halt(kExitSuccess);
  });
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "a");
}

TEST(ExitChainTest, RoutedTerminationSignalIsNotedNotFatal) {
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signo);
    const auto result = RunInChild([signo] {
      InitRuntime(true);
      if (PendingTermination() != 0) _exit(90);
      raise(signo);
      // A second signal does not replace the first.
      raise(SIGTERM);
      // _exit bypasses the exit chain, so the code seen by the test is the one chosen here.
      _exit(PendingTermination() == signo ? 0 : 91);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
  }
}

TEST(ExitChainTest, RoutedSignalInterruptsABlockingRead) {
  const auto result = RunInChild([] {
    InitRuntime(true);
    int fds[2];
    if (pipe(fds) != 0) _exit(92);
    alarm(5);  // a lost signal fails the test instead of hanging it
    // A helper child signals this process while it blocks on an empty pipe.
    const pid_t parent = getpid();
    if (fork() == 0) {
      // The delay gives the parent time to enter read; a signal delivered earlier would not
      // interrupt it.
      usleep(50 * 1000);
      kill(parent, SIGTERM);
      _exit(0);
    }
    char byte;
    // The parent keeps fds[1] open, so read cannot end with end-of-file when the helper exits.
    const ssize_t n = read(fds[0], &byte, 1);
    _exit(n < 0 && errno == EINTR && PendingTermination() == SIGTERM ? 0 : 93);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.code, 0);
}

TEST(ExitChainTest, UnroutedRuntimeLeavesTerminationAlone) {
  const auto result = RunInChild([] {
    InitRuntime(false);
    raise(SIGTERM);
    // Reached only if SIGTERM did not kill the child.
    _exit(95);
  });
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGTERM);
}

volatile sig_atomic_t own_handler_ran = 0;
void OwnHandler(int) { own_handler_ran = 1; }

TEST(ExitChainTest, SignalsIgnoredOrHandledBeforeTheStartStayTheProgramsOwn) {
  const auto result = RunInChild([] {
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    struct sigaction own = {};
    own.sa_handler = OwnHandler;
    sigaction(SIGQUIT, &own, nullptr);
    InitRuntime(false);
    DeferTerminationSignals();
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGQUIT);
    // Nothing noted: the ignored ones were dropped, SIGQUIT went to the
    // program's handler.
    if (BreakPending() || PendingTermination() != 0) _exit(90);
    if (own_handler_ran != 1) _exit(91);
    if (!IgnoredAtStart(ConsoleSignal::kInterrupt) ||
        !IgnoredAtStart(SIGTERM) || IgnoredAtStart(ConsoleSignal::kBreak) ||
        IgnoredAtStart(SIGHUP)) {
      _exit(92);
    }
    // A signal the runtime took is handled as before.
    raise(SIGHUP);
    _exit(PendingTermination() == SIGHUP ? 0 : 93);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.code, 0);
}

TEST(ExitChainTest, AFaceSessionsRoutedSignalEndsByItAfterTheChain) {
  // At a console write, at Halt and at the normal end alike, SIGINT too.
  for (int end = 0; end < 3; ++end) {
    for (int signo : {SIGINT, SIGQUIT, SIGTERM}) {
      SCOPED_TRACE(std::to_string(end) + " " + std::to_string(signo));
      const auto result = RunInChild([end, signo] {
        InitRuntimeFor(SignalMode::kFaceRouted);
        PushExitHandler([] { Mark("chain;"); });
        raise(signo);
        if (PendingTermination() != signo) _exit(90);
        if (end == 0) WriteLine("not written");
        if (end == 1) Halt(kExitSuccess);
        std::exit(0);
      });
      EXPECT_FALSE(result.exited);
      EXPECT_EQ(result.signal, signo);
      EXPECT_EQ(result.out, end == 0 ? "^C\r\nchain;" : "chain;");
    }
  }
}

TEST(ExitChainTest, AHeldEndingEndsTheProcessWhenTheHoldGoes) {
  const auto result = RunInChild([] {
    InitRuntimeFor(SignalMode::kFaceEnding);
    PushExitHandler([] { Mark("chain;"); });
    {
      const EndingHold outer;
      {
        const EndingHold inner;
        raise(SIGTERM);
        Mark("held;");
      }
      Mark("still held;");
    }
    Mark("not reached");
    _exit(90);
  });
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGTERM);
  // Neither the exit chain nor anything after the hold ran.
  EXPECT_EQ(result.out, "held;still held;");
}

}  // namespace
}  // namespace renvola::rtl

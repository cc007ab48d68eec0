#include <renvola/platform/rtl/console.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_child.h"
#include <renvola/platform/rtl/exit_chain.h>

namespace renvola::rtl {
namespace {

using testing::ChildStdout;
using testing::RunInChild;

TEST(ConsoleTest, LinesEndInCrLfInOrder) {
  // Longer than the 512-byte stack buffer in PutLines, so the heap buffer is covered as well as
  // the small one.
  const std::string long_line(5000, 'x');
  const auto result = RunInChild([&] {
    InitRuntime();
    WriteLine("");
    WriteLine("first");
    WriteLine(long_line);
    WriteLines({"", "block", long_line});
  });
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "\r\nfirst\r\n" + long_line + "\r\n\r\nblock\r\n" +
                            long_line + "\r\n");
}

TEST(ConsoleTest, FailedWriteIsRunError101NotASignal) {
  // The closed pipe yields a write error instead of a fatal signal only because InitRuntime
  // ignores the pipe signal.
  for (ChildStdout kind : {ChildStdout::kDevFull, ChildStdout::kClosedPipe}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto result = RunInChild(
        [] {
          InitRuntime();
          PushExitHandler([] { (void)!write(STDERR_FILENO, "chain;", 6); });
          WriteLine("lost");
          _exit(77);  // not reached
        },
        kind);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.code, 101);
    EXPECT_EQ(result.err.rfind("chain;Runtime error 101 at ", 0), 0u)
        << result.err;
  }
}

TEST(ConsoleTest, BreakEndsAtNextWriteWithEchoChainAnd255) {
  for (int signo : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signo);
    const auto result = RunInChild([signo] {
      InitRuntime();
      PushExitHandler([] { (void)!write(STDERR_FILENO, "chain", 5); });
      WriteLine("before");
      raise(signo);
      // raise returns after the handler has run, so the flag must be set by now. Codes 78 and 79
      // tell a missed signal from a write that failed to end the program.
      if (!BreakPending()) _exit(78);
      WriteLine("never shown");
      _exit(79);
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.code, kBreakExitCode);
    EXPECT_EQ(result.out, "before\r\n^C\r\n");
    EXPECT_EQ(result.err, "chain");
  }
}

}  // namespace
}  // namespace renvola::rtl

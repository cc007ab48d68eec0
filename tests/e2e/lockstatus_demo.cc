// A test program: the support library's start-up, then retry steps on
// command, so the LockStatus window can be watched on a real terminal.
// Console lines go to standard output, the window to standard error.
// Commands, one a line, from the file named by the argument (a FIFO):
//   fail NAME   one failed attempt on NAME (the window shows, then a pause)
//   ok          one successful attempt (the window goes)
//   print TEXT  a console line
//   quit        ends the program through the exit chain
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/screen/terminal.h"
#include <renvola/multinode/retry_policy.h>
#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/console.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  renvola::StartUp();
  renvola::rtl::WriteLine("before 1");
  renvola::rtl::WriteLine("before 2");
  renvola::rtl::WriteLine("before 3");

  std::FILE* commands = std::fopen(argv[1], "r");
  if (commands == nullptr)
    renvola::rtl::Halt(static_cast<renvola::rtl::ExitCode>(3));
  char line[256];
  while (std::fgets(line, sizeof line, commands) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    const std::string command(line);
    if (command.rfind("fail ", 0) == 0) {
      renvola::IoStatus = 33;
      // One step on command: whether an operation would go on is not
      // this program's question.
      static_cast<void>(
          renvola::FileRetryStep(true, command.substr(5), "(SBlockRead3)"));
    } else if (command == "ok") {
      renvola::IoStatus = 0;
      static_cast<void>(renvola::FileRetryStep(false, "", "(SBlockRead3)"));
    } else if (command.rfind("print ", 0) == 0) {
      renvola::rtl::WriteLine(command.substr(6));
    } else if (command == "quit") {
      break;
    }
  }
  std::fclose(commands);
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

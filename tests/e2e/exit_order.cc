// An add-on on the units' API that ends normally, for addon_test.py: it
// marks each step of its end on standard output, so the test sees the
// order in which the C++ runtime and the exit chain run.
//
//   exit_order return|exit
//       registers an atexit handler, starts up, links a chain handler that
//       writes an ERROR.LOG entry (it uses the library at the end), then
//       registers a second atexit handler, writes an ERROR.LOG entry and
//       returns 4 from main, or calls std::exit(3).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <renvola/multinode/start_up.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/support/error_log.h>

namespace {

void Mark(std::string_view text) {
  // Unbuffered: the marks must not wait for the end's flush.
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

// Built before main, so destroyed after everything registered in main.
struct Static {
  ~Static() { Mark("static;"); }
} static_object;

}  // namespace

int main(int argc, char** argv) {
  std::atexit([] { Mark("early;"); });
  renvola::StartUp();
  renvola::rtl::PushExitHandler([] {
    renvola::LogError(2, "(Chain) - at the end");
    Mark("chain;");
  });
  std::atexit([] { Mark("late;"); });
  // The library at work before the end: what it builds on the way must
  // still be there when the chain runs.
  renvola::LogError(2, "(Main) - before the end");
  if (argc > 1 && std::strcmp(argv[1], "exit") == 0) std::exit(3);
  return 4;
}

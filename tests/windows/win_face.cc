// A face add-on for the wine cases: starts a session that claims its node,
// writes "ready NODE" to READY in the current folder, then waits for a
// console event to end it:
//   win_face default   the session's default: the event ends the process
//                      (STATUS_CONTROL_C_EXIT), its node given back first
//   win_face route     route_termination: the add-on looks at
//                      rtl::PendingTermination() every 20 ms and returns,
//                      and the session's end ends the process by it
// Exit codes: 2 usage, 3 no session or READY not written, 4 no event
// within two minutes.
#include <windows.h>

#include <cstring>
#include <string>

#include <renvola/addon/session.h>
#include <renvola/platform/rtl/exit_chain.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  renvola::addon::SessionOptions options;
  options.program_name = "Face Events";
  options.claim_node = true;
  options.route_termination = std::strcmp(argv[1], "route") == 0;
  renvola::addon::Result<renvola::addon::Session> session =
      renvola::addon::Session::Start(options);
  if (!session) return 3;
  const std::string line = "ready " + std::to_string(session->node()) + "\n";
  HANDLE f = CreateFileW(L"READY.NEW", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  const bool written =
      f != INVALID_HANDLE_VALUE &&
      WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &put,
                nullptr) &&
      put == line.size();
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  if (!written || !MoveFileW(L"READY.NEW", L"READY")) return 3;
  for (int waited = 0; waited < 120000; waited += 20) {
    if (renvola::rtl::PendingTermination() != 0) return 0;
    Sleep(20);
  }
  return 4;
}

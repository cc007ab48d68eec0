// The Windows side of the tests' command-line and console cases, run under
// wine:
//   win_console args [ARG...]
//     prints each argument as the C runtime split the command line (wmain),
//     one line each: its UTF-8 bytes in hexadecimal ("-" for an empty one).
//   win_console events REPORT AUTONODE BEHAVIOUR
//     a command that console events reach: writes "ready PID PARENT" to
//     REPORT.ready, then waits up to two minutes for Ctrl-C or Ctrl-Break.
//     BEHAVIOUR "end" ends the process at the first event as the default
//     action does on Windows, with STATUS_CONTROL_C_EXIT (wine's default
//     action ends it with 0); "exit N" handles the event,
//     waits a second for any further event, then exits with N. REPORT
//     gets "events COUNT KINDS node BYTE": the events seen, their kinds (c
//     or b, in order) and the byte of its node (QXNODEID) in AUTONODE as it
//     was after the first event.
//   win_console run REPORT PROGRAM [ARG...]
//     runs PROGRAM with the arguments in this console, ignoring Ctrl-C and
//     Ctrl-Break itself; writes the program's process id to REPORT.pid once
//     it is started, and its exit code (hexadecimal, all 32 bits) to REPORT
//     when it has ended.
//   win_console ctrl c|break PID...
//     delivers the console event to each process the way the console does:
//     a thread of the process starting at the console's control routine.
//     (Wine's GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT.)
// Exit codes: 1 usage, 2 a file not written, 3 a process not started or
// reached, 4 no event within two minutes.
// windows.h first: tlhelp32.h needs its types (the comment between the two
// keeps them in this order).
#include <windows.h>
// The process snapshots.
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  }
  out.pop_back();
  return out;
}

bool WriteWhole(const std::wstring& name, const std::string& text) {
  HANDLE f = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const BOOL ok =
      WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(f);
  return ok && put == text.size();
}

int Args(int argc, wchar_t** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = Utf8(argv[i]);
    if (arg.empty()) std::fputs("-", stdout);
    for (unsigned char c : arg) std::printf("%02x", c);
    std::fputs("\n", stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

std::atomic<int> g_events{0};
char g_kinds[16];
std::atomic<bool> g_handle{false};
HANDLE g_first = nullptr;
std::wstring g_report;
std::string g_node_byte = "?";
std::wstring g_autonode;

std::string Report() {
  return "events " + std::to_string(g_events.load()) + " " +
         std::string(g_kinds) + " node " + g_node_byte + "\n";
}

// The byte of this command's node in the node file, as it is now.
std::string NodeByte() {
  wchar_t number[8] = L"";
  if (GetEnvironmentVariableW(L"QXNODEID", number, 8) == 0) return "none";
  const long node = std::wcstol(number, nullptr, 10);
  HANDLE f = CreateFileW(g_autonode.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "unread";
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(node - 1);
  char byte = '?';
  DWORD got = 0;
  const BOOL ok = ReadFile(f, &byte, 1, &got, &at);
  CloseHandle(f);
  return ok && got == 1 ? std::string(1, byte) : "unread";
}

BOOL WINAPI OnEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const int n = g_events.fetch_add(1);
  if (n < 15) g_kinds[n] = event == CTRL_C_EVENT ? 'c' : 'b';
  if (n == 0) {
    g_node_byte = NodeByte();
    SetEvent(g_first);
  }
  if (g_handle.load()) return TRUE;
  // What the default action does on Windows. (Wine's own default action
  // ends the process with 0.)
  (void)WriteWhole(g_report, Report());
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

int Events(int argc, wchar_t** argv) {
  g_report = argv[2];
  g_autonode = argv[3];
  const bool handle = std::wcscmp(argv[4], L"exit") == 0 && argc == 6;
  g_handle.store(handle);
  g_first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Ctrl-C as the console delivers it, whatever the parent had set.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnEvent, TRUE);
  DWORD parent = 0;
  HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(all, &entry); more;
       more = Process32NextW(all, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      parent = entry.th32ParentProcessID;
    }
  }
  CloseHandle(all);
  if (!WriteWhole(g_report + L".ready",
                  "ready " + std::to_string(GetCurrentProcessId()) + " " +
                      std::to_string(parent) + "\n")) {
    return 2;
  }
  if (WaitForSingleObject(g_first, 120000) != WAIT_OBJECT_0) return 4;
  if (!handle) {
    Sleep(120000);  // the handler ends the process meanwhile
    return 4;
  }
  Sleep(1000);
  if (!WriteWhole(g_report, Report())) return 2;
  return static_cast<int>(std::wcstol(argv[5], nullptr, 10));
}

BOOL WINAPI Ignore(DWORD) { return TRUE; }

int Run(int argc, wchar_t** argv) {
  SetConsoleCtrlHandler(Ignore, TRUE);
  std::wstring line;
  for (int i = 3; i < argc; ++i) {
    if (!line.empty()) line += L' ';
    line += L'"';
    line += argv[i];
    line += L'"';
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 3;
  }
  const std::string pid = std::to_string(process.dwProcessId) + "\n";
  if (!WriteWhole(std::wstring(argv[2]) + L".pid", pid)) return 2;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  char text[16];
  std::snprintf(text, sizeof text, "%lx\n", code);
  return WriteWhole(argv[2], text) ? 0 : 2;
}

int Ctrl(int argc, wchar_t** argv) {
  const DWORD event =
      std::wcscmp(argv[2], L"break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  auto* routine =
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return 3;
  for (int i = 3; i < argc; ++i) {
    const DWORD pid = std::wcstoul(argv[i], nullptr, 10);
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (process == nullptr) return 3;
    HANDLE thread = CreateRemoteThread(
        process, nullptr, 0, routine,
        reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
    CloseHandle(process);
    if (thread == nullptr) return 3;
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"args") == 0) return Args(argc, argv);
  if ((argc == 5 || argc == 6) && std::wcscmp(argv[1], L"events") == 0) {
    return Events(argc, argv);
  }
  if (argc >= 4 && std::wcscmp(argv[1], L"run") == 0) return Run(argc, argv);
  if (argc >= 4 && std::wcscmp(argv[1], L"ctrl") == 0) return Ctrl(argc, argv);
  std::fputs(
      "usage: win_console args [ARG...]\n"
      "       win_console events REPORT AUTONODE end|exit N\n"
      "       win_console run REPORT PROGRAM [ARG...]\n"
      "       win_console ctrl c|break PID...\n",
      stderr);
  return 1;
}

// A test program for the terminal renderer: prints console lines on
// standard output and shows, updates and removes a bordered window on
// standard error, one command at a time, as read from the file named by
// its argument (a FIFO): "show", "update", "hide", "print <text>", "quit".
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/screen/screen.h"
#include "platform/screen/terminal.h"
#include "platform/screen/window.h"

using renvola::screen::kDefaultColors;
using renvola::screen::kDoubleAcrossFrame;
using renvola::screen::kWindowBordered;
using renvola::screen::TheScreen;
using renvola::screen::Window;

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: terminal_demo COMMAND-FIFO\n");
    return 2;
  }
  std::printf("before 1\nbefore 2\nbefore 3\n");
  (void)std::fflush(stdout);
  renvola::screen::InitScreen();

  std::FILE* commands = std::fopen(argv[1], "r");
  if (commands == nullptr) return 3;
  std::unique_ptr<Window> window;
  char line[256];
  while (std::fgets(line, sizeof line, commands) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    const std::string command(line);
    if (command == "show") {
      window = Window::Create(TheScreen(), 27, 12, 52, 13, kWindowBordered,
                              kDefaultColors, kDoubleAcrossFrame, nullptr);
      if (window == nullptr) return 4;
      window->SetHeader(" Lock Status ");
      window->AddShadow();
      window->Draw();
      TheScreen().SetCursorVisible(false);
      window->WriteAt(1, 2, "File Name :", 0x0F);
      window->WriteAt(2, 2, "Lock Retry:", 0x0F);
      window->WriteAt(1, 14, "NODES.DAT   ", 0x07);
      window->WriteAt(2, 14, "1 of 45     ", 0x07);
    } else if (command == "update") {
      if (window) window->WriteAt(2, 14, "2 of 45     ", 0x07);
    } else if (command == "hide") {
      window.reset();
    } else if (command.rfind("print ", 0) == 0) {
      std::printf("%s\n", command.c_str() + 6);
      (void)std::fflush(stdout);
    } else if (command == "quit") {
      break;
    }
  }
  (void)std::fclose(commands);
  return 0;
}

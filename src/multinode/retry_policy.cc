#include <renvola/multinode/retry_policy.h>

#include <memory>
#include <string>

#include "platform/rtl/random.h"
#include "platform/screen/screen.h"
#include "platform/screen/window.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/multinode/multitasker.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>
#include <renvola/support/retry_file.h>
#include <renvola/support/status.h>

namespace renvola {

uint16_t RetryLimit = 45;
uint16_t RetryCount = 0;
uint16_t RetryBaseDelay = 500;
bool LockStatusShown = false;

namespace {

// Constant-initialised, so the defaults are in force even before start-up
// installs them again.
RetryShowProc retry_show_hook = ShowLockStatus;
RetryHideProc retry_hide_hook = HideLockStatus;
RetryWaitProc retry_wait_hook = DefaultRetryWait;

// The window while LockStatusShown is true. Owned here between a show and
// the next hide.
std::unique_ptr<screen::Window>& LockStatusWindow() {
  static auto* window = new std::unique_ptr<screen::Window>();
  return *window;
}

// Interior of the window, 1-based screen coordinates.
constexpr int kLeft = 27;
constexpr int kTop = 12;
constexpr int kRight = 52;
constexpr int kBottom = 13;
constexpr int kValueColumn = 14;
constexpr uint8_t kValueWidth = 12;
constexpr uint8_t kLabelAttr = 0x0F;
constexpr uint8_t kValueAttr = 0x07;

}  // namespace

void SetRetryShowHook(RetryShowProc hook) { retry_show_hook = hook; }
void SetRetryHideHook(RetryHideProc hook) { retry_hide_hook = hook; }
void SetRetryWaitHook(RetryWaitProc hook) { retry_wait_hook = hook; }

void CallRetryShowHook(uint16_t limit, uint16_t count,
                       std::string_view file_name) {
  if (retry_show_hook != nullptr) retry_show_hook(limit, count, file_name);
}
void CallRetryHideHook() {
  if (retry_hide_hook != nullptr) retry_hide_hook();
}
void CallRetryWaitHook(int32_t milliseconds) {
  if (retry_wait_hook != nullptr) retry_wait_hook(milliseconds);
}

bool FileRetryStep(bool failed, std::string_view file_name,
                   std::string_view operation) {
  if (!failed) {
    RetryCount = 0;
    CallRetryHideHook();
    return true;
  }
  if (RetryCount < RetryLimit) {
    ++RetryCount;
    CallRetryShowHook(RetryLimit, RetryCount, file_name);
    CallRetryWaitHook(int32_t{RetryBaseDelay} + rtl::Random(100));
    return false;
  }
  CallRetryHideHook();
  const Text255 description = "Unable to execute " + std::string(operation) +
                              " for " + std::string(file_name);
  LogError(IoStatus, description.view());
  if (IoStatus != 0) IoOK = false;
  return true;
}

void ShowLockStatus(uint16_t limit, uint16_t count,
                    std::string_view file_name) {
  std::unique_ptr<screen::Window>& window = LockStatusWindow();
  if (!LockStatusShown) {
    // On a terminal too small for the window's place it is not drawn at
    // all: a window cut by the edge, on a screen blanked for it, would hide
    // everything else and show nothing useful. That is no failure.
    if (!screen::TheScreen().Fits(kBottom + 1, kRight + 1)) return;
    screen::WindowStatus status = screen::kWindowOk;
    window = screen::Window::Create(
        screen::TheScreen(), kLeft, kTop, kRight, kBottom,
        screen::kWindowDefaults | screen::kWindowBordered,
        screen::kDefaultColors, screen::kDoubleAcrossFrame, &status);
    if (window == nullptr) {
      LogError(status, "Unable to initialize LockStatus window");
      return;
    }
    window->SetHeader(" Lock Status ");
    window->AddShadow();
    window->Draw();
    screen::TheScreen().SetCursorVisible(false);
    window->WriteAt(1, 2, "File Name :", kLabelAttr);
    window->WriteAt(2, 2, "Lock Retry:", kLabelAttr);
    window->WriteAt(
        1, kValueColumn,
        PadRight(FileNamePart(file_name).view(), kValueWidth).view(),
        kValueAttr);
    LockStatusShown = true;
  }
  const std::string progress =
      NumberText(count) + " of " + NumberText(limit).str();
  window->WriteAt(2, kValueColumn, PadRight(progress, kValueWidth).view(),
                  kValueAttr);
}

void HideLockStatus() {
  if (!LockStatusShown) return;
  LockStatusWindow().reset();  // erases the window, restoring the screen
  LockStatusShown = false;
}

void DefaultRetryWait(int32_t milliseconds) { IdleDelay(milliseconds); }

void InitRetryPolicy() {
  SetFileRetryStep(FileRetryStep);
  SetRetryShowHook(ShowLockStatus);
  SetRetryHideHook(HideLockStatus);
  SetRetryWaitHook(DefaultRetryWait);
}

}  // namespace renvola

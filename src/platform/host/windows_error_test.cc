#include "platform/host/windows_error.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace renvola::host {
namespace {

// The codes the programs act on (in use, held, exists, full, missing) take
// the kinds ErrorOf gives an errno of the same situation; nothing unknown
// reads as success.
TEST(ErrorOfWindowsTest, Table) {
  struct Case {
    uint32_t win;
    HostError want;
  } cases[] = {
      {0, HostError::kOk},
      {32, HostError::kAccessDenied},   // ERROR_SHARING_VIOLATION
      {33, HostError::kWouldBlock},     // ERROR_LOCK_VIOLATION
      {2, HostError::kNotFound},        // ERROR_FILE_NOT_FOUND
      {3, HostError::kNotDirectory},    // ERROR_PATH_NOT_FOUND
      {267, HostError::kNotDirectory},  // ERROR_DIRECTORY
      {123, HostError::kNameTooLong},   // ERROR_INVALID_NAME
      {5, HostError::kAccessDenied},
      {4, HostError::kTooManyOpen},
      {6, HostError::kBadHandle},
      {80, HostError::kExists},    // ERROR_FILE_EXISTS (CREATE_NEW)
      {183, HostError::kExists},   // ERROR_ALREADY_EXISTS (MoveFileExW)
      {112, HostError::kNoSpace},  // ERROR_DISK_FULL
      {39, HostError::kNoSpace},   // ERROR_HANDLE_DISK_FULL
      {223, HostError::kTooLarge},
      {19, HostError::kReadOnlyVolume},
      {21, HostError::kNoDevice},
      {1117, HostError::kIoFault},
      {64, HostError::kDisconnected},  // ERROR_NETNAME_DELETED
      {17, HostError::kCrossDevice},
      {145, HostError::kNotEmpty},
      {87, HostError::kInvalid},
      {50, HostError::kNotSupported},
      {193, HostError::kNotExecutable},
      {99999, HostError::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOfWindows(c.win), c.want) << "Win32 error " << c.win;
  }
}

}  // namespace
}  // namespace renvola::host

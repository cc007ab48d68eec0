/*
 * Checks that a reset clears the shared I/O status, that open-mode pairs nest, and that names read
 * back from file variables are bounded.
 */
#include <renvola/support/status.h>

#include <string>

#include "gtest/gtest.h"

namespace renvola {
namespace {

TEST(StatusTest, ResetClearsAFailure) {
  IoStatus = 5;
  IoOK = false;
  LastErrorText = "(OpenFile) - X";
  ResetIoStatus();
  EXPECT_EQ(IoStatus, 0);
  EXPECT_TRUE(IoOK);
  EXPECT_TRUE(LastErrorText.empty());
}

// The saved modes form a stack: 2 and then 18 are pushed, so they come back as 18 and then 2.
TEST(StatusTest, OpenModePairsNest) {
  OpenMode = 2;
  SaveOpenMode();
  EXPECT_EQ(OpenMode, 66);
  OpenMode = 18;  // work inside the outer pair changes the mode
  SaveOpenMode();
  EXPECT_EQ(OpenMode, 66);
  RestoreOpenMode();
  EXPECT_EQ(OpenMode, 18);
  RestoreOpenMode();
  EXPECT_EQ(OpenMode, 2);
  RestoreOpenMode();  // unmatched: harmless
  EXPECT_EQ(OpenMode, 2);
}

TEST(StatusTest, AssignedNameKeepsAtMost79AndStopsAtNul) {
  const std::string long_name(100, 'A');
  FileVar f;
  rtl::Assign(f, long_name);
  EXPECT_EQ(AssignedName(f).str(), std::string(79, 'A'));

  // The explicit length keeps the NUL inside the string: 8 + 1 + 5 = 14.
  const std::string with_nul("DATA.DAT\0EXTRA", 14);
  TextVar t;
  rtl::Assign(t, with_nul);
  EXPECT_EQ(AssignedName(t).str(), "DATA.DAT");
}

}  // namespace
}  // namespace renvola

// The LockStatus window on a real terminal (tmux), drawn by the retry
// policy's default hooks after the library's start-up.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/tmux_session.h"

namespace renvola {
namespace {

using screen::testing::PaneRows;

class LockStatusTest : public screen::testing::TmuxTest {
 protected:
  void StartDemo() {
    Start(RENVOLA_LOCKSTATUS_DEMO, "C.UTF-8");
    ASSERT_TRUE(WaitForText("before 3"));
  }
  static std::string Shade(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "░";
    return s;
  }
};

TEST_F(LockStatusTest, RetriesShowTheWindowAndSuccessRemovesIt) {
  StartDemo();
  PaneRows before = Pane();

  Send("fail C:\\QX\\DATA\\NODES.DAT");
  ASSERT_TRUE(WaitForText("1 of 45"));
  const std::string indent(25, ' ');
  PaneRows shown = Pane();
  ASSERT_GE(shown.size(), 15u);
  EXPECT_EQ(shown[10], indent + "╒══════ Lock Status ═══════╕");
  EXPECT_EQ(shown[11], indent + "│ File Name : NODES.DAT    │░░");
  EXPECT_EQ(shown[12], indent + "│ Lock Retry: 1 of 45      │░░");
  EXPECT_EQ(shown[13], indent + "╘══════════════════════════╛░░");
  EXPECT_EQ(shown[14], std::string(27, ' ') + Shade(28));
  EXPECT_EQ(Flag("#{cursor_flag}"), "0");

  Send("fail C:\\QX\\DATA\\NODES.DAT");
  ASSERT_TRUE(WaitForText("2 of 45"));

  Send("ok");
  Send("print after");
  ASSERT_TRUE(WaitForText("after"));
  before.resize(25);
  before[3] = "after";
  PaneRows after = Pane();
  after.resize(25);
  EXPECT_EQ(after, before) << "nothing of the window is left";
  EXPECT_EQ(Flag("#{cursor_flag}"), "1");
}

TEST_F(LockStatusTest, EndingWhileShownRestoresTheTerminal) {
  StartDemo();
  Send("fail NODES.DAT");
  ASSERT_TRUE(WaitForText("Lock Status"));
  Send("quit");
  ASSERT_TRUE(WaitFor([](const PaneRows& rows) {
    return !Has(rows, "Lock Status") && Has(rows, "before 3");
  }));
  EXPECT_EQ(Flag("#{alternate_on}"), "0");
  EXPECT_EQ(Flag("#{cursor_flag}"), "1");
}

}  // namespace
}  // namespace renvola

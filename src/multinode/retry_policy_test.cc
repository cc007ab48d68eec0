#include <renvola/multinode/retry_policy.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/random.h"
#include "platform/screen/screen.h"
#include "platform/screen/window.h"
#include "tests/support/status_fixture.h"
#include <renvola/multinode/multitasker.h>
#include <renvola/support/status.h>

namespace renvola {
namespace {

using screen::Cell;
using screen::TheScreen;

// What the recording hooks saw, in order: "show 45 1 NAME", "hide",
// "wait 537".
std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}
// Pause lengths are kept apart from Events because they hold a random part; the event list can
// then be compared exactly.
std::vector<int32_t>& Waits() {
  static std::vector<int32_t> waits;
  return waits;
}

// The hooks are plain function pointers and cannot carry state, which is why the recorders write
// to the static lists above.
void RecordShow(uint16_t limit, uint16_t count, std::string_view name) {
  Events().push_back("show " + std::to_string(limit) + " " +
                     std::to_string(count) + " " + std::string(name));
}
void RecordHide() { Events().push_back("hide"); }
void RecordWait(int32_t ms) {
  Events().push_back("wait");
  Waits().push_back(ms);
}

class RetryPolicyTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    RetryLimit = 45;
    RetryCount = 0;
    RetryBaseDelay = 500;
    Events().clear();
    Waits().clear();
    // Replaces the default hooks, so FileRetryStep returns at once after a failure and leaves the
    // screen alone.
    SetRetryShowHook(RecordShow);
    SetRetryHideHook(RecordHide);
    SetRetryWaitHook(RecordWait);
    rtl::ResetRandom();
    TheScreen().Clear();
  }
  void TearDown() override {
    // Called directly rather than through the hide hook, because a test may have left a recorder
    // or nullptr installed there. The window has to go before the next test clears the screen.
    HideLockStatus();
    // Lifts the limit again even when a test ended before doing so itself.
    rtl::SetHeapLimit(SIZE_MAX);
    InitRetryPolicy();
    RetryCount = 0;
    ScratchDirTest::TearDown();
  }

  // Runs one retrying operation whose attempts all fail with code; returns
  // the number of attempts made.
  static int FailingOperation(uint16_t code, std::string_view name,
                              std::string_view label) {
    int attempts = 0;
    do {
      ++attempts;
      // Set before each step, as a failed operation would leave it: the step that gives up logs
      // this code and clears IoOK only when it is not 0.
      IoStatus = code;
    } while (!FileRetryStep(true, name, label) && attempts < 1000);
    // The cap of 1000 keeps a step that never gives up from hanging the run; with the default
    // limit the loop ends at 46.
    return attempts;
  }
};

TEST_F(RetryPolicyTest, SuccessHidesAndResetsTheCount) {
  // Starts above 0 so that the reset can be seen.
  RetryCount = 7;
  EXPECT_TRUE(FileRetryStep(false, "DATA.DAT", "(SBlockRead3)"));
  EXPECT_EQ(RetryCount, 0);
  EXPECT_EQ(Events(), std::vector<std::string>{"hide"});
  EXPECT_FALSE(Exists("ERROR.LOG"));
}

TEST_F(RetryPolicyTest, FailureThenSuccessShowsOncePausesOnce) {
  IoStatus = 33;
  EXPECT_FALSE(FileRetryStep(true, "C:\\BBS\\DATA.DAT", "(SBlockWrite3)"));
  EXPECT_EQ(RetryCount, 1);
  IoStatus = 0;
  EXPECT_TRUE(FileRetryStep(false, "C:\\BBS\\DATA.DAT", "(SBlockWrite3)"));
  EXPECT_EQ(RetryCount, 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"show 45 1 C:\\BBS\\DATA.DAT",
                                                "wait", "hide"}));
  ASSERT_EQ(Waits().size(), 1u);
  // The pause is the base of 500 plus Random(100), which adds 0 to 99.
  EXPECT_GE(Waits()[0], 500);
  EXPECT_LE(Waits()[0], 599);
  EXPECT_FALSE(Exists("ERROR.LOG"));
}

TEST_F(RetryPolicyTest, PersistentFailureGivesUpAfter46Attempts) {
  // Set first, so that the false found at the end must come from the step that gave up.
  IoOK = true;
  // Failures 1 to 45 raise the count and ask for another attempt; the 46th finds the count equal
  // to the limit and stops.
  EXPECT_EQ(FailingOperation(33, "NODES.DAT", "(SSeek) Rec #12"), 46);

  // 45 pairs of show and wait, then a single hide: 91 events.
  ASSERT_EQ(Events().size(), 45u * 2 + 1);
  for (int i = 0; i < 45; ++i) {
    EXPECT_EQ(Events()[2 * i],
              "show 45 " + std::to_string(i + 1) + " NODES.DAT");
    EXPECT_EQ(Events()[2 * i + 1], "wait");
  }
  EXPECT_EQ(Events().back(), "hide");
  std::set<int32_t> distinct;
  for (int32_t ms : Waits()) {
    EXPECT_GE(ms, 500);
    EXPECT_LE(ms, 599);
    distinct.insert(ms);
  }
  EXPECT_GT(distinct.size(), 10u) << "pauses should be randomised";

  EXPECT_EQ(LoggedDescriptions(),
            std::vector<std::string>{
                "Unable to execute (SSeek) Rec #12 for NODES.DAT"});
  EXPECT_EQ(LoggedCodes(), std::vector<std::string>{"33 - Unlisted Error"});
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(RetryCount, 45);

  // The counter stays at the limit: the next failing operation gives up at
  // its first failure, with neither window nor pause.
  Events().clear();
  EXPECT_EQ(FailingOperation(5, "USERS.DAT", "(SBlockRead3)"), 1);
  EXPECT_EQ(Events(), std::vector<std::string>{"hide"});
  EXPECT_EQ(LoggedDescriptions().size(), 2u);
  EXPECT_EQ(LoggedDescriptions().back(),
            "Unable to execute (SBlockRead3) for USERS.DAT");
}

TEST_F(RetryPolicyTest, PausesRepeatFromRunToRun) {
  FailingOperation(33, "A.DAT", "(SBlockRead3)");
  const std::vector<int32_t> first = Waits();
  Waits().clear();
  // Without this the count would still be at 45, and the second run would give up at once with no
  // pauses to compare.
  RetryCount = 0;
  rtl::ResetRandom();
  FailingOperation(33, "A.DAT", "(SBlockRead3)");
  EXPECT_EQ(Waits(), first);
}

TEST_F(RetryPolicyTest, SettingsAreHonoured) {
  // Limit 0: the first failure gives up at once.
  RetryLimit = 0;
  EXPECT_EQ(FailingOperation(32, "A.DAT", "(SBlockRead3)"), 1);
  EXPECT_EQ(Events(), std::vector<std::string>{"hide"});
  EXPECT_EQ(LoggedDescriptions().size(), 1u);

  // Limit 2 with a base of 1000 ms.
  Events().clear();
  RetryCount = 0;
  RetryLimit = 2;
  RetryBaseDelay = 1000;
  // Failures 1 and 2 pause, the third finds the count at 2 and gives up.
  EXPECT_EQ(FailingOperation(32, "A.DAT", "(SBlockRead3)"), 3);
  ASSERT_EQ(Waits().size(), 2u);
  for (int32_t ms : Waits()) {
    EXPECT_GE(ms, 1000);
    EXPECT_LE(ms, 1099);
  }
}

TEST_F(RetryPolicyTest, EmptyHooksAreSkipped) {
  SetRetryShowHook(nullptr);
  SetRetryHideHook(nullptr);
  SetRetryWaitHook(nullptr);
  // The count moves on whether or not a hook is installed, so the number of attempts stays the
  // same.
  EXPECT_EQ(FailingOperation(33, "A.DAT", "(SBlockRead3)"), 46);
  CallRetryShowHook(45, 1, "A.DAT");
  CallRetryHideHook();
  CallRetryWaitHook(500);
  EXPECT_TRUE(Events().empty());
}

// Counts tick reads; the counter moves on at every read.
class CountingTicks : public dos::DosWrapper {
 public:
  CountingTicks() : dos::DosWrapper(dos::HostDos()) {}
  // Time passes by being read: 100, 101, 102 and so on. A loop waiting for a later tick therefore
  // ends without real time going by.
  uint32_t TickCount() override { return 100 + reads++; }
  uint32_t reads = 0;
};

TEST_F(RetryPolicyTest, StartUpInstallsTheDefaultHooks) {
  InitRetryPolicy();
  CountingTicks ticks;
  dos::DosServices* previous = dos::SetDos(&ticks);
  CallRetryWaitHook(500);  // IdleDelay: 9 ticks, 11 reads
  CallRetryShowHook(45, 1, "A.DAT");
  // Read before the hide hook runs, which clears the flag.
  const bool shown = LockStatusShown;
  CallRetryHideHook();
  // The wrapper lives on this stack frame, so the previous services must be back before it goes.
  dos::SetDos(previous);
  EXPECT_EQ(ticks.reads, 11u);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(LockStatusShown);
  // The recorders saw nothing, so InitRetryPolicy did replace all three.
  EXPECT_TRUE(Events().empty());
}

// --- The LockStatus window on the screen model. ---

std::string RowText(int row, int from, int to) {
  // Both end columns are included, and only characters are read; attributes are checked
  // separately.
  std::string s;
  for (int col = from; col <= to; ++col) {
    s.push_back(static_cast<char>(TheScreen().At(row, col).ch));
  }
  return s;
}

// A screen full of something other than blanks, to see what the window
// restores.
void FillScreen() {
  for (int row = 1; row <= screen::kScreenRows; ++row) {
    for (int col = 1; col <= screen::kScreenColumns; ++col) {
      // Letters change along a row and attributes from row to row, so a cell restored to a
      // neighbouring place shows up. Row 1, column 1 gets 'C' with attribute 0x11.
      TheScreen().Put(row, col,
                      Cell{static_cast<uint8_t>('A' + (row + col) % 26),
                           static_cast<uint8_t>(0x10 + row % 7)});
    }
  }
}

// Row by row, so the cell at (row, col) has index (row - 1) * 80 + col - 1, which the shadow
// checks rely on.
std::vector<Cell> Snapshot() {
  std::vector<Cell> cells;
  for (int row = 1; row <= screen::kScreenRows; ++row) {
    for (int col = 1; col <= screen::kScreenColumns; ++col) {
      cells.push_back(TheScreen().At(row, col));
    }
  }
  return cells;
}

TEST_F(RetryPolicyTest, LockStatusWindowLayoutAndRemoval) {
  FillScreen();
  const std::vector<Cell> before = Snapshot();
  ShowLockStatus(45, 3, "C:\\QX\\DATA\\NODES.DAT");
  ASSERT_TRUE(LockStatusShown);
  const screen::Screen& s = TheScreen();

  // Border: columns 26 to 53, rows 11 to 14, with the header centred.
  EXPECT_EQ(s.At(11, 26).ch, 0xD5);
  EXPECT_EQ(s.At(11, 53).ch, 0xB8);
  EXPECT_EQ(s.At(14, 26).ch, 0xD4);
  EXPECT_EQ(s.At(14, 53).ch, 0xBE);
  // The header takes 13 of the 26 columns; the odd one left over goes to the right, giving 6 and
  // 7. The header thus starts at column 33.
  EXPECT_EQ(RowText(11, 27, 52),
            "\xCD\xCD\xCD\xCD\xCD\xCD Lock Status "
            "\xCD\xCD\xCD\xCD\xCD\xCD\xCD");
  EXPECT_EQ(s.At(11, 33).attr, screen::kDefaultColors.header.color);
  EXPECT_EQ(RowText(14, 27, 52), std::string(26, '\xCD'));
  for (int row : {12, 13}) {
    EXPECT_EQ(s.At(row, 26).ch, 0xB3);
    EXPECT_EQ(s.At(row, 53).ch, 0xB3);
  }

  // Interior: labels at column 2, values at column 14 padded to 12.
  EXPECT_EQ(RowText(12, 27, 52), " File Name : NODES.DAT    ");
  EXPECT_EQ(RowText(13, 27, 52), " Lock Retry: 3 of 45      ");
  // Interior column 2 is screen column 28, and both labels are 11 characters long, ending at 38.
  for (int col = 28; col <= 38; ++col) {
    EXPECT_EQ(s.At(12, col).attr, 0x0F);
    EXPECT_EQ(s.At(13, col).attr, 0x0F);
  }
  // The value attribute covers the padding too: 12 columns from interior column 14, which is
  // screen column 40.
  for (int col = 40; col <= 51; ++col) {
    EXPECT_EQ(s.At(12, col).attr, 0x07);
    EXPECT_EQ(s.At(13, col).attr, 0x07);
  }

  // Shadow: two columns on the right from row 12, one row below from
  // column 28, over what was there.
  const uint8_t shadow = screen::kDefaultColors.shadow.color;
  for (int row = 12; row <= 15; ++row) {
    for (int col : {54, 55}) {
      EXPECT_EQ(s.At(row, col).attr, shadow) << row << "," << col;
      // The shadow changes the attribute and leaves the character beneath.
      EXPECT_EQ(s.At(row, col).ch, before[(row - 1) * 80 + col - 1].ch);
    }
  }
  for (int col = 28; col <= 55; ++col) EXPECT_EQ(s.At(15, col).attr, shadow);
  EXPECT_EQ(s.At(15, 27), before[14 * 80 + 26]);
  EXPECT_EQ(s.At(11, 54), before[10 * 80 + 53]);
  EXPECT_FALSE(s.cursor_visible());

  // Later calls rewrite only the count; the name stays the first one.
  ShowLockStatus(45, 12, "OTHER.DAT");
  EXPECT_EQ(RowText(12, 27, 52), " File Name : NODES.DAT    ");
  // Padding the count to 12 blanks out what a longer earlier text would leave behind.
  EXPECT_EQ(RowText(13, 27, 52), " Lock Retry: 12 of 45     ");

  HideLockStatus();
  EXPECT_FALSE(LockStatusShown);
  EXPECT_TRUE(Snapshot() == before) << "the screen beneath is restored";
  EXPECT_TRUE(s.cursor_visible());
  HideLockStatus();  // nothing shown: nothing happens
  EXPECT_TRUE(Snapshot() == before);
}

TEST_F(RetryPolicyTest, LongNamePartIsCutAtTheInteriorEdge) {
  ShowLockStatus(45, 1, "D:\\VERYLONGFILENAME.DAT");
  // The name part has 20 characters, more than the padding width, and 13 columns remain from 40 to
  // the edge. The frame at column 53 must survive.
  EXPECT_EQ(RowText(12, 40, 52), "VERYLONGFILEN");
  EXPECT_EQ(TheScreen().At(12, 53).ch, 0xB3);
  ShowLockStatus(65535, 65535, "D:\\VERYLONGFILENAME.DAT");
  // The largest values give "65535 of 65535", 14 characters, so the last digit is cut.
  EXPECT_EQ(RowText(13, 40, 52), "65535 of 6553");
  EXPECT_EQ(TheScreen().At(13, 53).ch, 0xB3);
}

TEST_F(RetryPolicyTest, WindowThatCannotBeCreatedIsLoggedEveryTime) {
  // The real window hooks go in, while the recording wait hook stays so that pauses can be
  // counted.
  SetRetryShowHook(ShowLockStatus);
  SetRetryHideHook(HideLockStatus);
  const std::vector<Cell> before = Snapshot();
  // With the limit at what is already in use, the window cannot get its memory and creation fails.
  rtl::SetHeapLimit(rtl::HeapInUse());
  EXPECT_EQ(FailingOperation(33, "NODES.DAT", "(SBlockRead3)"), 46);
  rtl::SetHeapLimit(SIZE_MAX);

  const std::vector<std::string> descriptions = LoggedDescriptions();
  // A failed creation leaves LockStatusShown false, so each of the 45 shows tries again and logs
  // again; the step that gives up adds the last entry.
  ASSERT_EQ(descriptions.size(), 46u);
  for (int i = 0; i < 45; ++i) {
    EXPECT_EQ(descriptions[i], "Unable to initialize LockStatus window");
  }
  EXPECT_EQ(descriptions.back(),
            "Unable to execute (SBlockRead3) for NODES.DAT");
  EXPECT_EQ(LoggedCodes().front(), "203 - Heap Overflow (Out Of Memory)");
  EXPECT_EQ(Waits().size(), 45u) << "the pauses go on without a window";
  EXPECT_FALSE(LockStatusShown);
  EXPECT_TRUE(Snapshot() == before);

  // Once memory is back the next run of failures gets its window.
  RetryCount = 0;
  IoStatus = 33;
  EXPECT_FALSE(FileRetryStep(true, "NODES.DAT", "(SBlockRead3)"));
  EXPECT_TRUE(LockStatusShown);
  EXPECT_TRUE(FileRetryStep(false, "NODES.DAT", "(SBlockRead3)"));
  EXPECT_FALSE(LockStatusShown);
  EXPECT_TRUE(Snapshot() == before);
}

// A display of a given size that counts what it was handed.
class SizedDisplay : public screen::Display {
 public:
  SizedDisplay(int rows, int columns) : rows_(rows), columns_(columns) {}
  void Render(const screen::Screen&) override { ++renders; }
  // ShowLockStatus asks for row 14 and column 53, the far corner of the frame; the shadow beyond
  // it is not counted.
  bool Fits(int rows, int columns) const override {
    return rows <= rows_ && columns <= columns_;
  }
  int renders = 0;

 private:
  int rows_, columns_;
};

TEST_F(RetryPolicyTest, WindowIsDrawnOnlyWhereItsPlaceIsOnTheDisplay) {
  // 14 by 53 is the smallest display that fits. 13 rows or 52 columns fall one short, and one
  // short dimension is enough to refuse the window.
  struct Case {
    int rows, columns;
    bool drawn;
  } cases[] = {{25, 80, true},  {14, 53, true}, {13, 80, false},
               {25, 52, false}, {5, 20, false}, {14, 52, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    SizedDisplay display(c.rows, c.columns);
    screen::Display* previous = TheScreen().SetDisplay(&display);
    FillScreen();
    const std::vector<Cell> before = Snapshot();
    // A refused show leaves the flag false, so later calls ask about the size again; repeating
    // shows that none of them draws.
    for (uint16_t count = 1; count <= 3; ++count) {
      ShowLockStatus(45, count, "AUTONODE.DAT");
    }
    EXPECT_EQ(LockStatusShown, c.drawn);
    EXPECT_EQ(Snapshot() != before, c.drawn);
    HideLockStatus();
    EXPECT_TRUE(Snapshot() == before);
    // Filling the screen model does not render by itself, so a count above 0 comes from the
    // window.
    EXPECT_EQ(display.renders > 0, c.drawn) << "nothing handed to it";
    EXPECT_TRUE(TheScreen().cursor_visible());
    // Must happen before the local display goes out of scope, as the screen would otherwise keep
    // pointing to it.
    TheScreen().SetDisplay(previous);
  }
  EXPECT_TRUE(LoggedDescriptions().empty()) << "a small display is no failure";
}

}  // namespace
}  // namespace renvola

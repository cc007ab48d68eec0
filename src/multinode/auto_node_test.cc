#include <renvola/multinode/auto_node.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "multinode/session_watch.h"
#include "platform/dos/coherence.h"
#include "tests/support/fault_injection.h"
#include "tests/support/lock_fixture.h"
#include <renvola/multinode/node_identity.h>
#include <renvola/support/status.h>
#ifndef _WIN32
#include "tests/support/test_child.h"
#endif

namespace renvola {
namespace {

using dos::FaultInjectionDos;

const std::string kFree(250, '1');

class AutoNodeTest : public testing::LockTest {
 protected:
  void TearDown() override {
    dos::SetDos(nullptr);
    LockTest::TearDown();
  }
  static void Enable(NodeIdentity& node, const std::string& dir = "") {
    node.AutoAllocate = true;
    node.AutoNodeDir = dir;
  }
  static std::string Autonode() { return ReadFile("AUTONODE.DAT"); }
};

TEST_F(AutoNodeTest, MissingFileIsCreatedAndNodesAreClaimedInOrder) {
  NodeIdentity first;
  NodeIdentity second;
  Enable(first);
  Enable(second);
  EXPECT_EQ(first.GetNodeNumber(), 1);
  EXPECT_EQ(Autonode(), "3" + kFree.substr(1));
  EXPECT_EQ(second.GetNodeNumber(), 2);
  EXPECT_EQ(second.GetNodeNumber(), 2);  // asked again: no second claim
  EXPECT_EQ(Autonode(), "33" + kFree.substr(2));
  EXPECT_EQ(first.AutoNodeFile, nullptr);  // closed between operations
  first.Done();
  EXPECT_EQ(Autonode(), "13" + kFree.substr(2));
  second.Done();
  EXPECT_EQ(Autonode(), kFree);
  EXPECT_TRUE(LoggedDescriptions().empty());
}

TEST_F(AutoNodeTest, ASecondDoneLeavesANewerClaimAlone) {
  NodeIdentity first;
  Enable(first);
  EXPECT_EQ(first.GetNodeNumber(), 1);
  first.Done();
  NodeIdentity later;  // another node takes the freed number
  Enable(later);
  EXPECT_EQ(later.GetNodeNumber(), 1);
  first.Done();
  EXPECT_EQ(Autonode(), "3" + kFree.substr(1));
  later.Done();
  EXPECT_EQ(Autonode(), kFree);
}

TEST_F(AutoNodeTest, ScanTakesTheLowestAllocatableFreeNodeAndKeepsOtherBits) {
  struct Case {
    std::string before;
    uint8_t node;
    std::string held;      // the file while the node is held
    std::string released;  // after Done
  } cases[] = {
      {"031" + kFree.substr(3), 3, "033" + kFree.substr(3),
       "031" + kFree.substr(3)},
      {std::string(250, '3'), 0, std::string(250, '3'), std::string(250, '3')},
      {std::string(250, '0'), 0, std::string(250, '0'), std::string(250, '0')},
      // High bits are not interpreted and survive the claim and release.
      {"\xF5" + kFree.substr(1), 1, "\xF7" + kFree.substr(1),
       "\xF5" + kFree.substr(1)},
      {std::string(249, '2') + "1", 250, std::string(249, '2') + "3",
       std::string(249, '2') + "1"},
      // A short file gets the fresh record first.
      {"xyz", 1, "3" + kFree.substr(1), kFree},
      // Records after the first are left alone.
      {kFree + "ABC", 1, "3" + kFree.substr(1) + "ABC", kFree + "ABC"},
  };
  for (const Case& c : cases) {
    WriteFile("AUTONODE.DAT", c.before);
    NodeIdentity node;
    Enable(node);
    EXPECT_EQ(node.GetNodeNumber(), c.node) << c.before.substr(0, 4);
    EXPECT_EQ(Autonode(), c.held) << c.before.substr(0, 4);
    node.Done();
    EXPECT_EQ(Autonode(), c.released) << c.before.substr(0, 4);
  }
}

TEST_F(AutoNodeTest, NodeFromTheEnvironmentIsReleasedToo) {
  WriteFile("AUTONODE.DAT", "1111" + std::string("3") + kFree.substr(5));
  NodeIdentity node;
  Enable(node);
  node.AssignedNode = 5;
  EXPECT_EQ(node.GetNodeNumber(), 5);
  EXPECT_EQ(Autonode()[4], '3');  // nothing claimed
  node.Done();
  EXPECT_EQ(Autonode(), kFree);
}

// AutoNodeDir is put in front of the file name unchanged: a folder without
// its separator joins the name ("NODES" gives NODESAUTONODE.DAT here, as
// C:\DATA gives C:\DATAAUTONODE.DAT).
TEST_F(AutoNodeTest, DirectoryIsPutInFrontOfTheNameUnchanged) {
  std::filesystem::create_directory("NODES");
  struct Case {
    const char* dir;
    const char* file;
  } cases[] = {{"NODES\\", "NODES/AUTONODE.DAT"},
               {"NODES/", "NODES/AUTONODE.DAT"},
               {"NODES", "NODESAUTONODE.DAT"},
               // The joined last component keeps the DOS rules: found in
               // any case.
               {"nodes", "NODESAUTONODE.DAT"}};
  for (const Case& c : cases) {
    NodeIdentity node;
    Enable(node, c.dir);
    EXPECT_EQ(node.GetNodeNumber(), 1) << c.dir;
    EXPECT_EQ(ReadFile(c.file), "3" + kFree.substr(1)) << c.dir;
    node.Done();
  }
  EXPECT_FALSE(Exists("AUTONODE.DAT"));
#ifndef _WIN32
  // No second spelling was made (Windows names are found in any case).
  EXPECT_FALSE(Exists("nodesAUTONODE.DAT"));
#endif
}

// The folder part, up to the last separator, is the host's folder as
// given, of any length and any bytes.
TEST_F(AutoNodeTest, FolderPartIsTheHostFolderAsGiven) {
#ifdef _WIN32
  // The test's own folder calls take the bytes in the ANSI code page.
  const std::string long_dir = "Nodes-" + std::string(120, 'x');
#else
  const std::string long_dir =
      std::string("N\xc3\xb6") + "des-" + std::string(120, 'x');
#endif
  std::filesystem::create_directory(long_dir);
  NodeIdentity node;
  Enable(node, long_dir + "/");
  EXPECT_EQ(node.GetNodeNumber(), 1);
  EXPECT_EQ(ReadFile(long_dir + "/AUTONODE.DAT"), "3" + kFree.substr(1));
  node.Done();
  EXPECT_FALSE(Exists("AUTONODE.DAT"));
#ifndef _WIN32
  // Another spelling of the folder is another folder, which is missing: no
  // node, and nothing made (the failure goes to this program's log).
  // Windows folders are found in any case.
  std::filesystem::create_directory("NODES");
  NodeIdentity other;
  Enable(other, "nodes/");
  EXPECT_EQ(other.GetNodeNumber(), 0);
  EXPECT_EQ(other.last_failure().code, 3);
  EXPECT_FALSE(Exists("nodes"));
#endif
}

TEST_F(AutoNodeTest, UnusableFileGivesNoNodeAndIsTriedAgain) {
  std::filesystem::create_directory("AUTONODE.DAT");
  NodeIdentity node;
  Enable(node);
  EXPECT_EQ(node.GetNodeNumber(), 0);
  EXPECT_FALSE(node.OpenAutoNode());
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(node.AutoNodeFile, nullptr);
  EXPECT_FALSE(LoggedDescriptions().empty());
  node.Done();  // nothing to give back

  std::filesystem::remove("AUTONODE.DAT");
  EXPECT_EQ(node.GetNodeNumber(), 1);
  node.Done();
  EXPECT_EQ(Autonode(), kFree);
}

TEST_F(AutoNodeTest, OffLeavesTheFileAlone) {
  NodeIdentity node;
  EXPECT_FALSE(node.OpenAutoNode());
  EXPECT_EQ(node.GetNodeNumber(), 1);
  node.Done();
  EXPECT_FALSE(Exists("AUTONODE.DAT"));
}

// A record that could not be read is not written back (that would wipe
// every node's byte), and a claim that could not be written is no claim.
TEST_F(AutoNodeTest, FailedReadOrWriteClaimsNothingAndKeepsTheFile) {
  for (const char* service : {"Read", "Write"}) {
    WriteFile("AUTONODE.DAT", kFree);
    FaultInjectionDos faults(&clock_);
    dos::SetDos(&faults);
    ASSERT_TRUE(faults.RestrictTo(service));
    faults.FailAt(1, dos::kReadFault);
    NodeIdentity node;
    Enable(node);
    EXPECT_EQ(node.GetNodeNumber(), 0) << service;
    EXPECT_EQ(faults.failures(), 1u) << service;
    dos::SetDos(&clock_);
    EXPECT_EQ(Autonode(), kFree) << service;
    EXPECT_EQ(node.GetNodeNumber(), 1) << service;  // tried again
    node.Done();
  }
}

// The node file's commits and the releases of its lock, in order.
class CommitOrderDos : public dos::DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  dos::DosCode Commit(dos::Handle h) override {
    steps.emplace_back("commit");
    return DosWrapper::Commit(h);
  }
  dos::DosCode UnlockRegion(dos::Handle h, uint32_t offset,
                            uint32_t length) override {
    if (offset == 0 && length == 1) steps.emplace_back("unlock");
    return DosWrapper::UnlockRegion(h, offset, length);
  }
  std::vector<std::string> steps;
};

// Where the lock takes the coherent path (the file shared between
// machines), every change is committed before the lock goes, so the next
// holder, on any machine, reads it; on a local filesystem the commit comes
// after, and the others do not wait for it. A commit that fails claims
// nothing either way.
TEST_F(AutoNodeTest, CommitPrecedesTheUnlockOnlyOnTheCoherentPath) {
  const std::vector<std::string> before = {"commit", "unlock"};
  const std::vector<std::string> after = {"unlock", "commit"};
  for (const bool coherent : {false, true}) {
    WriteFile("AUTONODE.DAT", "031" + kFree.substr(3));
    const bool previous = dos::SetAlwaysCoherent(coherent);
    CommitOrderDos order(&clock_);
    dos::SetDos(&order);
    NodeIdentity node;
    Enable(node);
    EXPECT_EQ(node.GetNodeNumber(), 3) << coherent;
    node.Done();
    const std::vector<std::string>& each = coherent ? before : after;
    std::vector<std::string> steps = each;  // the claim, then the release
    steps.insert(steps.end(), each.begin(), each.end());
    EXPECT_EQ(order.steps, steps) << coherent;
    NodeMark found = NodeMark::kFree;
    NodeFileFailure failure;
    order.steps.clear();
    ASSERT_TRUE(FreeStaleNode("", 2, &found, &failure)) << coherent;
    EXPECT_EQ(found, NodeMark::kStale);
    EXPECT_EQ(order.steps, each) << coherent;
    EXPECT_EQ(Autonode(), "011" + kFree.substr(3)) << coherent;

    FaultInjectionDos faults(&clock_);
    dos::SetDos(&faults);
    ASSERT_TRUE(faults.RestrictTo("Commit"));
    faults.FailAt(1, dos::kWriteFault);
    NodeIdentity failing;
    Enable(failing);
    EXPECT_EQ(failing.GetNodeNumber(), 0) << coherent;
    EXPECT_EQ(failing.last_failure().step, NodeFileStep::kWrite) << coherent;
    EXPECT_EQ(faults.failures(), 1u) << coherent;
    // Written but not committed: without a holder, the node is stale.
    EXPECT_EQ(Autonode(), "031" + kFree.substr(3)) << coherent;
    dos::SetDos(&clock_);
    dos::SetAlwaysCoherent(previous);
    failing.Done();
    std::filesystem::remove("ERROR.LOG");
  }
}

// Runs another node's whole claim in the moment before this node's next
// step, once: right after this node found the file missing, or right after
// it found the file there (before it opens, locks or writes anything).
class OtherNodeFirstDos : public dos::DosWrapper {
 public:
  enum Point { kAfterExistenceTest, kBeforeFirstOpen };
  OtherNodeFirstDos(dos::DosServices* target, Point point,
                    std::function<void()> other)
      : DosWrapper(target), point_(point), other_(std::move(other)) {}

  dos::DosCode GetAttributes(std::string_view name, uint8_t* attr) override {
    const dos::DosCode code = DosWrapper::GetAttributes(name, attr);
    if (point_ == kAfterExistenceTest) RunOther();
    return code;
  }
  dos::DosCode Open(std::string_view name, uint8_t mode,
                    dos::Handle* h) override {
    if (point_ == kBeforeFirstOpen) RunOther();
    return DosWrapper::Open(name, mode, h);
  }

 private:
  void RunOther() {
    if (done_) return;
    done_ = true;
    other_();
  }

  Point point_;
  std::function<void()> other_;
  bool done_ = false;
};

TEST_F(AutoNodeTest, ClaimByANodeStartingAtTheSameTimeIsKept) {
  struct Case {
    const char* name;
    OtherNodeFirstDos::Point point;
    bool file_exists;  // empty
  } cases[] = {
      {"both find the file missing", OtherNodeFirstDos::kAfterExistenceTest,
       false},
      {"both find the file empty", OtherNodeFirstDos::kBeforeFirstOpen, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("AUTONODE.DAT");
    if (c.file_exists) WriteFile("AUTONODE.DAT", "");
    NodeIdentity other;
    Enable(other);
    uint8_t other_node = 0;
    OtherNodeFirstDos racing(&clock_, c.point,
                             [&] { other_node = other.GetNodeNumber(); });
    dos::SetDos(&racing);
    NodeIdentity node;
    Enable(node);
    EXPECT_EQ(node.GetNodeNumber(), 2) << c.name;
    EXPECT_EQ(other_node, 1) << c.name;
    EXPECT_EQ(Autonode(), "33" + kFree.substr(2)) << c.name;
    dos::SetDos(&clock_);
    node.Done();
    other.Done();
    EXPECT_EQ(Autonode(), kFree) << c.name;
  }
  EXPECT_TRUE(LoggedDescriptions().empty());
}

// The name is replaced by another file between the node file's open and
// the liveness handle's: a lock on the other file would keep nobody off the
// node, so nothing is claimed, the file is left as it was, and the failure
// is the one entry.
class SwappedBeforeLivenessDos : public dos::DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  dos::DosCode Open(std::string_view name, uint8_t mode,
                    dos::Handle* h) override {
    if ((mode & dos::kInheritedByChildren) != 0 && !swapped_) {
      swapped_ = true;
      std::filesystem::rename("AUTONODE.DAT", "MOVED.DAT");
      std::filesystem::copy_file("MOVED.DAT", "AUTONODE.DAT");
    }
    return DosWrapper::Open(name, mode, h);
  }

 private:
  bool swapped_ = false;
};

TEST_F(AutoNodeTest, LivenessOpenOfAnotherFileClaimsNothing) {
  WriteFile("AUTONODE.DAT", kFree);
  SwappedBeforeLivenessDos swapping(&clock_);
  dos::SetDos(&swapping);
  NodeIdentity node;
  Enable(node);
  EXPECT_EQ(node.GetNodeNumber(), 0);
  EXPECT_EQ(node.last_failure().step, NodeFileStep::kOpen);
  EXPECT_EQ(node.last_failure().code, dos::kAccessDenied);
  EXPECT_EQ(ReadFile("MOVED.DAT"), kFree);
  EXPECT_EQ(Autonode(), kFree);
  EXPECT_EQ(LoggedDescriptions(),
            std::vector<std::string>{"(OpenFile) - AUTONODE.DAT"});
  dos::SetDos(&clock_);
  node.Done();
}

// The lock wait gives up: nothing is read, written or claimed, and the one
// failure (the given-up lock) is the one entry.
TEST_F(AutoNodeTest, LockWaitGivenUpClaimsNothingAndWritesNothing) {
  for (const std::string& before : {kFree, std::string("xyz")}) {
    WriteFile("AUTONODE.DAT", before);
    const dos::Handle peer = OtherHandle("AUTONODE.DAT");
    ASSERT_EQ(dos::HostDos()->LockRegion(peer, 0, 1), 0);
    RetryLimit = 2;
    NodeIdentity node;
    Enable(node);
    EXPECT_EQ(node.GetNodeNumber(), 0);
    EXPECT_EQ(node.last_failure().step, NodeFileStep::kLock);
    EXPECT_EQ(Autonode(), before) << "written without the lock";
    EXPECT_EQ(LoggedDescriptions().size(), 1u);
    ASSERT_EQ(dos::HostDos()->Close(peer), 0);
    RetryCount = 0;
    EXPECT_EQ(node.GetNodeNumber(), 1) << "tried again once free";
    node.Done();
    EXPECT_EQ(Autonode(), kFree);
    std::filesystem::remove("ERROR.LOG");
  }
}

// A missing file appears complete, with the mode a plain create gives, and
// nothing else is left in the folder.
TEST_F(AutoNodeTest, MissingFileIsCreatedCompleteWithThePlainMode) {
  namespace fs = std::filesystem;
  for (mode_t mask : {022, 002, 0}) {
    fs::remove("AUTONODE.DAT");
    const mode_t previous = umask(mask);
    NodeIdentity node;
    Enable(node);
    EXPECT_EQ(node.GetNodeNumber(), 1);
    umask(previous);
    struct stat st;
    ASSERT_EQ(stat("AUTONODE.DAT", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
    node.Done();
    EXPECT_EQ(Autonode(), kFree);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(".")) {
      entries += e.path().filename() != "AUTONODE.DAT";
    }
    EXPECT_EQ(entries, 0) << "a work file was left";
  }
}

// The liveness byte of a held node is locked through the holder's own open
// and let go with the node; the list and the mend go by it.
TEST_F(AutoNodeTest, LivenessMarksListAndFreeing) {
  WriteFile("AUTONODE.DAT", "30" + std::string("3") + "2" + kFree.substr(4));
  NodeIdentity holder;
  Enable(holder);
  ASSERT_EQ(holder.GetNodeNumber(), 5);
  std::array<NodeMark, kNodeCount> marks;
  NodeFileFailure failure;
  ASSERT_TRUE(ListNodes("", &marks, &failure));
  const NodeMark expected[] = {NodeMark::kStale, NodeMark::kReserved,
                               NodeMark::kStale, NodeMark::kReserved,
                               NodeMark::kLive,  NodeMark::kFree};
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(marks[k - 1], expected[k - 1]) << "node " << k;
  }
  struct Case {
    int node;
    NodeMark found;
    char byte_after;
  } cases[] = {{1, NodeMark::kStale, '1'},
               {2, NodeMark::kReserved, '0'},
               {5, NodeMark::kLive, '3'},
               {6, NodeMark::kFree, '1'}};
  for (const Case& c : cases) {
    NodeMark found = NodeMark::kFree;
    EXPECT_TRUE(FreeStaleNode("", c.node, &found, &failure));
    EXPECT_EQ(found, c.found) << "node " << c.node;
    EXPECT_EQ(Autonode()[c.node - 1], c.byte_after) << "node " << c.node;
  }
  EXPECT_EQ(LookForSessions(""), Sessions::kLive);
  holder.Done();
  EXPECT_EQ(LookForSessions(""), Sessions::kNone);
  ASSERT_TRUE(ListNodes("", &marks, &failure));
  EXPECT_EQ(marks[4], NodeMark::kFree);
  EXPECT_TRUE(LoggedDescriptions().empty());
}

// A node whose liveness byte another process holds is passed over, even
// when its byte says free.
TEST_F(AutoNodeTest, NodeWithItsLivenessHeldIsPassedOver) {
  WriteFile("AUTONODE.DAT", kFree);
  const dos::Handle peer = OtherHandle("AUTONODE.DAT");
  ASSERT_EQ(dos::HostDos()->LockRegion(peer, kLivenessBase, 1), 0);
  NodeIdentity node;
  Enable(node);
  EXPECT_EQ(node.GetNodeNumber(), 2);
  node.Done();
  ASSERT_EQ(dos::HostDos()->Close(peer), 0);
  EXPECT_EQ(Autonode(), kFree);
}

// Counts the looks at locks.
class CountingLooks : public dos::DosWrapper {
 public:
  explicit CountingLooks(dos::DosServices* target) : DosWrapper(target) {}
  dos::DosCode TestRegion(dos::Handle h, uint32_t off, uint32_t len,
                          RegionLock* found) override {
    ++looks;
    return DosWrapper::TestRegion(h, off, len, found);
  }
  int looks = 0;
};

// Whether a board session is up takes one look at all the liveness bytes,
// whether none is held or one is, exclusive or shared (the lock a
// read-only liveness handle takes).
TEST_F(AutoNodeTest, LivenessOfAllNodesIsOneLook) {
  WriteFile("AUTONODE.DAT", kFree);
  CountingLooks counting(&dos::Dos());
  dos::DosServices* const previous = dos::SetDos(&counting);
  EXPECT_EQ(LookForSessions(""), Sessions::kNone);
  EXPECT_EQ(counting.looks, 1);
  const dos::Handle peer = OtherHandle("AUTONODE.DAT");
  ASSERT_EQ(dos::HostDos()->LockRegion(peer, kLivenessBase + 200, 1), 0);
  counting.looks = 0;
  EXPECT_EQ(LookForSessions(""), Sessions::kLive);
  EXPECT_EQ(counting.looks, 1);
  ASSERT_EQ(dos::HostDos()->UnlockRegion(peer, kLivenessBase + 200, 1), 0);
  ASSERT_EQ(dos::HostDos()->LockRegionShared(peer, kLivenessBase + 7, 1), 0);
  counting.looks = 0;
  EXPECT_EQ(LookForSessions(""), Sessions::kLive);
  EXPECT_EQ(counting.looks, 1);
  dos::SetDos(previous);
  ASSERT_EQ(dos::HostDos()->Close(peer), 0);
}

// The look at the start of a change and the hold right before it, through
// one open of the node file while its name still names that file: the
// hold sees what came between (a session that started or ended, a node
// file put in place of the one looked at, one made where there was none)
// and keeps claims off the file at the name until Release.
// The names of the answers, for the failure messages.
const char* Named(Sessions s) {
  switch (s) {
    case Sessions::kNone:
      return "kNone";
    case Sessions::kLive:
      return "kLive";
    case Sessions::kUnchecked:
      return "kUnchecked";
  }
  return "?";
}
const char* Named(ClaimHold::Result r) {
  switch (r) {
    case ClaimHold::Result::kHeld:
      return "kHeld";
    case ClaimHold::Result::kNoFile:
      return "kNoFile";
    case ClaimHold::Result::kLive:
      return "kLive";
    case ClaimHold::Result::kUnchecked:
      return "kUnchecked";
    case ClaimHold::Result::kBusy:
      return "kBusy";
    case ClaimHold::Result::kInterrupted:
      return "kInterrupted";
  }
  return "?";
}

TEST_F(AutoNodeTest, SessionWatchHoldsTheFileAtTheNameWhenHeld) {
  std::vector<dos::Handle> peers;
  // A board session: another open's lock on node 3's liveness byte.
  const auto session = [&peers] {
    const dos::Handle peer = OtherHandle("AUTONODE.DAT");
    ASSERT_EQ(dos::HostDos()->LockRegion(peer, kLivenessBase + 2, 1), 0);
    peers.push_back(peer);
  };
  const auto sessions_end = [&peers] {
    for (const dos::Handle peer : peers) {
      EXPECT_EQ(dos::HostDos()->Close(peer), 0);
    }
    peers.clear();
  };
  // Another node file takes the name; the one looked at stays beside it.
  const auto replace = [] {
    std::filesystem::rename("AUTONODE.DAT", "OLD.DAT");
    WriteFile("AUTONODE.DAT", kFree);
  };
  using Result = ClaimHold::Result;
  struct Case {
    const char* name;
    bool file_at_look;
    bool session_at_look;
    std::function<void()> between;
    Sessions look;
    Result hold;
  } cases[] = {
      {"nothing between", true, false, [] {}, Sessions::kNone, Result::kHeld},
      {"a session starts between", true, false, session, Sessions::kNone,
       Result::kLive},
      {"the session of the look ends between", true, true, sessions_end,
       Sessions::kLive, Result::kHeld},
      {"the node file replaced", true, false, replace, Sessions::kNone,
       Result::kHeld},
      {"the node file replaced by one with a session", true, false,
       [&] {
         replace();
         session();
       },
       Sessions::kNone, Result::kLive},
      {"a node file made where there was none", false, false,
       [] { WriteFile("AUTONODE.DAT", kFree); }, Sessions::kNone,
       Result::kHeld},
      {"a node file with a session made where there was none", false, false,
       [&] {
         WriteFile("AUTONODE.DAT", kFree);
         session();
       },
       Sessions::kNone, Result::kLive},
      {"no node file at either", false, false, [] {}, Sessions::kNone,
       Result::kNoFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("AUTONODE.DAT");
    std::filesystem::remove("OLD.DAT");
    std::filesystem::remove("ERROR.LOG");
    if (c.file_at_look) WriteFile("AUTONODE.DAT", kFree);
    if (c.session_at_look) session();
    SessionWatch watch;
    EXPECT_STREQ(Named(watch.Look("")), Named(c.look));
    c.between();
    EXPECT_STREQ(Named(watch.Hold("")), Named(c.hold));
    // Another node's claim: held off while the hold lasts, it gives up.
    RetryCount = 0;
    RetryLimit = 2;
    NodeIdentity claim;
    Enable(claim);
    const uint8_t node = claim.GetNodeNumber();
    if (c.hold == Result::kHeld) {
      EXPECT_EQ(node, 0) << "a node was claimed during the hold";
      EXPECT_EQ(claim.last_failure().step, NodeFileStep::kLock);
      watch.Release();
      RetryCount = 0;
      EXPECT_EQ(claim.GetNodeNumber(), 1) << "the release let claims go on";
    } else {
      EXPECT_EQ(node, 1) << "nothing is held";
    }
    claim.Done();
    sessions_end();
  }
}

// Looking never makes a file.
TEST_F(AutoNodeTest, LooksAtAMissingFileCreateNothing) {
  std::array<NodeMark, kNodeCount> marks;
  NodeFileFailure failure;
  NodeMark found = NodeMark::kLive;
  EXPECT_TRUE(ListNodes("", &marks, &failure));
  EXPECT_EQ(marks[0], NodeMark::kFree);
  EXPECT_TRUE(FreeStaleNode("", 1, &found, &failure));
  EXPECT_EQ(found, NodeMark::kFree);
  EXPECT_EQ(LookForSessions(""), Sessions::kNone);
  EXPECT_FALSE(Exists("AUTONODE.DAT"));
}

// A sparse node file of size bytes whose first record is record; false
// when the filesystem keeps no holes (the file would take its whole size).
bool WriteSparse(const std::string& name, const std::string& record,
                 uint64_t size) {
  std::filesystem::remove(name);
  {
    std::ofstream f(name, std::ios::binary);
    f << record;
  }
  std::filesystem::resize_file(name, size);
#ifdef _WIN32
  // Holes are not told apart here: the case stays with the Linux build.
  std::filesystem::remove(name);
  return false;
#else
  struct stat st;
  return stat(name.c_str(), &st) == 0 &&
         static_cast<uint64_t>(st.st_blocks) * 512 < size;
#endif
}

// The first n bytes of name, without reading the rest.
std::string Head(const std::string& name, std::size_t n) {
  std::ifstream f(name, std::ios::binary);
  std::string head(n, '\0');
  f.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<std::size_t>(f.gcount()));
  return head;
}

// Every reader of the record agrees at every length: below 2^32 bytes the
// list, the mend and the claim read the first record (a size of 2^31 or
// more is no negative DOS size); from 2^32 each refuses the file at its
// open, with the open's entry, and lists nothing.
TEST_F(AutoNodeTest, LargeFilesAreReadAlikeBelow4GiBAndRefusedFrom) {
  const std::string record = "3031" + kFree.substr(4);  // stale, reserved
  struct Case {
    uint64_t size;
    bool refused;
  } cases[] = {{uint64_t{1} << 31, false},
               {(uint64_t{1} << 32) - 1, false},
               {uint64_t{1} << 32, true},
               {(uint64_t{1} << 32) + 250, true}};
  for (const Case& c : cases) {
    if (!WriteSparse("AUTONODE.DAT", record, c.size)) {
      GTEST_SKIP() << "this filesystem keeps no holes: no sparse node file";
    }
    std::filesystem::remove("ERROR.LOG");
    std::array<NodeMark, kNodeCount> marks;
    marks.fill(NodeMark::kLive);
    NodeFileFailure failure;
    NodeMark found = NodeMark::kLive;
    NodeIdentity node;
    Enable(node);
    if (!c.refused) {
      ASSERT_TRUE(ListNodes("", &marks, &failure)) << c.size;
      EXPECT_EQ(marks[0], NodeMark::kStale) << c.size;
      EXPECT_EQ(marks[1], NodeMark::kReserved) << c.size;
      EXPECT_EQ(marks[2], NodeMark::kStale) << c.size;
      EXPECT_EQ(marks[3], NodeMark::kFree) << c.size;
      EXPECT_EQ(node.GetNodeNumber(), 4) << c.size;
      EXPECT_TRUE(FreeStaleNode("", 1, &found, &failure)) << c.size;
      EXPECT_EQ(found, NodeMark::kStale) << c.size;
      EXPECT_EQ(Head("AUTONODE.DAT", 4), "1033") << c.size;
      node.Done();
      EXPECT_TRUE(LoggedDescriptions().empty()) << c.size;
      continue;
    }
    EXPECT_FALSE(ListNodes("", &marks, &failure)) << c.size;
    EXPECT_EQ(failure.step, NodeFileStep::kTooLarge) << c.size;
    EXPECT_EQ(failure.size, c.size);
    EXPECT_FALSE(FreeStaleNode("", 1, &found, &failure)) << c.size;
    EXPECT_EQ(failure.step, NodeFileStep::kTooLarge) << c.size;
    EXPECT_EQ(node.GetNodeNumber(), 0) << c.size;
    EXPECT_EQ(node.last_failure().step, NodeFileStep::kTooLarge) << c.size;
    EXPECT_EQ(node.last_failure().code, 1) << c.size;
    EXPECT_EQ(node.last_failure().size, c.size);
    EXPECT_EQ(LoggedDescriptions(),
              std::vector<std::string>(3, "(OpenFile) - AUTONODE.DAT"))
        << c.size;
    EXPECT_NE(ReadFile("ERROR.LOG").find("1 - Invalid Function Number"),
              std::string::npos);
    EXPECT_EQ(std::filesystem::file_size("AUTONODE.DAT"), c.size);
    EXPECT_EQ(Head("AUTONODE.DAT", 4), "3031") << "written: " << c.size;
  }
  std::filesystem::remove("AUTONODE.DAT");
}

// The temporary files of creations in the current folder, by name.
std::vector<std::string> Temporaries() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name.size() == 12 && name.compare(0, 2, "AN") == 0 &&
        name.compare(8, 4, ".$$$") == 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A clean-up removes exactly the temporary files whose maker is gone: the
// name "AN" + six upper-case hexadecimal digits + ".$$$", a regular file
// of at most 250 bytes, all of them the fresh record's, its maker's byte
// free. The look only names them; a creation and the mend remove them.
TEST_F(AutoNodeTest, OnlyAbandonedTemporaryFilesAreRemoved) {
  const std::vector<std::string> abandoned = {"AN000001.$$$", "AN000002.$$$",
                                              "AN00ABCD.$$$"};
  struct Clean {
    const char* name;
    std::function<void()> run;
  } cleans[] = {
      {"a creation",
       [] {
         NodeIdentity node;
         Enable(node);
         EXPECT_EQ(node.GetNodeNumber(), 1);
         node.Done();
       }},
      {"the mend",
       [] {
         NodeMark found = NodeMark::kLive;
         NodeFileFailure failure;
         EXPECT_TRUE(FreeStaleNode("", 1, &found, &failure));
       }},
  };
  for (const Clean& clean : cleans) {
    std::filesystem::remove_all("AUTONODE.DAT");
    WriteFile("AN000001.$$$", "111");
    WriteFile("AN000002.$$$", "");
    WriteFile("AN00ABCD.$$$", kFree);
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"AN000003.$$$", kFree + "1"},  // longer than a record
        {"AN000004.$$$", "1x1"},        // not the fresh record's
        {"AN00000a.$$$", "1"},          // a lower-case digit
        {"AN00000G.$$$", "1"},          // no hexadecimal digit
        {"AN000005.TMP", "1"},          // another extension
        {"AN000006.$$$", "1"},          // held by its maker
    };
    for (const auto& [name, bytes] : kept) WriteFile(name, bytes);
    const dos::Handle maker = OtherHandle("AN000006.$$$");
    ASSERT_EQ(dos::HostDos()->LockRegion(maker, kLivenessBase - 1, 1), 0);
#ifndef _WIN32
    std::filesystem::create_symlink("AN000001.$$$", "AN000007.$$$");
#endif
    std::filesystem::create_directory("AN000008.$$$");

    EXPECT_EQ(AbandonedCreations(""), abandoned) << clean.name;
    for (const std::string& name : abandoned) {
      EXPECT_TRUE(Exists(name)) << "the look removed " << name;
    }
    clean.run();
    for (const std::string& name : abandoned) {
      EXPECT_FALSE(Exists(name)) << clean.name << " kept " << name;
    }
    for (const auto& [name, bytes] : kept) {
      EXPECT_EQ(ReadFile(name), bytes) << clean.name << " changed " << name;
    }
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink("AN000007.$$$")) << clean.name;
    std::filesystem::remove("AN000007.$$$");
#endif
    EXPECT_TRUE(std::filesystem::is_directory("AN000008.$$$")) << clean.name;
    ASSERT_EQ(dos::HostDos()->Close(maker), 0);
    for (const auto& [name, bytes] : kept) std::filesystem::remove(name);
    std::filesystem::remove("AN000008.$$$");
  }
}

// Another creation's clean-up may remove a temporary file in the moments
// its maker holds no lock on it (after its create, before its rename):
// the maker starts again under another name and puts a complete node file
// in place, leaving nothing behind.
class TemporaryRemovedDos : public dos::DosWrapper {
 public:
  enum Point { kAfterCreate, kBeforeRename };
  TemporaryRemovedDos(dos::DosServices* target, Point point)
      : DosWrapper(target), point_(point) {}
  dos::DosCode CreateNew(std::string_view name, uint8_t attr,
                         dos::Handle* h) override {
    const dos::DosCode code = DosWrapper::CreateNew(name, attr, h);
    if (point_ == kAfterCreate) Remove(name);
    return code;
  }
  dos::DosCode Rename(std::string_view from, std::string_view to) override {
    if (point_ == kBeforeRename) Remove(from);
    return DosWrapper::Rename(from, to);
  }
  int removed = 0;

 private:
  void Remove(std::string_view name) {
    if (removed > 0) return;
    ++removed;
    std::filesystem::remove(std::string(name));
  }
  Point point_;
};

TEST_F(AutoNodeTest, MakerWhoseTemporaryFileVanishedStartsAgain) {
  for (const auto point : {TemporaryRemovedDos::kAfterCreate,
                           TemporaryRemovedDos::kBeforeRename}) {
    std::filesystem::remove("AUTONODE.DAT");
    TemporaryRemovedDos removing(&clock_, point);
    dos::SetDos(&removing);
    NodeIdentity node;
    Enable(node);
    EXPECT_EQ(node.GetNodeNumber(), 1) << point;
    dos::SetDos(&clock_);
    EXPECT_EQ(removing.removed, 1) << point;
    EXPECT_EQ(Autonode(), "3" + kFree.substr(1)) << point;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << point;
    EXPECT_TRUE(LoggedDescriptions().empty()) << point;
    node.Done();
  }
}

#ifndef _WIN32
// A claim killed at each file call of the creation of a missing node file
// (the process ends there, its descriptors closed by the system): what it
// leaves is a well-formed node file or none, with the temporary files of
// the kill at most; the next creation, or the mend when the node file came
// into place, removes them.
TEST_F(AutoNodeTest, KillDuringCreationLeavesNothingTheNextRunKeeps) {
  using rtl::testing::RunInChild;
  auto claim = [this](uint64_t crash_at, uint64_t* calls) {
    FaultInjectionDos faults(&clock_);
    dos::SetDos(&faults);
    if (crash_at > 0) faults.CrashAt(crash_at, 9);
    NodeIdentity node;
    Enable(node);
    const uint8_t got = node.GetNodeNumber();
    if (calls != nullptr) *calls = faults.calls();
    dos::SetDos(&clock_);
    node.Done();
    return got;
  };
  uint64_t calls = 0;
  ASSERT_EQ(claim(0, &calls), 1);
  int left_behind = 0;
  for (uint64_t k = 1; k <= calls; ++k) {
    std::filesystem::remove("AUTONODE.DAT");
    std::filesystem::remove("ERROR.LOG");
    const auto child = RunInChild([&] { (void)claim(k, nullptr); });
    ASSERT_TRUE(child.exited) << k << child.err;
    if (!Temporaries().empty()) ++left_behind;
    const bool there = Exists("AUTONODE.DAT");
    if (there) {
      // Complete (put in place after its commit), the claim made or not.
      const std::string file = Autonode();
      EXPECT_TRUE(file == kFree || file == "3" + kFree.substr(1))
          << "kill at call " << k << ": " << file.substr(0, 8);
    }
    // The next run: a claim, which creates the file when it is missing,
    // then the mend.
    NodeIdentity next;
    Enable(next);
    EXPECT_NE(next.GetNodeNumber(), 0) << "kill at call " << k;
    NodeMark found = NodeMark::kLive;
    NodeFileFailure failure;
    EXPECT_TRUE(FreeStaleNode("", 1, &found, &failure)) << k;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{})
        << "kill at call " << k << (there ? ", after the mend" : "");
    next.Done();
  }
  // The sweep reached the moments that leave a temporary file.
  EXPECT_GT(left_behind, 0);
}
#endif

}  // namespace
}  // namespace renvola

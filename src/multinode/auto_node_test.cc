#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "multinode/lock_test_support.h"
#include "multinode/node_identity.h"
#include "platform/dos/fault_injection.h"
#include "support/status.h"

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
  static void Enable(NodeIdentity& node, const char* dir = "") {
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

TEST_F(AutoNodeTest, DirectoryIsPutInFrontOfTheNameUnchanged) {
  std::filesystem::create_directory("NODES");
  struct Case {
    const char* dir;
    const char* file;
  } cases[] = {{"NODES\\", "NODES/AUTONODE.DAT"},
               {"NODES/", "NODES/AUTONODE.DAT"},
               {"NODES", "NODESAUTONODE.DAT"}};
  for (const Case& c : cases) {
    NodeIdentity node;
    Enable(node, c.dir);
    EXPECT_EQ(node.GetNodeNumber(), 1) << c.dir;
    EXPECT_EQ(ReadFile(c.file), "3" + kFree.substr(1)) << c.dir;
    node.Done();
  }
  EXPECT_FALSE(Exists("AUTONODE.DAT"));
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

// Runs another node's whole claim in the moment before this node's next
// step, once: right after this node found the file missing, or right after
// it found the file empty (before it locks or writes anything).
class OtherNodeFirstDos : public dos::DosWrapper {
 public:
  enum Point { kAfterExistenceTest, kAfterFindingItEmpty };
  OtherNodeFirstDos(dos::DosServices* target, Point point,
                    std::function<void()> other)
      : DosWrapper(target), point_(point), other_(std::move(other)) {}

  uint16_t GetAttributes(std::string_view name, uint8_t* attr) override {
    const uint16_t code = DosWrapper::GetAttributes(name, attr);
    if (point_ == kAfterExistenceTest) RunOther();
    return code;
  }
  // The size is found by a seek to the end.
  uint16_t Seek(dos::Handle h, int32_t off, dos::SeekOrigin origin,
                uint32_t* position) override {
    const uint16_t code = DosWrapper::Seek(h, off, origin, position);
    if (point_ == kAfterFindingItEmpty && code == dos::kOk &&
        origin == dos::SeekOrigin::kEnd && *position == 0) {
      RunOther();
    }
    return code;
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
      {"both find the file empty", OtherNodeFirstDos::kAfterFindingItEmpty,
       true},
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

}  // namespace
}  // namespace renvola

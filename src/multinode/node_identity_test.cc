/*
 * Checks how NodeIdentity picks its number when the tests leave automatic allocation alone. The
 * fixture swaps in a DOS layer that serves a chosen environment block and counts environment reads
 * and file calls, then puts the previous layer back. GetNodeNumber does not read the environment
 * itself, so ReadNodeEnv has to run before it wherever a variable should count.
 */
#include <renvola/multinode/node_identity.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"

namespace renvola {
namespace {

// Serves a chosen environment block.
class EnvironmentDos : public dos::DosWrapper {
 public:
  EnvironmentDos() : dos::DosWrapper(dos::HostDos()) {}
  bool EnvironmentBlock(std::string* block) override {
    ++reads;
    *block = environment;
    return true;
  }
  dos::DosCode GetAttributes(std::string_view, uint8_t*) override {
    ++file_calls;
    return dos::kFileNotFound;
  }
  dos::DosCode Open(std::string_view, uint8_t, dos::Handle*) override {
    ++file_calls;
    return dos::kFileNotFound;
  }
  std::string environment;
  int reads = 0;
  int file_calls = 0;
};

class NodeIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = dos::SetDos(&env_); }
  void TearDown() override { dos::SetDos(previous_); }
  EnvironmentDos env_;
  dos::DosServices* previous_ = nullptr;
};

TEST_F(NodeIdentityTest, DefaultsAnswerTheConfiguredNodeWithoutLookingAround) {
  NodeIdentity node;
  EXPECT_EQ(node.GetNodeNumber(), 1);
  node.Done();
  EXPECT_EQ(env_.reads, 0);
  EXPECT_EQ(env_.file_calls, 0);
}

struct EnvCase {
  const char* block;
  uint8_t expected;
};

TEST_F(NodeIdentityTest, EnvironmentRules) {
  // QXNODEID is tried first wherever it stands in the block, and an unusable value falls through
  // to NODEID: 300 is above 250, so 12 is taken.
  const EnvCase cases[] = {
      {"QXNODEID=7\0", 7},
      {"QXNODEID=300\0NODEID=12\0", 12},
      {"NODEID=12\0QXNODEID=9\0", 9},
      {"PATH=C:\\\0", 1},
      {"QXNODEID=\0NODEID=0\0", 1},
      {"QXNODEID=0000000007xyz\0", 7},  // judged on its first 10 characters
      {"QXNODEID=65537\0", 1},          // low 16 bits: node 1
      {"QXNODEID=$0A\0", 10},
      {"QXNODEID=seven\0NODEID=251\0", 1},
  };
  for (const EnvCase& c : cases) {
    // The literals hold embedded NULs; rebuild the block up to "\0\0".
    std::string block;
    // The compiler ends each literal with one more NUL, and that empty string stops the walk after
    // the last variable.
    for (const char* p = c.block; *p != '\0'; p += std::strlen(p) + 1) {
      block.append(p);
      block.push_back('\0');
    }
    block.push_back('\0');
    env_.environment = block;
    NodeIdentity node;
    node.ConfiguredNode = 1;
    node.ReadNodeEnv();
    EXPECT_EQ(node.GetNodeNumber(), c.expected) << c.block;
  }
}

TEST_F(NodeIdentityTest, ConfiguredNodeWhenTheEnvironmentGivesNothing) {
  // The explicit length is needed: without it the string would end before its NUL and be empty.
  env_.environment = std::string("\0", 1);
  NodeIdentity node;
  node.ConfiguredNode = 4;
  node.ReadNodeEnv();
  EXPECT_EQ(node.AssignedNode, 0);
  EXPECT_EQ(node.GetNodeNumber(), 4);
}

}  // namespace
}  // namespace renvola

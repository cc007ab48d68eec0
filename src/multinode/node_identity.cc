#include <renvola/multinode/node_identity.h>

#include <string>

#include "platform/rtl/forked_child.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/multinode/record_file.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>

namespace renvola {

NodeIdentity ThisNode;

NodeIdentity::NodeIdentity() = default;

void NodeIdentity::Init() {
  ConfiguredNode = 1;
  AssignedNode = 0;
  AutoAllocate = false;
  AutoNodeDir.clear();
  AutoNodeFile.reset();
  allocating_ = false;
  released_ = false;
  failure_ = {};
}
NodeIdentity::~NodeIdentity() = default;

void NodeIdentity::Done() {
  if (AutoAllocate && AssignedNode > 0 && !released_) {
    released_ = true;
    ReleaseNode();
  }
}

void NodeIdentity::ReadNodeEnv() {
  constexpr uint16_t kHighestNode = 250;
  const std::string env = ProgramEnvironment();
  for (const char* name : {"QXNODEID", "NODEID"}) {
    const Text<10> value(EnvironmentValue(env, name).view());
    uint16_t number = 0;
    if (!value.empty() && TextToWord(value.view(), &number) && number >= 1 &&
        number <= kHighestNode) {
      AssignedNode = static_cast<uint8_t>(number);
      return;
    }
  }
}

uint8_t NodeIdentity::GetNodeNumber() {
  if (AutoAllocate) {
    if (AssignedNode == 0 && !allocating_) {
      // The flag is up while AllocateNode runs, so a query arriving through the hook meanwhile
      // gets AssignedNode as it stands instead of starting a second allocation.
      allocating_ = true;
      AllocateNode();
      allocating_ = false;
    }
    return AssignedNode;
  }
  return AssignedNode != 0 ? AssignedNode : ConfiguredNode;
}

void InitNodeIdentity() {
  ThisNode.Init();
  SetNodeNumberHook([] { return ThisNode.GetNodeNumber(); });
  rtl::PushExitHandler([] { ThisNode.Done(); });
  rtl::SetForkedChildHook([] { ThisNode.LeaveToParent(); });
}

}  // namespace renvola

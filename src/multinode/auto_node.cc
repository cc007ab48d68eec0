// Automatic node allocation through AUTONODE.DAT.
//
// Record 0 of the file holds one byte per node (node k at offset k - 1):
// bit 0 set means the node may be allocated automatically, bit 1 set means
// a running process holds it; the other bits are kept as they are. Every
// read-change-write of the record runs under the file's whole-file lock.
#include <cstring>

#include "multinode/node_identity.h"
#include "multinode/record_file.h"
#include "support/status.h"

namespace renvola {

namespace {

constexpr uint16_t kNodeRecordSize = 250;
constexpr uint8_t kAllocatable = 0x01;
constexpr uint8_t kInUse = 0x02;
// A new file: every node allocatable and free (the character 1).
constexpr uint8_t kFreshNode = 0x31;

}  // namespace

bool NodeIdentity::OpenAutoNode() {
  if (!AutoAllocate) return false;
  CloseAutoNode();
  const Text<79> name = AutoNodeDir + std::string_view("AUTONODE.DAT");
  AutoNodeFile =
      RecordFile::Init(name.view(), kNodeRecordSize, false, 1).release();
  if (AutoNodeFile == nullptr) return false;
  bool ok = true;
  if (AutoNodeFile->RecordCount() == 0) {
    // Another node may be filling the new file at this moment, and may
    // already have claimed a node in it: the first record is written only
    // by the node that still finds the file short while it holds the lock.
    AutoNodeFile->Lock();
    if (AutoNodeFile->RecordCount() == 0) {
      uint8_t fresh[kNodeRecordSize];
      std::memset(fresh, kFreshNode, sizeof fresh);
      int32_t n = 0;
      AutoNodeFile->AppendRec(&n, fresh);
    }
    ok = IoOK;
    AutoNodeFile->Unlock();
  } else {
    ok = IoOK;
  }
  if (!ok) {
    // A file that cannot serve is not kept open until the next attempt;
    // the status still tells the caller why.
    const uint16_t status = IoStatus;
    CloseAutoNode();
    IoStatus = status;
    IoOK = false;
  }
  return ok;
}

void NodeIdentity::CloseAutoNode() {
  if (AutoNodeFile == nullptr) return;
  AutoNodeFile->Done();
  delete AutoNodeFile;
  AutoNodeFile = nullptr;
}

void NodeIdentity::AllocateNode() {
  if (!OpenAutoNode()) return;
  uint8_t nodes[kNodeRecordSize] = {};
  AutoNodeFile->Lock();
  AutoNodeFile->ReadRec(0, nodes);
  // Without the record there is nothing to scan, and writing the buffer
  // back would wipe every node's byte.
  if (IoOK) {
    uint8_t claimed = 0;
    for (int k = 1; k <= kNodeRecordSize; ++k) {
      uint8_t& node = nodes[k - 1];
      if ((node & kAllocatable) != 0 && (node & kInUse) == 0) {
        node |= kInUse;
        claimed = static_cast<uint8_t>(k);
        break;
      }
    }
    if (claimed != 0) AssignedNode = claimed;
    AutoNodeFile->WriteRec(0, nodes);
    // A claim that did not reach the file is no claim: another node could
    // be handed the same number, and the release would free its byte.
    if (!IoOK && claimed != 0) AssignedNode = 0;
  }
  AutoNodeFile->Unlock();
  CloseAutoNode();
}

void NodeIdentity::ReleaseNode() {
  if (AssignedNode == 0 || AssignedNode > kNodeRecordSize) return;
  if (!OpenAutoNode()) return;
  uint8_t nodes[kNodeRecordSize] = {};
  AutoNodeFile->Lock();
  AutoNodeFile->ReadRec(0, nodes);
  if (IoOK) {
    nodes[AssignedNode - 1] &= static_cast<uint8_t>(~kInUse);
    AutoNodeFile->WriteRec(0, nodes);
  }
  AutoNodeFile->Unlock();
  CloseAutoNode();
}

}  // namespace renvola

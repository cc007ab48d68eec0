// The choice of file system and machine in force, and the operations'
// names, shared by every host implementation; each implementation supplies
// DefaultFileSystem() and DefaultMachine().
#include "platform/host/host.h"

#include <string_view>

#include "platform/host/file_system.h"
#include "platform/host/machine.h"

namespace renvola::host {
namespace {

// Null means that no replacement is in force. The pointer is not owned: nothing here deletes it,
// so an object put in place must outlive its use.
FileSystem* g_file_system = nullptr;
Machine* g_machine = nullptr;

// Each operation's value in FileSystemOp is its index here, so the enum must keep the order of the
// list.
constexpr std::string_view kFileSystemOpNames[] = {
#define RENVOLA_FILE_SYSTEM_OP(attributes, result, name, ...) #name,
#include "platform/host/file_system_ops.inc"
#undef RENVOLA_FILE_SYSTEM_OP
};
// Compares only the counts; two names in swapped order would still pass.
static_assert(std::size(kFileSystemOpNames) ==
              static_cast<size_t>(FileSystemOp::kCount));

constexpr std::string_view kMachineOpNames[] = {
#define RENVOLA_MACHINE_OP(attributes, result, name, ...) #name,
#include "platform/host/machine_ops.inc"
#undef RENVOLA_MACHINE_OP
};
static_assert(std::size(kMachineOpNames) ==
              static_cast<size_t>(MachineOp::kCount));

}  // namespace

std::string_view FileSystemOpName(FileSystemOp op) {
  // op must be below kCount, which equals the array's size and so would index one past its end.
  return kFileSystemOpNames[static_cast<size_t>(op)];
}

std::string_view MachineOpName(MachineOp op) {
  return kMachineOpNames[static_cast<size_t>(op)];
}

FileSystem* CurrentFileSystem() {
  return g_file_system != nullptr ? g_file_system : DefaultFileSystem();
}

FileSystem* SetCurrentFileSystem(FileSystem* file_system) {
  // Taken before the assignment, and through CurrentFileSystem(), so with no replacement set the
  // caller gets the default rather than null. Passing null to this function brings the default
  // back.
  FileSystem* previous = CurrentFileSystem();
  g_file_system = file_system;
  return previous;
}

Machine* CurrentMachine() {
  return g_machine != nullptr ? g_machine : DefaultMachine();
}

Machine* SetCurrentMachine(Machine* machine) {
  // Read first, as the next line overwrites the pointer; handing the result back later restores
  // the same machine.
  Machine* previous = CurrentMachine();
  g_machine = machine;
  return previous;
}

}  // namespace renvola::host

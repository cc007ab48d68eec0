// The choice of file system and machine in force, shared by every host
// implementation; each implementation supplies DefaultFileSystem() and
// DefaultMachine().
#include "platform/host/host.h"

#include "platform/host/file_system.h"
#include "platform/host/machine.h"

namespace renvola::host {
namespace {

FileSystem* g_file_system = nullptr;

}  // namespace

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

Machine* CurrentMachine() { return DefaultMachine(); }

}  // namespace renvola::host

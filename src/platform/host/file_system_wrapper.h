// A file system that forwards every call to another, the base of file
// systems that change a few calls (the tests' fault-injecting host, a
// counting one). Made from the one list of operations.
#ifndef RENVOLA_PLATFORM_HOST_FILE_SYSTEM_WRAPPER_H_
#define RENVOLA_PLATFORM_HOST_FILE_SYSTEM_WRAPPER_H_

#include "platform/host/file_system.h"

namespace renvola::host {

class FileSystemWrapper : public FileSystem {
 public:
  // REQUIRES: target outlives this wrapper.
  explicit FileSystemWrapper(FileSystem* target) : target_(target) {}
  FileSystem* target() const { return target_; }

#define RENVOLA_FILE_SYSTEM_OP(attributes, result, name, parameters, \
                               arguments, qualifiers)                \
  attributes result name parameters qualifiers override {            \
    return target_->name arguments;                                  \
  }
#include "platform/host/file_system_ops.inc"
#undef RENVOLA_FILE_SYSTEM_OP

 private:
  FileSystem* target_;
};

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_FILE_SYSTEM_WRAPPER_H_

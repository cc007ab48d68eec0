// A machine that forwards every call to another, the base of machines
// that change a few calls (the tests' fakes of time and signals, a
// counting one). Made from the one list of operations.
#ifndef RENVOLA_PLATFORM_HOST_MACHINE_WRAPPER_H_
#define RENVOLA_PLATFORM_HOST_MACHINE_WRAPPER_H_

#include "platform/host/machine.h"

namespace renvola::host {

class MachineWrapper : public Machine {
 public:
  // REQUIRES: target outlives this wrapper.
  explicit MachineWrapper(Machine* target) : target_(target) {}
  Machine* target() const { return target_; }

#define RENVOLA_MACHINE_OP(attributes, result, name, parameters,     \
                               arguments, qualifiers)                    \
  attributes result name parameters qualifiers override {                \
    return target_->name arguments;                                      \
  }
#include "platform/host/machine_ops.inc"
#undef RENVOLA_MACHINE_OP

 private:
  Machine* target_;
};

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_MACHINE_WRAPPER_H_

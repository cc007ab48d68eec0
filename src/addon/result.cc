#include "addon/result.h"

#include "platform/rtl/exit_chain.h"
#include "support/error_text.h"

namespace renvola::addon {

std::string Status::Description() const {
  return ErrorDescription(code_).str();
}

void NoValue() { rtl::RunError(kNoValue); }

}  // namespace renvola::addon

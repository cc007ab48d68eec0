#include <renvola/addon/result.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/support/error_text.h>

namespace renvola::addon {
inline namespace v2_1 {

std::string Status::Description() const {
  return ErrorDescription(code_).str();
}

void NoValue() { rtl::RunError(kNoValue); }

}  // namespace v2_1
}  // namespace renvola::addon

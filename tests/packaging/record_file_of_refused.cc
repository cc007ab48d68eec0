// A typed record file of a type that cannot be copied as bytes: the build
// must refuse it (tests/CMakeLists.txt compiles this file and expects the
// refusal's text).
#include <string>

#include <renvola/addon/record_file.h>

int main() {
  renvola::addon::RecordFileOf<std::string>* file = nullptr;
  (void)file->Count();
  return 0;
}

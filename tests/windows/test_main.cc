// The main of the test programs on Windows: files opened without a mode
// letter are binary, as on Linux, so a captured console keeps its CR LF.
#include <fcntl.h>
#include <stdlib.h>

#include "gtest/gtest.h"

int main(int argc, char** argv) {
  _fmode = _O_BINARY;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

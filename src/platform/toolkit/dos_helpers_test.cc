/*
 * Checks the file-name and environment helpers, mostly through tables of cases. Tests on the
 * fixture run with ScriptedDos installed, which gives preset answers and records the names it is
 * asked for. The text-only functions need no such double, and one test asks the real host about
 * files it creates. Strings with NULs inside are built with an explicit length, because a plain
 * literal would end at its first NUL.
 */
#include "platform/toolkit/dos_helpers.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"
#include "tests/support/scratch_dir.h"

namespace renvola {
namespace {

// Answers attribute queries and the environment block as set, and records
// the names it is asked about.
class ScriptedDos : public dos::DosWrapper {
 public:
  ScriptedDos() : dos::DosWrapper(dos::HostDos()) {}
  dos::DosCode GetAttributes(std::string_view name, uint8_t* attr) override {
    // Recorded before the answer is given, so failing queries are seen too.
    asked.emplace_back(name);
    *attr = attributes;
    return result;
  }
  bool EnvironmentBlock(std::string* block) override {
    if (!has_environment) return false;
    *block = environment;
    return true;
  }
  dos::DosCode result = dos::kOk;
  uint8_t attributes = dos::kAttrArchive;
  bool has_environment = true;
  std::string environment;
  std::vector<std::string> asked;
};

// SetUp installs dos_ and keeps what was there; TearDown puts that back before dos_ is destroyed,
// so later tests never reach a dead object.
class DosHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = dos::SetDos(&dos_); }
  void TearDown() override { dos::SetDos(previous_); }
  ScriptedDos dos_;

 private:
  dos::DosServices* previous_ = nullptr;
};

TEST_F(DosHelpersTest, FileExistsByAttributes) {
  struct Case {
    dos::DosCode result;
    uint8_t attributes;
    bool exists;
  };
  // Read-only, hidden and system files still count as existing. The row with kFileNotFound has a
  // plain file's attributes, so it shows that the result code is looked at as well.
  const Case cases[] = {
      {dos::kOk, dos::kAttrArchive, true},
      {dos::kOk, 0, true},
      {dos::kOk, dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem,
       true},
      {dos::kOk, dos::kAttrDirectory, false},
      {dos::kOk, dos::kAttrVolume, false},
      {dos::kFileNotFound, dos::kAttrArchive, false},
      {dos::kPathNotFound, 0, false},
      {dos::kAccessDenied, 0, false},
  };
  for (const Case& c : cases) {
    dos_.result = c.result;
    dos_.attributes = c.attributes;
    EXPECT_EQ(FileExists("QUORLEX.EXE"), c.exists)
        << c.result << " " << int{c.attributes};
  }
}

// The double's defaults, kOk and the archive attribute, make any name that reaches it exist. A
// false answer here therefore means that DosName left nothing to ask for.
TEST_F(DosHelpersTest, FileExistsAsksForTheNameAsDosSeesIt) {
  struct Case {
    std::string name;
    std::string asked;  // empty: DOS is not asked
  };
  // The name of 100 characters reaches DOS as 79. "A.EXE", a NUL and "B.EXE" make 11 characters,
  // of which DOS sees the first five.
  const Case cases[] = {
      {"quorlex.exe", "quorlex.exe"},  // no case change
      {" A.B ", " A.B "},              // no trimming
      {std::string("A.EXE\0B.EXE", 11), "A.EXE"},
      {std::string(100, 'N'), std::string(79, 'N')},
      {"", ""},
      {std::string("\0ERROR.LOG", 10), ""},
  };
  for (const Case& c : cases) {
    // The record would otherwise still hold the names from earlier cases.
    dos_.asked.clear();
    const bool exists = FileExists(c.name);
    if (c.asked.empty()) {
      EXPECT_FALSE(exists);
      EXPECT_TRUE(dos_.asked.empty());
    } else {
      EXPECT_TRUE(exists);
      // Comparing the whole list also proves that DOS was asked exactly once.
      EXPECT_EQ(dos_.asked, std::vector<std::string>{c.asked});
    }
  }
}

// The same rule on the host: a file counts, a directory does not.
TEST(HostFileExistsTest, FileYesDirectoryAndMissingNo) {
  const testing::ScratchDir scratch;
  // Stops the test before it creates anything if the scratch folder could not be set up.
  ASSERT_TRUE(scratch.ok());
  std::filesystem::create_directories("SUBDIR");
  std::ofstream("QUORLEX.EXE") << "MZ";
  EXPECT_TRUE(FileExists("QUORLEX.EXE"));
  EXPECT_FALSE(FileExists("SUBDIR"));
  EXPECT_FALSE(FileExists("QUORLEX.SAV"));
}

TEST(ReplaceExtensionTest, Cases) {
  struct Case {
    std::string name, ext, expected;
  };
  // The extension is cut to 4 characters, so "LONGER" becomes "LONG". An empty one still leaves
  // the dot: "A.EXE" gives "A.".
  const Case cases[] = {
      {"QUORLEX.EXE", "SAV", "QUORLEX.SAV"},
      {"QUORLEX", "PAT", "QUORLEX.PAT"},
      {"QUORLEX.", "SAV", "QUORLEX.SAV"},
      {"A.TAR.GZ", "Z", "A.TAR.Z"},
      {"A.B", "LONGER", "A.LONG"},
      {"A.EXE", "", "A."},
      {"", "SAV", ""},
      {"C:\\BBS.V4\\QUORLEX", "SAV", "C:\\BBS.V4\\QUORLEX.SAV"},
      {"C:\\BBS.V4\\QUORLEX.EXE", "SAV", "C:\\BBS.V4\\QUORLEX.SAV"},
      // The name DOS would act on: a NUL ends it.
      {std::string("X\0.EXE", 6), "PAT", "X.PAT"},
      {std::string("\0.EXE", 5), "PAT", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceExtension(c.name, c.ext).view(), c.expected) << c.name;
  }
}

TEST(ReplaceExtensionTest, LongNameIsCutBeforeTheExtensionIsPlaced) {
  // The cut to 79 leaves 76 letters and ".EX". The dot at index 76 survives, so the new extension
  // replaces what is left of the old one.
  const std::string name = std::string(76, 'A') + ".EXE";  // 80 characters
  EXPECT_EQ(ReplaceExtension(name, "SAV").view(),
            std::string(76, 'A') + ".SAV");
}

TEST(FileNamePartTest, Cases) {
  struct Case {
    std::string path, expected;
  };
  // A path that ends in a separator has an empty name part. In "A:B\C" the later of the two
  // separators decides, which leaves "C".
  const Case cases[] = {
      {"C:\\BBS\\QUORLEX.EXE", "QUORLEX.EXE"},
      {"C:QUORLEX.EXE", "QUORLEX.EXE"},
      {"AUTONODE.DAT", "AUTONODE.DAT"},
      {"A:B\\C", "C"},
      {"C:\\BBS\\", ""},
      {"", ""},
      {std::string(70, 'F'), std::string(64, 'F')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNamePart(c.path).view(), c.expected) << c.path;
  }
}

TEST_F(DosHelpersTest, ProgramEnvironmentIsTheBlockOrEmpty) {
  // Ten characters and two NULs make the length of 12; the block is expected back with both NULs
  // in place.
  dos_.environment = std::string("QXNODEID=3\0\0", 12);
  EXPECT_EQ(ProgramEnvironment(), dos_.environment);
  // The text stays set, so an empty result can only come from the false answer.
  dos_.has_environment = false;
  EXPECT_EQ(ProgramEnvironment(), "");
}

TEST(EnvironmentValueTest, Cases) {
  struct Case {
    std::string env;
    std::string name;
    std::string expected;
  };
  using S = std::string;
  // The lengths count each NUL that belongs to the block: "A=1", NUL, "A=2" and two NULs make 9.
  // The rows without closing NULs check that the scan stops at the end of env.
  const Case cases[] = {
      {S("PATH=C:\\\0QXNODEID=5\0\0", 21), "qxnodeid", "5"},
      {S("A=1\0A=2\0\0", 9), "A", "1"},
      {S("QXNODEIDX=7\0QXNODEID=3\0\0", 24), "QXNODEID", "3"},
      {S("QXNODEID=4\0\0", 12), "NODEID", ""},
      {S("NODEID=4\0\0", 10), "NODE", ""},
      // Entry names are matched byte for byte, as stored.
      {S("qxnodeid=5\0\0", 12), "QXNODEID", ""},
      {S("\x9A=1\0\0", 5), "\x81", "1"},
      {S("A=B=C\0\0", 7), "A", "B=C"},
      {S("A=\0\0", 4), "A", ""},
      // A name holding "=" matches no entry's name.
      {S("A=B=C\0\0", 7), "A=B", ""},
      {S("=X\0\0", 4), "", ""},
      // Malformed entries are skipped.
      {S("GARBAGE\0A=1\0\0", 13), "A", "1"},
      {S("A\0\0", 3), "A", ""},
      // The block ends at its empty entry, or at its end without one.
      {S("A=1\0\0B=2\0\0", 10), "B", ""},
      {S("A=1\0B=2", 7), "B", "2"},
      {S("A=1", 3), "A", "1"},
      {S("A=", 2), "A", ""},
      {S("A", 1), "A", ""},
      {S(""), "A", ""},
  };
  // The vector holds no extra NUL after the data, unlike a std::string.
  for (const Case& c : cases) {
    // An exact-size copy, so a read past the block's end is caught by the
    // sanitizer build.
    const std::vector<char> block(c.env.begin(), c.env.end());
    EXPECT_EQ(
        EnvironmentValue(std::string_view(block.data(), block.size()), c.name)
            .view(),
        c.expected)
        << c.name;
  }
}

TEST(EnvironmentValueTest, ValueIsCutTo255) {
  // The two NULs are appended as characters, since in a literal they would be lost.
  const std::string env = "LONG=" + std::string(300, 'v') + '\0' + '\0';
  EXPECT_EQ(EnvironmentValue(env, "LONG").view(), std::string(255, 'v'));
}

}  // namespace
}  // namespace renvola

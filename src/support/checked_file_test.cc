#include <renvola/support/checked_file.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/status_fixture.h"

namespace renvola {
namespace {

using Strings = std::vector<std::string>;

// Counts the closes that reach DOS.
class CountingDos : public testing::FixedClockDos {
 public:
  // The count goes up before the call is forwarded, so a close that fails is counted too.
  dos::DosCode Close(dos::Handle h) override {
    ++closes;
    return FixedClockDos::Close(h);
  }
  int closes = 0;
};

class CheckedFileTest : public testing::ScratchDirTest {};

TEST_F(CheckedFileTest, OpenOfAMissingFileIsLoggedUnderItsUpperCaseName) {
  FileVar f;
  OpenMode = 2;
  OpenFile(f, 1, "data.dat");
  EXPECT_EQ(IoStatus, 2);
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(OpenMode, 2);
  // Comparing the whole list also proves that exactly one entry was written.
  EXPECT_EQ(LoggedCodes(), Strings{"2 - File Not Found"});
  EXPECT_EQ(LoggedDescriptions(), Strings{"(OpenFile) - DATA.DAT"});
}

TEST_F(CheckedFileTest, FailedCreateRestoresTheOpenMode) {
  WriteFile("LOCKED.DAT", "x");
  MakeReadOnly("LOCKED.DAT");
  FileVar f;
  OpenMode = 0;
  CreateFile(f, 1, "locked.dat");
  EXPECT_EQ(IoStatus, 5);
  EXPECT_EQ(OpenMode, 0);
  EXPECT_EQ(LoggedDescriptions(), Strings{"(CreateFile) - LOCKED.DAT"});
  // The refused create must not have emptied the file on its way to error 5.
  EXPECT_EQ(ReadFile("LOCKED.DAT"), "x");
}

// The limit applies to the name alone: 90 letters come back as 79 capitals, after a prefix that is
// not counted.
TEST_F(CheckedFileTest, LongNamesAreCutTo79) {
  const std::string name(90, 'n');
  FileVar f;
  OpenFile(f, 1, name);
  EXPECT_EQ(LoggedDescriptions(),
            Strings{"(OpenFile) - " + std::string(79, 'N')});
}

// With a folder, only the name after the last separator is cut: the folder
// part is a host path, and cutting into it would name another file. The
// operation and its description use the same cut name.
TEST_F(CheckedFileTest, OnlyTheNameInItsFolderIsCutTo79) {
  const std::string folder(100, 'f');
  std::filesystem::create_directory("sub");
  std::filesystem::create_directory(folder);
  FileVar f;
  CreateFile(f, 1, "sub/" + std::string(90, 'x'));
  ASSERT_TRUE(IoOK);
  CloseFile(f);
  EXPECT_TRUE(Exists("sub/" + std::string(79, 'X')));
  OpenFile(f, 1, "sub\\" + std::string(85, 'x'));  // the same file
  EXPECT_TRUE(IoOK);
  CloseFile(f);
  CreateFile(f, 1, folder + "/data.dat");
  EXPECT_TRUE(IoOK);
  CloseFile(f);
  EXPECT_TRUE(Exists(folder + "/DATA.DAT"));
  EXPECT_TRUE(LogLines().empty());

  const std::string y90(90, 'y'), y79(79, 'Y');
  OpenFile(f, 1, "sub/" + y90);
  OpenFile(f, 1, "sub\\" + y90);
  OpenFile(f, 1, folder + "/" + y90);
  OpenFile(f, 1, "a/" + folder + "/" + y90);  // no such folder
  EXPECT_EQ(LoggedDescriptions(),
            (Strings{"(OpenFile) - sub/" + y79, "(OpenFile) - sub\\" + y79,
                     "(OpenFile) - " + folder + "/" + y79,
                     "(OpenFile) - a/" + folder + "/" + y79}));
  EXPECT_EQ(LoggedCodes(),
            (Strings{"2 - File Not Found", "2 - File Not Found",
                     "2 - File Not Found", "3 - DOS Path Not Found"}));
}

TEST_F(CheckedFileTest, CreateEmptiesAndReopenClosesTheEarlierHandle) {
  WriteFile("DATA.DAT", "old contents");
  CountingDos counting;
  dos::DosServices* previous = dos::SetDos(&counting);
  FileVar f;
  CreateFile(f, 1, "DATA.DAT");
  ASSERT_TRUE(IoOK);
  OpenFile(f, 1, "DATA.DAT");  // still open: closed first
  EXPECT_TRUE(IoOK);
  // The only close so far is the one OpenFile made on the handle left by CreateFile; the CloseFile
  // below makes it two.
  EXPECT_EQ(counting.closes, 1);
  CloseFile(f);
  EXPECT_EQ(counting.closes, 2);
  dos::SetDos(previous);
  EXPECT_EQ(ReadFile("DATA.DAT"), "");
  EXPECT_TRUE(LogLines().empty());
}

// With records of 4 bytes the file holds two whole records and two spare bytes. The first read
// takes "abcdefgh"; the second finds only "ij", less than one record, and gives 100.
TEST_F(CheckedFileTest, ShortBlockReadKeepsTheBytesAndMovesOn) {
  WriteFile("DATA.DAT", "abcdefghij");
  FileVar f;
  OpenFile(f, 4, "DATA.DAT");
  char buffer[8] = {};
  BlockRead3(f, buffer, 2);
  EXPECT_TRUE(IoOK);
  BlockRead3(f, buffer, 2);
  EXPECT_EQ(IoStatus, 100);
  // These two places held "ab" after the first read, so "ij" shows that the partial data was
  // delivered despite the error.
  EXPECT_EQ(std::string(buffer, 2), "ij");
  EXPECT_EQ(rtl::FilePos(f) * 4, 8);  // only whole records count
  EXPECT_EQ(LoggedDescriptions(), Strings{"(BlockRead3) - DATA.DAT"});
  EXPECT_EQ(LoggedCodes(), Strings{"100 - Disk Read Error"});
  CloseFile(f);
}

// Positions and sizes count records of 3 bytes: Seek to 1 stands at byte 3, Truncate cuts there,
// and "abc" is left as one record.
TEST_F(CheckedFileTest, WriteSeekTruncateAndSizeInRecords) {
  FileVar f;
  CreateFile(f, 3, "DATA.DAT");
  BlockWrite3(f, "abcdefghi", 3);
  EXPECT_TRUE(IoOK);
  Seek(f, 1);
  EXPECT_TRUE(IoOK);
  Truncate(f);
  EXPECT_TRUE(IoOK);
  int32_t size = -1;
  FileSize(f, &size);
  EXPECT_EQ(size, 1);
  CloseFile(f);
  EXPECT_EQ(ReadFile("DATA.DAT"), "abc");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(CheckedFileTest, OperationsOnAClosedFileGive103) {
  FileVar f;
  rtl::Assign(f, "CLOSED.DAT");
  // Starts away from 0 so that the last check can tell that the failed FileSize stored a 0.
  int32_t size = 7;
  struct Step {
    const char* description;
    std::function<void()> run;
  } steps[] = {
      {"(Close) - CLOSED.DAT", [&] { Close(f, 0); }},
      {"(Seek) Record #12 - CLOSED.DAT", [&] { Seek(f, 12); }},
      {"(Truncate) - CLOSED.DAT", [&] { Truncate(f); }},
      {"(FileSize) - CLOSED.DAT", [&] { FileSize(f, &size); }},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(IoStatus, 103) << step.description;
    EXPECT_FALSE(IoOK);
    // The log grows through the loop, so only its newest entry belongs to this step. A step that
    // logged nothing would show the previous description here.
    EXPECT_EQ(LoggedDescriptions().back(), step.description);
    EXPECT_EQ(LoggedCodes().back(), "103 - File Not Open");
  }
  EXPECT_EQ(size, 0);
}

TEST_F(CheckedFileTest, CloseKindsOneAndOthers) {
  FileVar f;
  CreateFile(f, 1, "DATA.DAT");
  Close(f, 1);
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(f.state, rtl::FileState::kClosed);
  // The file is already closed, so a Close that treated 9 like kind 0 would report 103, as the
  // test above shows.
  Close(f, 9);  // nothing to do for unknown kinds
  EXPECT_TRUE(IoOK);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(CheckedFileTest, EraseIfExistsOfAMissingFileTouchesNothing) {
  // The pair is set to values that a successful call would replace, so any write to the status
  // shows.
  IoStatus = 7;
  IoOK = false;
  EXPECT_TRUE(EraseIfExists("NOPE.DAT"));
  EXPECT_EQ(IoStatus, 7);
  EXPECT_FALSE(IoOK);
  EXPECT_FALSE(Exists("ERROR.LOG"));

  WriteFile("GONE.DAT", "x");
  EXPECT_TRUE(EraseIfExists("gone.dat"));
  EXPECT_FALSE(Exists("GONE.DAT"));
}

TEST_F(CheckedFileTest, RenameNeverReplacesAnExistingTarget) {
  WriteFile("A.DAT", "a");
  WriteFile("B.DAT", "b");
  RenameFile2("a.dat", "B.DAT");
  EXPECT_EQ(IoStatus, 5);
  EXPECT_EQ(ReadFile("A.DAT"), "a");
  EXPECT_EQ(ReadFile("B.DAT"), "b");
  // The names appear as the caller spelled them, unlike the upper-case name that OpenFile logs.
  EXPECT_EQ(LoggedDescriptions(), Strings{"(RenameFile) - a.dat to B.DAT!"});

  RenameFile2("a.dat", "C.DAT");
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(ReadFile("C.DAT"), "a");
  EXPECT_FALSE(Exists("A.DAT"));
}

// B.DAT is read-only, so the erase fails and is logged. The rename still runs and fails because
// its target exists, which gives the second entry. With a writable C.DAT the erase clears the way
// and the same source is moved.
TEST_F(CheckedFileTest, RenameWithEraseTriesTheRenameAfterAFailedErase) {
  WriteFile("A.DAT", "a");
  WriteFile("B.DAT", "b");
  MakeReadOnly("B.DAT");
  RenameFile("A.DAT", "B.DAT", true);
  EXPECT_EQ(LoggedDescriptions(), (Strings{"(EraseFName) - B.DAT",
                                           "(RenameFile) - A.DAT to B.DAT!"}));
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(ReadFile("B.DAT"), "b");

  WriteFile("C.DAT", "c");
  RenameFile("A.DAT", "C.DAT", true);
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(ReadFile("C.DAT"), "a");
}

// A missing file is free, but a read-only file, a path through a missing directory and a directory
// itself all count as in use.
TEST_F(CheckedFileTest, FileInUseCases) {
  WriteFile("FREE.DAT", "x");
  WriteFile("RO.DAT", "x");
  MakeReadOnly("RO.DAT");
  std::filesystem::create_directory("SUB");
  struct Case {
    const char* name;
    bool in_use;
  } cases[] = {
      {"MISSING.DAT", false}, {"FREE.DAT", false}, {"RO.DAT", true},
      {"NODIR\\X.DAT", true}, {"SUB", true},
  };
  IoStatus = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(FileInUse(c.name), c.in_use) << c.name;
  }
  EXPECT_EQ(IoStatus, 0);
  EXPECT_FALSE(Exists("ERROR.LOG"));

  // Another holder of the file, even a deny-none one, makes it in use.
  dos::Handle h;
  ASSERT_EQ(dos::Dos().Open("FREE.DAT", 0x40, &h), 0);
  // FREE.DAT was reported free in the loop above, so the open handle alone changes the answer, and
  // closing it changes it back.
  EXPECT_TRUE(FileInUse("FREE.DAT"));
  ASSERT_EQ(dos::Dos().Close(h), 0);
  EXPECT_FALSE(FileInUse("FREE.DAT"));
}

TEST_F(CheckedFileTest, FileTimesReadAndWritten) {
  dos::FindData found;
  EXPECT_NE(ReadFileTime("MISSING.DAT", &found), 0);
  EXPECT_FALSE(Exists("ERROR.LOG"));

  // Unlike the read, this failure is logged, and under the name OpenFile, because the file has to
  // be opened before its time can be set.
  EXPECT_EQ(WriteFileTime("MISSING.DAT", 0), 2);
  EXPECT_EQ(LoggedDescriptions(), Strings{"(OpenFile) - MISSING.DAT"});

  WriteFile("DATA.DAT", "x");
  const uint32_t stamp = dos::PackDateTime({1994, 6, 15, 0, 10, 20, 30, 0});
  EXPECT_EQ(WriteFileTime("DATA.DAT", stamp), 0);
  ASSERT_EQ(ReadFileTime("data.dat", &found), 0);
  EXPECT_EQ(found.time, stamp);
  EXPECT_EQ(found.size, 1u);
}

}  // namespace
}  // namespace renvola

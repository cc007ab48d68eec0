/*
 * Tests the untyped and text file variables against real files in a scratch directory. A
 * ScriptedDos object counts the calls that reach the DOS seam, records their arguments and can
 * inject an open error, while FaultHost limits the room left for writes. The primitives return no
 * error themselves: a failure stays pending, makes later primitives do nothing and is cleared by
 * IOResult. The tests therefore take the error after each step they check, and a forgotten one
 * would make the following calls silent no-ops.
 */
#include <renvola/platform/rtl/file_var.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/dos_files.h"
#include "tests/support/fault_host.h"

namespace renvola::rtl {
namespace {

using testing::GetFile;
using testing::PutFile;
using testing::ScratchDir;
using testing::ScriptedDos;

// The pending error and OpenMode are globals that outlive a test, so both are reset before and
// after each one. A leftover error would turn the next test's calls into no-ops.
class FileVarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    (void)IOResult();
    OpenMode = 2;
  }
  void TearDown() override {
    (void)IOResult();
    OpenMode = 2;
  }
  // gtest builds a new fixture object for each test, so no files carry over from one test to the
  // next.
  ScratchDir dir_;
};

// Seam-level position of an open variable, to see past whole records.
uint32_t BytePosition(const FileVar& f) {
  uint32_t at = 0;
  // A move of 0 from the current position changes nothing and only reports the offset. FilePos
  // would not do here: it divides by the record size, so byte 10 with records of 4 comes back as
  // 2. Calling the seam directly also leaves the pending error alone.
  EXPECT_EQ(dos::Dos().Seek(f.handle, 0, dos::SeekOrigin::kCurrent, &at), 0);
  return at;
}

TEST_F(FileVarTest, OperationsOnAClosedVariableGive103) {
  struct Case {
    const char* what;
    void (*run)(FileVar&);
  } cases[] = {
      {"Close", [](FileVar& f) { Close(f); }},
      {"Seek", [](FileVar& f) { Seek(f, 1); }},
      {"Truncate", [](FileVar& f) { Truncate(f); }},
      {"FileSize", [](FileVar& f) { EXPECT_EQ(FileSize(f), 0); }},
      {"FilePos", [](FileVar& f) { EXPECT_EQ(FilePos(f), 0); }},
      {"BlockRead",
       [](FileVar& f) {
         char b[4];
         // Starts nonzero to show that BlockRead clears the count before it checks whether the
         // variable is open.
         uint16_t got = 9;
         BlockRead(f, b, 1, &got);
         EXPECT_EQ(got, 0);
       }},
      {"BlockWrite", [](FileVar& f) { BlockWrite(f, "abcd", 1, nullptr); }},
      {"GetFTime",
       [](FileVar& f) {
         uint32_t t = 1;
         GetFTime(f, &t);
       }},
      {"SetFTime", [](FileVar& f) { SetFTime(f, 0); }},
      {"Commit", [](FileVar& f) { Commit(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileVar f;
    Assign(f, "DATA.DAT");
    ScriptedDos counting;
    c.run(f);
    EXPECT_EQ(IOResult(), kFileNotOpen);
    EXPECT_EQ(IOResult(), 0);  // taken
    // The refusal must come from the state check alone, before any call reaches the seam. Closes
    // are added separately.
    EXPECT_EQ(counting.FileCalls() + counting.closes, 0);
  }
}

TEST_F(FileVarTest, NeverAssignedGives102) {
  FileVar f;
  Reset(f, 1);
  // Taking the error after each call matters: while one is pending, the next primitive returns
  // before it looks at the name, and the old error would be mistaken for a new one.
  EXPECT_EQ(IOResult(), kFileNotAssigned);
  Rewrite(f, 1);
  EXPECT_EQ(IOResult(), kFileNotAssigned);
  Erase(f);
  EXPECT_EQ(IOResult(), kFileNotAssigned);
  Rename(f, "NEW.DAT");
  EXPECT_EQ(IOResult(), kFileNotAssigned);
  TextVar t;
  Rewrite(t);
  EXPECT_EQ(IOResult(), kFileNotAssigned);
  Append(t);
  EXPECT_EQ(IOResult(), kFileNotAssigned);
}

TEST_F(FileVarTest, PendingErrorMakesEveryPrimitiveANoOp) {
  FileVar f;
  Assign(f, "MISSING.DAT");
  // Fails on purpose and leaves its error pending for the block below.
  Reset(f, 1);
  ASSERT_EQ(PendingIoError(), dos::kFileNotFound);
  {
    ScriptedDos counting;
    Assign(f, "NEW.DAT");  // not an I/O operation: still works
    Rewrite(f, 1);
    Close(f);  // would be 103
    TextVar t;
    Assign(t, "LOG.TXT");
    Rewrite(t);
    WriteLn(t, "x");
    EXPECT_EQ(counting.creates + counting.opens + counting.FileCalls(), 0);
  }
  EXPECT_EQ(GetFile("NEW.DAT"), "<missing>");
  // Close on the closed variable did not replace the error, because the pending check comes before
  // the state check.
  EXPECT_EQ(IOResult(), dos::kFileNotFound);  // the first failure
  EXPECT_EQ(PendingIoError(), 0);
  // A zero code is ignored, so SetIoError can raise an error but cannot clear one; only IOResult
  // does that.
  SetIoError(dos::kOk);
  EXPECT_EQ(PendingIoError(), 0);
  SetIoError(kDiskWriteError);
  EXPECT_EQ(IOResult(), kDiskWriteError);
}

TEST_F(FileVarTest, ResetUsesOpenModeAndClosesAnOpenVariableFirst) {
  ASSERT_TRUE(PutFile("DATA.DAT", "0123456789"));
  FileVar f;
  Assign(f, "data.dat");
  ScriptedDos seam;
  OpenMode = dos::kAccessRead | dos::kShareDenyNone;
  Reset(f, 2);
  ASSERT_EQ(IOResult(), 0);
  EXPECT_EQ(seam.last_mode, 0x40);
  EXPECT_EQ(f.state, FileState::kInOut);
  // 10 bytes in records of 2 give 5.
  EXPECT_EQ(FileSize(f), 5);
  // The read-only handle refuses a write (the host, not the runtime, says
  // so; the mode byte is what reached it).
  BlockWrite(f, "ab", 1, nullptr);
  EXPECT_EQ(IOResult(), dos::kAccessDenied);

  OpenMode = 2;
  // f is still open from the first Reset. The old handle is closed before the new open, which
  // gives two opens and one close below.
  Reset(f, 2);
  ASSERT_EQ(IOResult(), 0);
  EXPECT_EQ(seam.opens, 2);
  EXPECT_EQ(seam.closes, 1);
  EXPECT_EQ(seam.last_mode, 2);
  Close(f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(f.state, FileState::kClosed);
}

TEST_F(FileVarTest, RewriteCreatesWithNormalAttributesAndEmpties) {
  ASSERT_TRUE(PutFile("DATA.DAT", "old contents"));
  FileVar f;
  Assign(f, "DATA.DAT");
  ScriptedDos seam;
  Rewrite(f, 4);
  ASSERT_EQ(IOResult(), 0);
  EXPECT_EQ(seam.last_attr, 0);
  EXPECT_EQ(FileSize(f), 0);
  BlockWrite(f, "abcdefgh", 2, nullptr);
  // Two records of 4 bytes put the position at byte 8, which is record 2. Seek to record 1 then
  // goes to byte 4, and Truncate cuts there, leaving "abcd".
  EXPECT_EQ(FilePos(f), 2);
  Seek(f, 1);
  Truncate(f);
  Close(f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(GetFile("DATA.DAT"), "abcd");
}

TEST_F(FileVarTest, ShortBlockReadKeepsTheBytesAndMovesPastThem) {
  ASSERT_TRUE(PutFile("DATA.DAT", "0123456789"));
  // Runs the same short read without and with a result variable: only the form without one treats
  // missing records as an error.
  for (bool with_result : {false, true}) {
    SCOPED_TRACE(with_result);
    FileVar f;
    Assign(f, "DATA.DAT");
    Reset(f, 4);
    char buffer[12];
    std::memset(buffer, '.', sizeof buffer);
    uint16_t got = 99;
    // Asks for 3 records of 4, 12 bytes, from a file of 10. The 2 whole records are counted as 10
    // / 4 = 2, yet the 2 odd bytes still land in the buffer and the position moves past them to
    // 10.
    BlockRead(f, buffer, 3, with_result ? &got : nullptr);
    EXPECT_EQ(std::string(buffer, 12), "0123456789..");
    EXPECT_EQ(BytePosition(f), 10u);
    if (with_result) {
      EXPECT_EQ(got, 2);
      EXPECT_EQ(IOResult(), 0);
    } else {
      EXPECT_EQ(IOResult(), kDiskReadError);
    }
    Close(f);
    EXPECT_EQ(IOResult(), 0);
  }
}

TEST_F(FileVarTest, ShortBlockWriteIs101WithoutAResult) {
  for (bool with_result : {false, true}) {
    SCOPED_TRACE(with_result);
    FileVar f;
    Assign(f, "DATA.DAT");
    Rewrite(f, 4);
    ScriptedDos disk;
    renvola::testing::FaultHost full;
    // Room for 6 bytes holds one whole record of 4 and half of the next, so the count is 6 / 4 = 1
    // of the 3 requested.
    full.SetRoom(6);
    uint16_t written = 99;
    BlockWrite(f, "abcdefghijkl", 3, with_result ? &written : nullptr);
    if (with_result) {
      EXPECT_EQ(written, 1);
      EXPECT_EQ(IOResult(), 0);
    } else {
      EXPECT_EQ(IOResult(), kDiskWriteError);
    }
    Close(f);
    EXPECT_EQ(IOResult(), 0);
  }
}

TEST_F(FileVarTest, SeekOutsideWhatTheSeamTakesGives1) {
  ASSERT_TRUE(PutFile("DATA.DAT", "0123456789"));
  FileVar f;
  Assign(f, "DATA.DAT");
  // With records of 8000h bytes, record -1 is a negative offset and record 10000h is 2^16 * 2^15 =
  // 2^31, one past the largest int32_t. Both are refused before the seam is called, so the
  // position stays at 0.
  Reset(f, 0x8000);
  Seek(f, -1);
  EXPECT_EQ(IOResult(), dos::kInvalidFunction);
  Seek(f, 0x10000);  // 2^31 bytes
  EXPECT_EQ(IOResult(), dos::kInvalidFunction);
  EXPECT_EQ(BytePosition(f), 0u);
  // Reset closes the open variable before it rejects the record size of 0, so f needs no Close
  // afterwards.
  Reset(f, 0);
  EXPECT_EQ(IOResult(), dos::kInvalidFunction);
}

TEST_F(FileVarTest, EraseAndRenameUseTheAssignedName) {
  ASSERT_TRUE(PutFile("A.DAT", "a"));
  ASSERT_TRUE(PutFile("B.DAT", "b"));
  FileVar f;
  Assign(f, "A.DAT");
  // The stored name changes only after a successful rename, so f still means A.DAT for the next
  // attempt.
  Rename(f, "B.DAT");  // never replaces
  EXPECT_EQ(IOResult(), dos::kAccessDenied);
  // The length of 10 takes in the NUL and "junk"; the name must end at the NUL.
  Rename(f, std::string("C.DAT\0junk", 10));
  EXPECT_EQ(IOResult(), 0);
  EXPECT_STREQ(f.name, "C.DAT");
  EXPECT_EQ(GetFile("C.DAT"), "a");
  Erase(f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(GetFile("C.DAT"), "<missing>");
  // Erase does not clear the name, so the second call reaches the file system and finds nothing.
  Erase(f);
  EXPECT_EQ(IOResult(), dos::kFileNotFound);
}

TEST_F(FileVarTest, FileTimeRoundTrips) {
  FileVar f;
  Assign(f, "DATA.DAT");
  Rewrite(f, 1);
  dos::DateTime when;
  when.year = 1994;
  when.month = 7;
  when.day = 14;
  when.hour = 13;
  when.minute = 45;
  when.second = 30;
  // Both sides are compared in packed form. DOS keeps seconds in steps of two, and the even value
  // 30 fits without rounding.
  const uint32_t packed = dos::PackDateTime(when);
  SetFTime(f, packed);
  Commit(f);
  uint32_t got = 0;
  GetFTime(f, &got);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(got, packed);
  Close(f);
  EXPECT_EQ(IOResult(), 0);
}

// Codes 19 to 31 move up by 131, so 19 becomes 150 and 31 becomes 162. Their neighbours 18 and 32
// pass unchanged.
TEST_F(FileVarTest, DeviceErrorsBecome150AndUp) {
  struct Case {
    uint16_t dos, runtime;
  } cases[] = {{0, 0},    {2, 2},    {18, 18}, {19, 150},
               {21, 152}, {31, 162}, {32, 32}, {100, 100}};
  for (const Case& c : cases)
    EXPECT_EQ(RuntimeCode(static_cast<dos::DosCode>(c.dos)), c.runtime);

  FileVar f;
  Assign(f, "DATA.DAT");
  ScriptedDos seam;
  seam.open_error = dos::kDriveNotReady;
  Reset(f, 1);
  // The injected open error is stored already translated: 21 + 131 = 152. Reset returns before it
  // touches the state, so f stays closed.
  EXPECT_EQ(IOResult(), 152);
  EXPECT_EQ(f.state, FileState::kClosed);
}

TEST_F(FileVarTest, TextWritesAreBufferedAndWrittenOnClose) {
  TextVar t;
  Assign(t, "LOG.TXT");
  Rewrite(t);
  ScriptedDos seam;
  WriteLn(t, "first");
  Write(t, "second");
  // The 13 bytes so far, "first" with its line end and "second", are still in the buffer.
  EXPECT_EQ(seam.writes, 0);
  WriteLn(t, std::string(200, 'x'));  // past the buffer: written out
  EXPECT_EQ(seam.writes, 1);
  Close(t);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(GetFile("LOG.TXT"),
            "first\r\nsecond" + std::string(200, 'x') + "\r\n");
  WriteLn(t, "late");
  EXPECT_EQ(IOResult(), kFileNotOpen);
}

TEST_F(FileVarTest, FailedTextWriteSkipsTheRestAndCloseStillReleases) {
  TextVar t;
  Assign(t, "LOG.TXT");
  Rewrite(t);
  ScriptedDos disk;
  renvola::testing::FaultHost full;
  full.SetRoom(10);
  // The line outgrows the buffer, so it is written out while the variable is still open, and only
  // 10 bytes fit.
  WriteLn(t, std::string(150, 'a'));
  EXPECT_EQ(PendingIoError(), kDiskWriteError);
  const int writes = disk.writes;
  WriteLn(t, std::string(150, 'b'));
  Close(t);  // skipped while the error is pending
  EXPECT_EQ(disk.writes, writes);
  EXPECT_EQ(disk.closes, 0);
  EXPECT_EQ(IOResult(), kDiskWriteError);
  // With the error taken, Close works and releases the handle. It reports no new error, and the
  // text that did not fit is lost: the file keeps its 10 bytes.
  Close(t);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(disk.closes, 1);
  EXPECT_EQ(GetFile("LOG.TXT"), std::string(10, 'a'));
}

// Each case appends one line and compares the whole file. In the two boundary cases the file has
// 129 bytes, so the last 128 start at offset 1: a mark there is found and cuts the file, while a
// mark at offset 0 is kept as data.
TEST_F(FileVarTest, AppendContinuesAtTheFirstMarkInTheLast128Bytes) {
  const std::string filler(200, '-');
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"empty", "", "NEW\r\n"},
      {"no mark", "old\r\n", "old\r\nNEW\r\n"},
      {"mark at end", "old\r\n\x1A", "old\r\nNEW\r\n"},
      {"first of two marks",
       "ab\x1A"
       "cd\x1A",
       "abNEW\r\n"},
      {"mark too far back", "\x1A" + filler, "\x1A" + filler + "NEW\r\n"},
      {"mark just inside", "x\x1A" + std::string(127, '-'), "xNEW\r\n"},
      {"mark just outside", "\x1A" + std::string(128, '-'),
       "\x1A" + std::string(128, '-') + "NEW\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(PutFile("LOG.TXT", c.before));
    TextVar t;
    Assign(t, "LOG.TXT");
    Append(t);
    WriteLn(t, "NEW");
    Close(t);
    EXPECT_EQ(IOResult(), 0);
    EXPECT_EQ(GetFile("LOG.TXT"), c.after);
  }
}

TEST_F(FileVarTest, AppendOpensReadWriteCompatibilityAndFailsCleanly) {
  TextVar t;
  Assign(t, "MISSING.TXT");
  Append(t);
  // Taking the error here also clears it, so the Append below starts with none pending.
  EXPECT_EQ(IOResult(), dos::kFileNotFound);
  EXPECT_EQ(t.state, FileState::kClosed);

  ASSERT_TRUE(PutFile("LOG.TXT", "x"));
  Assign(t, "LOG.TXT");
  ScriptedDos seam;
  Append(t);
  EXPECT_EQ(seam.last_mode, dos::kAccessReadWrite | dos::kShareCompat);
  Close(t);
  EXPECT_EQ(IOResult(), 0);
}

}  // namespace
}  // namespace renvola::rtl

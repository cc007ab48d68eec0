#include <renvola/support/error_text.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "platform/dos/error_map.h"
#include "platform/host/posix_shared.h"
#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/toolkit/text_helpers.h>

namespace renvola {
namespace {

// A host error on its way to the log: the DOS services translate it
// (error_map.cc), the runtime raises device codes into its own band, and
// the log shows that code's text.
TEST(ErrorDescriptionTest, HostErrorsAreLoggedWithTheirTexts) {
  using dos::HostOp;
  struct Case {
    int err;
    HostOp op;
    const char* logged;
  } cases[] = {
      {EIO, HostOp::kRead, "161 - Device Read Fault"},
      {EIO, HostOp::kWrite, "160 - Device Write Fault"},
      {EROFS, HostOp::kCreate, "150 - Disk Is Write Protected"},
      {EROFS, HostOp::kName, "150 - Disk Is Write Protected"},
      {ENOSPC, HostOp::kWrite, "101 - Disk Write Error"},
      {EFBIG, HostOp::kWrite, "101 - Disk Write Error"},
      {EDQUOT, HostOp::kCreateNew, "101 - Disk Write Error"},
      {EACCES, HostOp::kOpen, "5 - File Access Denied"},
      {EPERM, HostOp::kName, "5 - File Access Denied"},
      {ENOENT, HostOp::kOpen, "2 - File Not Found"},
      {ENOENT, HostOp::kName, "2 - File Not Found"},
      {ENOENT, HostOp::kCreateNew, "3 - DOS Path Not Found"},
      {ENOTDIR, HostOp::kOpen, "3 - DOS Path Not Found"},
      {EMFILE, HostOp::kOpen, "4 - Too Many Open Files"},
      {ENFILE, HostOp::kCreateNew, "4 - Too Many Open Files"},
      {ENXIO, HostOp::kOpen, "152 - Drive Not Ready"},
      {ESTALE, HostOp::kRead, "161 - Device Read Fault"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorDescription(rtl::RuntimeCode(dos::DosErrorFromHost(
                                   host::ErrorOf(c.err), c.op)))
                  .view(),
              c.logged)
        << "errno " << c.err << " op " << static_cast<int>(c.op);
  }
}

TEST(ErrorDescriptionTest, DescribesCodesOfBothTablesAndTheRaisedBand) {
  struct Case {
    uint16_t code;
    const char* expected;
  };
  // Takes both ends of the raised band, 9500 and 9899, the first code above it, gaps inside each
  // table such as 7 and 9907, and 65535, the largest value the parameter can hold.
  const Case cases[] = {
      {2, "2 - File Not Found"},
      {152, "152 - Drive Not Ready"},
      {155, "155 - Bad Drive Request Structure Length"},
      {220, "220 - Insufficient Environment Space"},
      {0, "0 - Unlisted Error"},
      {7, "7 - Unlisted Error"},
      {8000, "8000 - Unlisted Error"},
      // Raised DOS and runtime codes show lowered.
      {9503, "3 - DOS Path Not Found"},
      {9700, "200 - Division By Zero"},
      {9500, "0 - Unlisted Error"},
      {9899, "399 - Unlisted Error"},
      {9900,
       "9900 - Invalid path name (general) (or 'drive not ready' in Windows "
       "& protected mode)"},
      {9907, "9907 - Unlisted Error"},
      {10340,
       "10340 - Fileblock unlock attempt failed (BTUnlockFileBlock, "
       "BTUnlockAllOpenFileBlocks)"},
      {10465,
       "10465 - Both DAT and SAV files exist (Reorg(V)FileBlock, "
       "Rebuild(V)FileBlock)"},
      {65535, "65535 - Unlisted Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorDescription(c.code).view(), c.expected) << c.code;
  }
}

// Equal texts must stay two rows, because the number in front is what tells the errors apart.
TEST(ErrorDescriptionTest, TwoIsamCodesShareOneText) {
  EXPECT_EQ(ErrorDescription(10100).view(),
            "10100 - Insufficient memory (BTOpenFileBlock)");
  EXPECT_EQ(ErrorDescription(10356).view(),
            "10356 - Insufficient memory (BTOpenFileBlock)");
}

TEST(ErrorDescriptionTest, EveryDosRowIsReachableDirectAndRaised) {
  for (const ErrorRow& row : DosErrorTable()) {
    const std::string expected =
        NumberText(row.code) + std::string(" - ") + std::string(row.text);
    EXPECT_EQ(DosErrorText(row.code).view(), expected);
    EXPECT_EQ(ErrorDescription(row.code).view(), expected);
    // The highest DOS row, 220, becomes 9720 here, so the raised codes of the table all stay
    // inside the band that ends at 9899.
    EXPECT_EQ(ErrorDescription(row.code + 9500).view(), expected);
  }
  for (const ErrorRow& row : IsamErrorTable()) {
    const std::string expected =
        NumberText(row.code) + std::string(" - ") + std::string(row.text);
    EXPECT_EQ(IsamErrorText(row.code).view(), expected);
    // There is no raised form to try for these rows, as they start at 9900, above the band.
    EXPECT_EQ(ErrorDescription(row.code).view(), expected);
  }
}

TEST(ErrorDescriptionTest, TablesLookUpByExactCodeOnly) {
  // A raised code is not lowered by the table lookups themselves.
  EXPECT_EQ(DosErrorText(9502).view(), "9502 - Unlisted Error");
  // 2 has a row in the DOS table, so this shows that the ISAM lookup does not fall back to it.
  EXPECT_EQ(IsamErrorText(2).view(), "2 - Unlisted Error");
  EXPECT_EQ(IsamErrorText(8000).view(), "8000 - Unlisted Error");
}

// Hashes the rows in table order, so swapped rows change the result as well as edited ones. The
// "=" and the newline mark where code and text end.
uint64_t Digest(ErrorTable table) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (const ErrorRow& row : table) {
    const std::string line =
        std::to_string(row.code) + "=" + std::string(row.text) + "\n";
    // Unsigned, so that a byte above 127 is not sign-extended and changes only the low eight bits
    // in the XOR.
    for (unsigned char c : line) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

TEST(ErrorDescriptionTest, TablesHoldThePublishedRowsExactly) {
  // The counts make a lost or added row visible as such, where a digest shows only that something
  // differs. An intended change to a table needs a new digest, and a new count if rows were added
  // or removed.
  EXPECT_EQ(DosErrorTable().size(), 46u);
  EXPECT_EQ(IsamErrorTable().size(), 89u);
  // Digests of "code=text\n" over every row of the published code lists, so
  // a changed letter, blank or row anywhere shows here.
  EXPECT_EQ(Digest(DosErrorTable()), 0x366a9556df892db4ull);
  EXPECT_EQ(Digest(IsamErrorTable()), 0xb064aea62448e740ull);
  for (const ErrorRow& row : IsamErrorTable()) {
    // Each ISAM text names its routine, or "general", in parentheses.
    EXPECT_EQ(row.text.back(), ')') << row.code;
  }
}

}  // namespace
}  // namespace renvola

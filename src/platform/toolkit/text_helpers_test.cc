#include <renvola/platform/toolkit/text_helpers.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "platform/dos/dos.h"

namespace renvola {
namespace {

TEST(NumberTextTest, DecimalWithoutPadding) {
  EXPECT_EQ(NumberText(0).view(), "0");
  EXPECT_EQ(NumberText(250).view(), "250");
  EXPECT_EQ(NumberText(-7).view(), "-7");
  EXPECT_EQ(NumberText(INT32_MAX).view(), "2147483647");
  // The lowest value has no positive counterpart in 32 bits, so a conversion that negates first
  // would fail here.
  EXPECT_EQ(NumberText(INT32_MIN).view(), "-2147483648");
}

TEST(RepeatCharTest, GivesNCopies) {
  EXPECT_EQ(RepeatChar('-', 78).view(), std::string(78, '-'));
  EXPECT_EQ(RepeatChar('x', 0).view(), "");
  // 255 is the largest count a uint8_t can carry and also fills a Text255.
  EXPECT_EQ(RepeatChar('\xDB', 255).view(), std::string(255, '\xDB'));
}

TEST(PadRightTest, PadsWithBlanksAndNeverCuts) {
  EXPECT_EQ(PadRight("AB", 5).view(), "AB   ");
  EXPECT_EQ(PadRight("", 3).view(), "   ");
  EXPECT_EQ(PadRight("QUORLEX.EXE", 12).view(), "QUORLEX.EXE ");
  // The text has 13 characters, one more than the width, and comes back whole.
  EXPECT_EQ(PadRight("AUTONODE.DATX", 12).view(), "AUTONODE.DATX");
}

TEST(UpperCaseTest, MapsByteExactly) {
  struct Case {
    uint8_t in, out;
  };
  const Case cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'`', '`'},   {'{', '{'},
      {'0', '0'},   {0x00, 0x00}, {0x7F, 0x7F}, {0x80, 0x80}, {0x81, 0x9A},
      {0x82, 'E'},  {0x8A, 'E'},  {0x83, 'A'},  {0xA0, 'A'},  {0x84, 0x8E},
      {0x86, 0x8F}, {0x87, 0x80}, {0x8D, 'I'},  {0xA1, 'I'},  {0x91, 0x92},
      {0x95, 'O'},  {0x94, 0x99}, {0xA3, 'U'},  {0x98, 'Y'},  {0xA4, 0xA5},
      {0x8E, 0x8E}, {0x9A, 0x9A}, {0xA5, 0xA5}, {0xA6, 0xA6}, {0xE1, 0xE1},
      {0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperCaseChar(c.in), c.out) << std::hex << int{c.in};
  }
  // Runs over all 256 codes to check properties the table above only samples.
  for (int c = 0; c < 256; ++c) {
    const uint8_t upper = UpperCaseChar(static_cast<uint8_t>(c));
    // An upper-case form is its own upper-case form, and nothing past A5h
    // changes.
    EXPECT_EQ(UpperCaseChar(upper), upper) << std::hex << c;
    if (c > 0xA5) {
      EXPECT_EQ(upper, c) << std::hex << c;
    }
  }
}

TEST(UpperCaseTest, TextKeepsLengthAndEmbeddedNul) {
  // The explicit length of 6 keeps the NUL and the two characters after it.
  const std::string in("abc\0\x81x", 6);
  EXPECT_EQ(UpperCaseText(in).view(), std::string("ABC\0\x9AX", 6));
  EXPECT_EQ(UpperCaseText(std::string(300, 'q')).view(), std::string(255, 'Q'));
}

// A country information stand-in.
class CountryDos : public dos::DosWrapper {
 public:
  CountryDos() : dos::DosWrapper(dos::HostDos()) {}
  uint16_t Version() override { return version; }
  bool MapCase(uint8_t c, uint8_t* upper) override {
    ++calls;
    // Codes from fail_from up get no answer. The default, 100h, lies above every uint8_t, so
    // nothing fails.
    if (c >= fail_from) return false;
    *upper = c == 0xE1 ? 0xE2 : c;  // a country that maps only E1h
    return true;
  }
  // The major version is in the low byte, the part InitCaseTable compares with 3; the high byte,
  // 1Eh, is the minor 30.
  uint16_t version = 0x1E03;  // 3.30
  int fail_from = 0x100;
  int calls = 0;
};

class CaseTableTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = dos::SetDos(&country_); }
  void TearDown() override {
    dos::SetDos(previous_);
    // Needed because the table outlives the fixture; a country map left in it would change the
    // results of later tests.
    ResetCaseTable();
  }
  CountryDos country_;

 private:
  dos::DosServices* previous_ = nullptr;
};

TEST_F(CaseTableTest, RefillTakesTheCountryMapForHighCodes) {
  InitCaseTable();
  // One call for each code from 80h to FFh; codes below that are never asked about.
  EXPECT_EQ(country_.calls, 0x80);
  EXPECT_EQ(UpperCaseChar(0xE1), 0xE2);
  // The country's map replaces the built-in one, also where it says "kept".
  EXPECT_EQ(UpperCaseChar(0x81), 0x81);
  // The lower half still comes from the built-in map.
  EXPECT_EQ(UpperCaseChar('a'), 'A');
  ResetCaseTable();
  EXPECT_EQ(UpperCaseChar(0x81), 0x9A);
  EXPECT_EQ(UpperCaseChar(0xE1), 0xE1);
}

TEST_F(CaseTableTest, NoRoutineOrOldDosKeepsTheBuiltInTable) {
  struct Case {
    uint16_t version;
    int fail_from;
  };
  // With F0h the routine answers 112 codes before it fails, and none of those answers may show in
  // the table.
  const Case cases[] = {
      {0x1E03, 0x80},   // country without a routine
      {0x1E03, 0xF0},   // routine giving out part way
      {0x0002, 0x100},  // DOS 2 has no case-map routine to ask
  };
  for (const Case& c : cases) {
    country_.version = c.version;
    country_.fail_from = c.fail_from;
    // The table is not reset between cases, as each call is expected to leave it alone.
    InitCaseTable();
    EXPECT_EQ(UpperCaseChar(0x81), 0x9A);
    EXPECT_EQ(UpperCaseChar(0xE1), 0xE1);
  }
}

TEST(HostCaseTableTest, HostCountryMapIsTheBuiltInTable) {
  // Starts from the built-in map whatever ran before, so before holds exactly that map.
  ResetCaseTable();
  uint8_t before[256];
  for (int c = 0; c < 256; ++c) before[c] = UpperCaseChar(c);
  InitCaseTable();
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(UpperCaseChar(c), before[c]) << std::hex << c;
  }
  ResetCaseTable();
}

struct WordCase {
  const char* in;
  bool ok;
  uint16_t w;  // the value, or the failure position
};

// googletest finds this by its name and uses it to print the parameter, so the input text shows
// instead of raw bytes.
void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class TextToWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(TextToWordTest, ReadsOrPointsAtTheOffendingCharacter) {
  const WordCase& c = GetParam();
  // No case expects BEEFh, so a call that leaves w unset is noticed.
  uint16_t w = 0xBEEF;
  EXPECT_EQ(TextToWord(c.in, &w), c.ok);
  EXPECT_EQ(w, c.w);
}

// Values keep their low 16 bits: 65537 gives 1 and $12345 gives 2345h. Failing cases give a
// 1-based position in the rewritten text, so "12xh", read as "$12x", fails at 4. In " 0x10" the
// leading blank prevents the rewrite, and the x at position 3 is the offender.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToWordTest,
    ::testing::Values(
        WordCase{"0", true, 0}, WordCase{"123", true, 123},
        WordCase{"  42", true, 42}, WordCase{"42   ", true, 42},
        WordCase{"+7", true, 7}, WordCase{"-1", true, 65535},
        WordCase{"65537", true, 1}, WordCase{"2147483647", true, 0xFFFF},
        WordCase{"-2147483648", true, 0},
        // Hex by suffix, prefix or "$"; all 32 bits usable.
        WordCase{"FFh", true, 255}, WordCase{"1fH  ", true, 31},
        WordCase{"0x1F", true, 31}, WordCase{"0X1f", true, 31},
        WordCase{"$FFFF", true, 65535}, WordCase{"$FFFFFFFF", true, 65535},
        WordCase{"$12345", true, 0x2345}, WordCase{"-$10", true, 0xFFF0},
        // Nothing left to read: length + 1.
        WordCase{"", false, 1}, WordCase{"   ", false, 1},
        WordCase{"-", false, 2}, WordCase{"$", false, 2},
        WordCase{"+$", false, 3},
        // Too short to rewrite.
        WordCase{"h", false, 1}, WordCase{"0x", false, 2},
        // Positions count in the rewritten text.
        WordCase{"12xh", false, 4}, WordCase{"0x1G", false, 3},
        WordCase{"-12h", false, 2}, WordCase{" 0x10", false, 3},
        WordCase{"12a", false, 3}, WordCase{"1 2", false, 2},
        WordCase{"5.0", false, 2},
        // Overflow points at the digit that does not fit.
        WordCase{"2147483648", false, 10}, WordCase{"-2147483649", false, 11},
        WordCase{"99999999999", false, 10}, WordCase{"$100000000", false, 10},
        WordCase{"100000000h", false, 10}));

TEST(TextToWordTest, NulIsAnOffendingCharacter) {
  uint16_t w = 0;
  // The NUL is at index 2, so position 3 is reported. It is not taken as the end of the text.
  EXPECT_FALSE(TextToWord(std::string("12\0", 3), &w));
  EXPECT_EQ(w, 3);
}

// The folder part ends after the last separator, or after a drive without
// one (that drive's current folder); the rest is the name in the folder.
TEST(FolderPartLengthTest, EndsAfterTheLastSeparatorOrADrive) {
  const struct {
    const char* name;
    std::size_t folder;
  } cases[] = {
      {"QUORLEX.EXE", 0},
      {"C:QUORLEX.EXE", 2},
      {"c:", 2},
      {"C:\\BBS\\QUORLEX.EXE", 7},
      {"/srv/bbs/", 9},
      {"1:X", 0},
      {"BBS\\NODES\\N1", 10},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderPartLength(c.name), c.folder) << c.name;
  }
  const FileNameText drive("C:QUORLEX.EXE");
  EXPECT_EQ(drive.folder(), "C:");
  EXPECT_EQ(drive.name(), "QUORLEX.EXE");
}

}  // namespace
}  // namespace renvola

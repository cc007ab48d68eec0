/*
 * Turns an error code into the log's "<code> - <text>" form, using two constant tables sorted by
 * code. ErrorDescription lowers a raised code, picks the table by range and passes the code to
 * DosErrorText or IsamErrorText; both find the text with Lookup and join it to the number with
 * Described. A code without a row still yields a line with a fallback text, so callers have no
 * failure to handle. The search depends on the sort order of the tables, which is checked at
 * compile time, and no state is kept between calls.
 */
#include <renvola/support/error_text.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <renvola/platform/toolkit/text_helpers.h>

namespace renvola {
namespace {

// Stands in for the text of a code that has no row. The number is still shown, so code 7 gives "7
// - Unlisted Error" and remains traceable in the log.
constexpr std::string_view kUnlisted = "Unlisted Error";

// Codes 9500 to 9899 carry a DOS or runtime code raised by 9500.
constexpr uint16_t kRaisedFirst = 9500;
// Inclusive end of the band: 9899 is lowered to 399, while 9900 is the first ISAM row and must
// keep its value. A higher bound would swallow ISAM codes; 9903, for example, would turn into 403
// and lose its text.
constexpr uint16_t kRaisedLast = 9899;

// The ISAM library also defines 8000 ("Corrupt data file header
// (ReindexFileBlock)"). It is left out: every code below 9500 is looked up
// in the DOS table, so such a row could never be shown.
// clang-format off
constexpr ErrorRow kDosRows[] = {
    {1, "Invalid Function Number"},
    {2, "File Not Found"},
    {3, "DOS Path Not Found"},
    {4, "Too Many Open Files"},
    {5, "File Access Denied"},
    {6, "Invalid File Handle"},
    {12, "Invalid File Access Code"},
    {15, "Invalid Drive Number"},
    {16, "Cannot Remove Current Directory"},
    {17, "Cannot Rename Across Drives"},
    {18, "No More Files"},
    {100, "Disk Read Error"},
    {101, "Disk Write Error"},
    {102, "File Not Assigned"},
    {103, "File Not Open"},
    {104, "File Not Open For Input"},
    {105, "File Not Open For Output"},
    {106, "Invalid Numeric Format"},
    {150, "Disk Is Write Protected"},
    {151, "Unknown Unit"},
    {152, "Drive Not Ready"},
    {153, "Unknown Command"},
    {154, "CRC Error In Data"},
    {155, "Bad Drive Request Structure Length"},
    {156, "Disk Seek Error"},
    {157, "Unknown Media Type"},
    {158, "Sector Not Found"},
    {159, "Printer Out Of Paper"},
    {160, "Device Write Fault"},
    {161, "Device Read Fault"},
    {162, "Hardware Failure"},
    {163, "Unspecified Failure"},
    {200, "Division By Zero"},
    {201, "Range Check Error"},
    {202, "Stack Overflow"},
    {203, "Heap Overflow (Out Of Memory)"},
    {204, "Invalid Pointer Operation"},
    {205, "Floating Point Overflow"},
    {206, "Floating Point Underflow"},
    {207, "Invalid Floating Point Operation"},
    {208, "Overlay Manager Not Installed"},
    {209, "Overlay File Read Error"},
    {210, "Object Not Initialized"},
    {215, "Arithmetic Overflow Error"},
    {216, "General Protection Fault"},
    {220, "Insufficient Environment Space"},
};

// A new row belongs at its place by code. Codes must be unique, but texts may repeat, as for 10100
// and 10356. The number of a five-digit code and the separator take 8 of the 100 characters that
// IsamErrorText returns, which leaves 92 for the text.
constexpr ErrorRow kIsamRows[] = {
    {9900, "Invalid path name (general) (or 'drive not ready' in Windows & protected mode)"},
    {9901, "Too many open files (general)"},
    {9902, "Current directory is full (general)"},
    {9903, "File not found (general)"},
    {9904, "Invalid file descriptor (general)"},
    {9905, "Read request exceeds 64K bytes (general)"},
    {9906, "Write request exceeds 64K bytes (general)"},
    {9908, "Invalid file access mode (general)"},
    {10000, "Number of page buffers is less than MaxHeight (BTInitIsam)"},
    {10001, "Serious I/O error in save mode (BTAddRec)"},
    {10002, "Serious I/O error in save mode (BTDeleteRec)"},
    {10003, "Serious I/O error in save mode (BTAddKey)"},
    {10004, "Serious I/O error in save mode (BTDeleteKey)"},
    {10005, "Serious I/O error in save mode (BtDeleteAllKeys)"},
    {10010, "Index file probably corrupt (BTOpenFileBlock)"},
    {10020, "Record length out of range (BTCreateFileBlock)"},
    {10030, "Insufficient memory (BTOpenFileBlock, BTCreateFileBlock)"},
    {10040, "Insufficient memory (BTAddVariableRec, BTPutVariableRec, BTGetVariableRec)"},
    {10050, "Invalid number of keys specified (BTCreateFileBlock)"},
    {10055, "Key length too long (BTCreateFileBlock)"},
    {10060, "Too many keys, or file read error (BTOpenFileBlock)"},
    {10065, "Attempt to write to a read-only fileblock (general)"},
    {10070, "File read error (general)"},
    {10075, "File write error (general)"},
    {10080, "Fileblock not open (BTCloseFileBlock)"},
    {10090, "Insufficient memory (BTCreateFileBlock)"},
    {10100, "Insufficient memory (BTOpenFileBlock)"},
    {10110, "Drive not ready (general)"},
    {10120, "PageSize incompatible with Fileblock (BTOpenFileBlock)"},
    {10121, "MaxKeyLen incompatible with Fileblock (BTOpenFileBlock)"},
    {10125, "Key length too long (BTAddKey)"},
    {10130, "Attempt to write to record number 0 (BTPutRec)"},
    {10135, "Attempt to delete record number 0 (BTDeleteRec)"},
    {10140, "Unexpected DOS error (general)"},
    {10150, "Out of handles on flush of network fileblock (general)"},
    {10160, "Fileblock not correctly closed (BTCloseFileBlock)"},
    {10164, "Invalid key number (general)"},
    {10170, "Free record list corrupt (BTAddRec, BTDeleteRec)"},
    {10180, "Attempt to repair Fileblock failed (general)"},
    {10190, "Extend handle call requires DOS 3.3 or later (ExtendHandles)"},
    {10191, "Insufficient memory for new file handle table (ExtendHandles)"},
    {10192, "Unable to initialize new file handle table (ExtendHandles)"},
    {10200, "No matching key found (BTFindKey)"},
    {10205, "Data record is locked (BTGetRecReadOnly)"},
    {10210, "No key found and no larger keys available (BTSearchKey)"},
    {10220, "Key to delete was not found (BTDeleteKey)"},
    {10230, "Cannot add duplicate key (BTAddKey)"},
    {10240, "No larger key found (BTNextDiffKey)"},
    {10245, "No smaller key found (BTPrevDiffKey)"},
    {10250, "No larger key found (BTNextKey)"},
    {10255, "Sequential access not allowed (BTNextKey)"},
    {10260, "No smaller key found (BTPrevKey)"},
    {10265, "Sequential access not allowed (BTPrevKey)"},
    {10270, "No matching key and record number found (BTFindKeyAndRef)"},
    {10280, "Index empty (BTGetApprKeyAndRef)"},
    {10285, "Index empty (BTGetApprRelPos)"},
    {10306, "Too many fileblock users (BTOpenFileBlock)"},
    {10310, "Network initialization error (BTInitIsam)"},
    {10315, "Network exit error (BTExitIsam)"},
    {10322, "Readlock unlock attempt failed (BTCloseFileBlock)"},
    {10323, "Record unlock attempt failed (BTCloseFileBlock)"},
    {10330, "Fileblock lock attempt failed (BTLockFileBlock, BTLockAllOpenFileBlocks)"},
    {10332, "Readlock attempt failed (BTReadLockFileBlock, BTReadLockAllOpenFileBlocks)"},
    {10335, "Record lock attempt failed (BTLockRec)"},
    {10337, "Insufficient memory for lock list (BTLockRec)"},
    {10340, "Fileblock unlock attempt failed (BTUnlockFileBlock, BTUnlockAllOpenFileBlocks)"},
    {10341, "Readlock unlock attempt failed (general)"},
    {10342, "Fileblock unlock attempt failed (BTOpenFileBlock)"},
    {10345, "Record unlock attempt failed (BTUnlockRec)"},
    {10355, "A lock prevents the operation (BTOpenFileBlock)"},
    {10356, "Insufficient memory (BTOpenFileBlock)"},
    {10397, "A lock prevents operation (general)"},
    {10398, "Fileblock must be locked (general)"},
    {10399, "A lock prevents the operation (general)"},
    {10410, "Data file not found (Reorg(V)FileBlock, Rebuild(V)FileBlock)"},
    {10411, "Insufficient memory (Reorg(V)FileBlock, Rebuild(V)FileBlock)"},
    {10412, "Section length exceeds 64K (Reorg(V)FileBlock, Rebuild(V)FileBlock)"},
    {10415, "Too many sections in a variable rec (general, VREC unit)"},
    {10420, "Relative position or scale invalid (BTGetApprKeyAndRef)"},
    {10425, "Relative position or scale invalid (BTGetApprRelPos)"},
    {10430, "No repair in read-only mode (general)"},
    {10435, "Index page larger than 16K bytes (BTInitIsam)"},
    {10440, "Cannot create dialog file in read-only mode (BTOpenFileBlock)"},
    {10445, "Fileblock pointer or descriptor corrupted (general)"},
    {10446, "Recursive call to B-Tree Filer when EMS in use (general)"},
    {10450, "BTInitIsam called twice (BTInitIsam)"},
    {10455, "BTInitIsam not called (general)"},
    {10460, "Reorganization aborted (Reorg(V)FileBlock, Rebuild(V)FileBlock)"},
    {10465, "Both DAT and SAV files exist (Reorg(V)FileBlock, Rebuild(V)FileBlock)"},
};
// clang-format on

template <std::size_t N>
constexpr bool StrictlyIncreasing(const ErrorRow (&rows)[N]) {
  // Starts at 1 so that there is a row before the current one; a table with a single row passes
  // without a comparison.
  for (std::size_t i = 1; i < N; ++i) {
    // The test includes equality, so a duplicate code is refused as well as a misplaced one.
    // Checking neighbours is enough to prove the order of the whole table.
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
// The lookup is a binary search.
static_assert(StrictlyIncreasing(kDosRows));
// In an unsorted table the search could walk past a row that exists and report its code as
// unlisted; here that mistake stops the build instead.
static_assert(StrictlyIncreasing(kIsamRows));

// Accepts an exact match only. For 14 in the DOS table the search stops at the row for 15, the
// first one not below 14, and the differing code leads to the fallback. The view returned refers
// to constant data, so it stays valid after the call.
std::string_view Lookup(ErrorTable table, uint16_t code) {
  // The comparison takes a row on the left and a bare code on the right, the order in which
  // lower_bound calls it, so no dummy row is needed for the search.
  const ErrorRow* row = std::lower_bound(
      table.begin(), table.end(), code,
      [](const ErrorRow& r, uint16_t c) { return r.code < c; });
  // The end test has to come first: for 399 in the DOS table, whose last row is 220, the search
  // ends past the table and there is no row to read.
  if (row == table.end() || row->code != code) return kUnlisted;
  return row->text;
}

// Shows the number exactly as it is passed in. A raised code appears lowered only because
// ErrorDescription has subtracted 9500 before the code gets here.
std::string Described(uint16_t code, std::string_view text) {
  // The digits are copied into a string of its own, so nothing refers to the number text after
  // this statement.
  std::string out(NumberText(code).view());
  out += " - ";
  out += text;
  return out;
}

}  // namespace

// The size is taken from the array itself, so adding a row needs no change here.
ErrorTable DosErrorTable() { return {kDosRows, std::size(kDosRows)}; }
ErrorTable IsamErrorTable() { return {kIsamRows, std::size(kIsamRows)}; }

// Expects a code that is already lowered: 9502 gives "9502 - Unlisted Error", not the text of 2.
// The longest result from the table, for code 155, has 40 characters and fits the 45.
Text<45> DosErrorText(uint16_t code) {
  return Described(code, Lookup(DosErrorTable(), code));
}

// Searches the ISAM rows alone, so 2 is unlisted here although the DOS table has it.
Text<100> IsamErrorText(uint16_t code) {
  return Described(code, Lookup(IsamErrorTable(), code));
}

// Three routes as examples: 152 goes straight to the DOS table, 9503 is lowered to 3 and then goes
// there too, and 10340 is left as it is and goes to the ISAM table.
Text<100> ErrorDescription(uint16_t code) {
  // The parameter is a copy, so lowering it does not affect the caller. 9500 itself becomes 0,
  // which has no row and shows as unlisted.
  if (code >= kRaisedFirst && code <= kRaisedLast) code -= kRaisedFirst;
  // Must come after the lowering. By now a code is either below 9500 or at least 9900, so one
  // comparison separates the tables; tested before it, 9503 would be sent to the ISAM table and
  // come out unlisted.
  if (code < kRaisedFirst) return DosErrorText(code);
  return IsamErrorText(code);
}

}  // namespace renvola

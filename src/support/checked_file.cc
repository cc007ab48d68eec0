/*
 * Wraps the runtime's file operations so that each outcome goes to the shared I/O status and
 * failures are reported with a description. The usual path is to run the primitive and then call
 * Check, which takes its result; callers read IoOK or IoStatus afterwards. OpenFile and CreateFile
 * also save the open mode first and restore it at the end. FileInUse and ReadFileTime hand their
 * answer straight back without calling Check.
 */
#include <renvola/support/checked_file.h>

#include "platform/dos/dos.h"
#include "platform/toolkit/dos_helpers.h"
#include <renvola/platform/rtl/file_var.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>

namespace renvola {

namespace {

// Takes the primitive's error into the status block and reports a failure.
// The description is built only when there is something to report.
template <typename Describe>
void Check(Describe describe) {
  // The result is taken once, here; describe is passed on uncalled.
  ReportIoStatus(rtl::IOResult(), describe);
}

// What an entry's Error Desc says of a failed operation: the one wording
// of every checked operation.
std::string Described(std::string_view operation, std::string_view name) {
  return std::string(operation) + " - " + std::string(name);
}

std::string Described(std::string_view operation, const FileVar& f) {
  return Described(operation, AssignedName(f));
}

// A variable still open from an earlier use is closed before it is bound
// again, so its handle is not lost.
void Rebind(FileVar& f, std::string_view name) {
  if (f.state != rtl::FileState::kClosed) {
    rtl::Close(f);
    // Taken and dropped, so that a failed close is not reported as the outcome of the open that
    // follows.
    rtl::IOResult();
  }
  rtl::Assign(f, name);
}

}  // namespace

void OpenFile(FileVar& f, uint16_t record_size, std::string_view name) {
  const FileNameText cut(name);
  SaveOpenMode();
  // The view points into a temporary that lives to the end of this statement, which is long enough
  // for Rebind.
  Rebind(f, UpperCaseFileName(cut).view());
  rtl::Reset(f, record_size);
  Check([&] { return Described("(OpenFile)", f); });
  // Reached whether or not the open worked, so a failure cannot leave the mode unrestored.
  RestoreOpenMode();
}

void CreateFile(FileVar& f, uint16_t record_size, std::string_view name) {
  const FileNameText cut(name);
  SaveOpenMode();
  Rebind(f, UpperCaseFileName(cut).view());
  rtl::Rewrite(f, record_size);
  Check([&] { return Described("(CreateFile)", f); });
  RestoreOpenMode();
}

// Kinds 0 to 2 all close the same way. A higher kind leaves the file alone and reports status 0.
void Close(FileVar& f, uint8_t kind) {
  if (kind <= 2) {
    rtl::Close(f);
    Check([&] { return Described("(Close)", f); });
  } else {
    ReportIoStatus(0, [] { return ""; });
  }
}

void Close(TextVar& f, uint8_t kind) {
  if (kind <= 2) {
    rtl::Close(f);
    Check([&] { return "(Close) - " + AssignedName(f); });
  } else {
    ReportIoStatus(0, [] { return ""; });
  }
}

void CloseFile(FileVar& f) { Close(f, 0); }

dos::DosCode CheckDos(dos::DosCode code, std::string_view operation,
                      std::string_view name) {
  // Both the report and the returned value use the converted code, not the one DOS gave.
  const dos::DosCode runtime = rtl::RuntimeCode(code);
  ReportIoStatus(runtime, [&] { return Described(operation, name); });
  return runtime;
}

void BlockRead3(FileVar& f, void* buffer, uint16_t count) {
  // The last argument is null, so the caller has only the status to go by.
  rtl::BlockRead(f, buffer, count, nullptr);
  Check([&] { return Described("(BlockRead3)", f); });
}

void BlockWrite3(FileVar& f, const void* buffer, uint16_t count) {
  rtl::BlockWrite(f, buffer, count, nullptr);
  Check([&] { return Described("(BlockWrite3)", f); });
}

void Seek(FileVar& f, int32_t record_number) {
  rtl::Seek(f, record_number);
  Check([&] {
    return "(Seek) Record #" + NumberText(record_number) + " - " +
           AssignedName(f);
  });
}

void Truncate(FileVar& f) {
  rtl::Truncate(f);
  Check([&] { return Described("(Truncate)", f); });
}

void FileSize(FileVar& f, int32_t* result) {
  *result = rtl::FileSize(f);
  Check([&] { return Described("(FileSize)", f); });
  // Check has just set IoStatus, so this test must stay after it; a failed query yields 0.
  if (IoStatus != 0) *result = 0;
}

void RenameFile(std::string_view from, std::string_view to, bool erase_target) {
  const FileNameText source(from);
  const FileNameText target(to);
  // FileExists is false for a directory, so one is never passed to the erase. EraseFName reports
  // its own failure, and the rename is tried either way.
  if (erase_target && FileExists(target.view())) EraseFName(target.view());
  FileVar f;
  rtl::Assign(f, UpperCaseFileName(source).view());
  rtl::Rename(f, target.view());
  Check([&] { return "(RenameFile) - " + source + " to " + target + "!"; });
}

void RenameFile2(std::string_view from, std::string_view to) {
  RenameFile(from, to, false);
}

void EraseFName(std::string_view name) {
  const FileNameText cut(name);
  FileVar f;
  rtl::Assign(f, UpperCaseFileName(cut).view());
  rtl::Erase(f);
  Check([&] { return Described("(EraseFName)", f); });
}

bool EraseIfExists(std::string_view name) {
  const FileNameText cut(name);
  // Nothing to erase counts as success, and the status keeps its earlier value.
  if (!FileExists(cut.view())) return true;
  EraseFName(cut.view());
  return IoOK;
}

// Finds out by trying to open the file with sharing denied. It uses the runtime directly, because
// a refusal is an expected answer here and not an error to report.
bool FileInUse(std::string_view name) {
  constexpr uint8_t kExclusiveReadWrite = 0x12;
  const FileNameText cut(name);
  const uint8_t saved = OpenMode;
  OpenMode = kExclusiveReadWrite;
  FileVar f;
  rtl::Assign(f, cut.view());
  rtl::Reset(f, 1);
  const dos::DosCode error = rtl::IOResult();
  // Put back before anything else is done, as OpenMode is shared with later opens.
  OpenMode = saved;
  rtl::Close(f);
  rtl::IOResult();
  const uint8_t low = error & 0xFF;
  // A missing file is not in use; any other error, such as access denied, counts as in use.
  return !(low == 0 || low == dos::kFileNotFound);
}

uint8_t ReadFileTime(std::string_view name, dos::FindData* search_record) {
  constexpr uint8_t kAnyEntry = 0x3F;
  const FileNameText cut(name);
  // The DOS code narrowed to a byte. The entry itself is delivered through search_record, and the
  // name keeps its case.
  return static_cast<uint8_t>(
      dos::Dos().FindFirst(cut.view(), kAnyEntry, search_record));
}

int32_t WriteFileTime(std::string_view name, uint32_t packed_time) {
  FileVar f;
  OpenFile(f, 1, name);
  // A failed open has already been reported by OpenFile, and there is no open file to close.
  if (!IoOK) return IoStatus;
  // Set while the file is open, because the time is changed through the file variable and not by
  // name.
  rtl::SetFTime(f, packed_time);
  rtl::IOResult();
  CloseFile(f);
  return 0;
}

}  // namespace renvola

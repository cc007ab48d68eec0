// Sequences of record-file operations against an in-memory model of the
// file's bytes. After every operation the file holds exactly the model's
// bytes, the lock count is the model's, and a record number outside the
// operation's range is rejected with status 201 and changes nothing.
//
// Input layout: byte 0 the record size (1 to 16) and the lock mode (bit 7:
// mode 1 through the ISAM library, else mode 0); byte 1 the length of an
// existing file's content, which follows (so a shorter piece at the end is
// there from the start); then operations of three bytes: the operation,
// a record number and a seed for the record's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_scratch.h"
#include "tests/support/record_model.h"
#include <renvola/multinode/record_file.h>
#include <renvola/platform/isam/isam.h>
#include <renvola/support/error_log.h>
#include <renvola/support/status.h>

namespace {

using renvola::fuzz::InScratch;
using renvola::fuzz::MakeScratch;

constexpr char kName[] = "RECORDS.DAT";

void Check(bool ok, const char* what, int op) {
  if (!ok) {
    std::fprintf(stderr, "record_file_fuzzer: operation %d: %s\n", op, what);
    std::abort();
  }
}

std::string ReadFileBytes() {
  std::ifstream in(kName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mostly small numbers around the record count; a few extremes that
// overflow the 32-bit byte offset or are negative.
int32_t RecordNumber(uint8_t arg, uint16_t rec_size) {
  switch (arg) {
    case 0x7F:
      return std::numeric_limits<int32_t>::max();
    case 0x7E:
      // The first number whose byte offset needs more than 32 bits.
      return rec_size == 1 ? std::numeric_limits<int32_t>::max()
                           : std::numeric_limits<int32_t>::max() / rec_size + 1;
    case 0x80:
      return std::numeric_limits<int32_t>::min();
    default:
      return static_cast<int8_t>(arg) % 24;
  }
}

std::string RecordBytes(uint8_t seed, uint16_t rec_size) {
  std::string r(rec_size, '\0');
  for (uint16_t i = 0; i < rec_size; ++i) {
    r[i] = static_cast<char>(seed + i * 37);
  }
  return r;
}

enum Op : uint8_t {
  kRead,
  kWrite,
  kAppend,
  kLockedAppend,
  kLockedWrite,
  kDelete,
  kInsert,
  kSeek,
  kTruncateHere,
  kLock,
  kUnlock,
  kCount,
  kOpCount
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!MakeScratch()) std::abort();
  renvola::InitErrorLog();
  renvola::isam::InitIsam();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t rec_size = static_cast<uint16_t>(data[0] % 16 + 1);
  const uint8_t lock_mode = (data[0] & 0x80) != 0 ? 1 : 0;
  size_t at = 2;
  const size_t initial = std::min<size_t>(data[1] % 64, size - at);
  renvola::testing::RecordModel model(
      rec_size, std::string(reinterpret_cast<const char*>(data + at), initial));
  at += initial;

  const InScratch in_scratch;
  if (initial != 0) {
    std::ofstream out(kName, std::ios::binary);
    out.write(model.bytes().data(),
              static_cast<std::streamsize>(model.bytes().size()));
  }
  renvola::ResetIoStatus();
  auto file = renvola::RecordFile::Init(kName, rec_size, false, lock_mode);
  Check(file != nullptr, "Init failed", -1);
  Check(ReadFileBytes() == model.bytes(), "Init changed the file", -1);

  int32_t position = 0;  // the file's position, in bytes
  int32_t locks = 0;
  std::string buffer(rec_size, '\0');
  for (int op_index = 0; at + 3 <= size; at += 3, ++op_index) {
    const Op op = static_cast<Op>(data[at] % kOpCount);
    const int32_t n = RecordNumber(data[at + 1], rec_size);
    const std::string record = RecordBytes(data[at + 2], rec_size);
    const int32_t count = model.Count();
    const bool in_range = n >= 0 && n < count;
    bool rejected = false;

    renvola::ResetIoStatus();
    switch (op) {
      case kRead: {
        std::string got(rec_size, '\x5A');
        file->ReadRec(n, got.data());
        if (in_range) {
          Check(got == model.Record(n), "read differs", op_index);
          position = (n + 1) * rec_size;
        } else {
          Check(got == std::string(rec_size, '\x5A'), "buffer touched",
                op_index);
          rejected = true;
        }
        break;
      }
      case kWrite:
      case kLockedWrite:
        if (op == kWrite) {
          file->WriteRec(n, record.data());
        } else {
          file->LockedWriteRec(n, record.data());
        }
        if (in_range) {
          model.Write(n, record);
          position = (n + 1) * rec_size;
        } else {
          // The locked form leaves the unlock's outcome, a success, unless
          // an outer lock level keeps the unlock from reaching the library.
          rejected = op == kWrite || (lock_mode == 1 && locks > 0);
        }
        break;
      case kAppend:
      case kLockedAppend: {
        int32_t got = -1;
        bool ok = true;
        if (op == kAppend) {
          file->AppendRec(&got, record.data());
        } else {
          ok = file->LockedAppendRec(&got, record.data());
        }
        const int32_t expected = model.Append(record);
        Check(ok && got == expected, "append index", op_index);
        position = (count + 1) * rec_size;
        break;
      }
      case kDelete:
        file->DeleteRec(n);
        if (in_range) {
          model.Delete(n);
          position = (count - 1) * rec_size;
        } else {
          rejected = true;
        }
        break;
      case kInsert: {
        int32_t got = -1;
        const bool ok = file->InsertRec(n, &got, record.data());
        if (n < 0) {
          Check(!ok, "negative insert succeeded", op_index);
          rejected = true;
        } else {
          Check(ok, "insert failed", op_index);
          Check(got == model.Insert(n, record), "insert index", op_index);
          position = (got + 1) * rec_size;
        }
        break;
      }
      case kSeek: {
        // Kept near the end: a seek far out and a truncation there would
        // make a file of gigabytes.
        const int32_t to = n < 0 ? n : n % (count + 3);
        file->SeekRec(to);
        if (to >= 0) {
          position = to * rec_size;
        } else {
          rejected = true;
        }
        break;
      }
      case kTruncateHere:
        file->TruncateHere();
        model.TruncateAt(static_cast<size_t>(position));
        break;
      case kLock:
        file->Lock();
        if (lock_mode == 1) ++locks;
        break;
      case kUnlock:
        file->Unlock();
        if (lock_mode == 1 && locks > 0) --locks;
        break;
      case kCount:
        Check(file->RecordCount() == count, "record count", op_index);
        break;
      case kOpCount:
        break;
    }
    if (rejected) {
      Check(renvola::IoStatus == renvola::kRecordRangeError && !renvola::IoOK,
            "out-of-range number not rejected with 201", op_index);
    } else {
      Check(renvola::IoOK, "operation failed", op_index);
    }
    Check(file->lock_count() == locks, "lock count", op_index);
    Check(ReadFileBytes() == model.bytes(), "file differs from the model",
          op_index);
  }

  file->Done();
  Check(file->lock_count() == 0, "Done kept a lock", -1);
  file.reset();
  Check(ReadFileBytes() == model.bytes(), "Done changed the file", -1);
  return 0;
}

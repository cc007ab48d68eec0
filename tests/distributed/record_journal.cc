// A test program of the distributed tests: random locked operations on one
// shared record file, each journalled under the same lock, so that a
// replay of the journal tells what the file must hold.
//
//   record_journal [--coherent] DATA JOURNAL WORKER COUNT SEED
//
// Makes COUNT operations on DATA (16-byte records): locked append, locked
// write, insert and delete, with record numbers drawn from SEED. Each runs
// inside the data file's lock, and before that lock is released one
// 32-byte record is appended to JOURNAL (whose own lock nests inside):
//   "A n RECORD", "W n RECORD", "I n RECORD" or "D n", padded with spaces
//   and ended by a line feed; n is the record number the operation used
//   (for an append the one it got).
// RECORD names the worker and the operation ("w03.0007" padded with '.').
// --coherent forces the coherent lock path (for local files).
//
//   record_journal --give-up DATA RETRIES
//
// Takes DATA's lock once with RetryLimit set to RETRIES and prints
// "locked MS" or "gave up MS" with the milliseconds the lock call took:
// how long a lock another machine holds is waited for.
// Exit 0 when every operation and journal append succeeded; 1, with a line
// on standard error, at the first failure ("record_journal: ENTRY failed
// (CODE - TEXT)", ENTRY as the journal would have it, followed by "(its
// journal entry)" when only that failed); 2 for bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "platform/dos/coherence.h"
#include <renvola/multinode/record_file.h>
#include <renvola/multinode/retry_policy.h>
#include <renvola/multinode/start_up.h>
#include <renvola/platform/isam/isam.h>
#include <renvola/platform/rtl/exit_chain.h>
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/error_log.h>
#include <renvola/support/error_text.h>
#include <renvola/support/status.h>

namespace {

using renvola::IoOK;
using renvola::RecordFile;

constexpr uint16_t kRecordSize = 16;
constexpr uint16_t kEntrySize = 32;

[[noreturn]] void Fail(std::string what, const char* part = "") {
  what.erase(what.find_last_not_of(" \n") + 1);
  std::fprintf(stderr, "record_journal: %s%s failed (%s)\n", what.c_str(), part,
               renvola::ErrorDescription(renvola::IoStatus).c_str());
  renvola::rtl::Halt(renvola::rtl::kExitFailure);
}

std::string Entry(char op, int32_t n, const std::string& record) {
  std::string entry = std::string(1, op) + " " + std::to_string(n);
  if (!record.empty()) entry += " " + record;
  entry.resize(kEntrySize - 1, ' ');
  return entry + "\n";
}

}  // namespace

// The --give-up mode: one Lock call, timed.
int GiveUp(const std::string& data_name, int retries) {
  renvola::StartUp();
  renvola::SetRetryShowHook([](uint16_t, uint16_t, std::string_view) {});
  renvola::SetRetryHideHook([] {});
  renvola::InitErrorLog();
  renvola::ProgramName = "record_journal";
  renvola::RetryLimit = static_cast<uint16_t>(retries);
  std::unique_ptr<RecordFile> data =
      RecordFile::Init(data_name, kRecordSize, false, 1);
  if (data == nullptr) Fail("opening " + data_name);
  const auto start = std::chrono::steady_clock::now();
  data->Lock();
  const bool locked = IoOK;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("%s %lld\n", locked ? "locked" : "gave up",
              static_cast<long long>(ms));
  if (locked) data->Unlock();
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--give-up") {
    return GiveUp(argv[2], std::atoi(argv[3]));
  }
  int first = 1;
  bool coherent = false;
  if (argc > 1 && std::string(argv[1]) == "--coherent") {
    coherent = true;
    ++first;
  }
  if (argc - first != 5) {
    std::fputs(
        "usage: record_journal [--coherent] DATA JOURNAL WORKER COUNT SEED\n",
        stderr);
    return 2;
  }
  const std::string data_name = argv[first];
  const std::string journal_name = argv[first + 1];
  const int worker = std::atoi(argv[first + 2]);
  const int count = std::atoi(argv[first + 3]);
  std::mt19937 random(static_cast<uint32_t>(std::atoi(argv[first + 4])));

  renvola::StartUp();
  // No screen: the waits stay, the window goes.
  renvola::SetRetryShowHook([](uint16_t, uint16_t, std::string_view) {});
  renvola::SetRetryHideHook([] {});
  renvola::InitErrorLog();
  renvola::ProgramName = "record_journal";
  renvola::dos::SetAlwaysCoherent(coherent);

  std::unique_ptr<RecordFile> data =
      RecordFile::Init(data_name, kRecordSize, false, 1);
  if (data == nullptr) Fail("opening " + data_name);
  std::unique_ptr<RecordFile> journal =
      RecordFile::Init(journal_name, kEntrySize, false, 1);
  if (journal == nullptr) Fail("opening " + journal_name);

  for (int step = 0; step < count; ++step) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "w%02d.%04d", worker, step);
    std::string record = serial;
    record.resize(kRecordSize, '.');

    data->Lock();
    if (!IoOK) Fail("Lock");
    const int32_t records = data->RecordCount();
    if (!IoOK) Fail("RecordCount");
    // Appends and inserts outweigh deletes, so the file grows slowly.
    const uint32_t kind = records == 0 ? random() % 2 : random() % 7;
    int32_t n = records == 0 ? 0 : static_cast<int32_t>(random() % records);
    char op;
    bool ok;
    int32_t at = n;
    switch (kind) {
      case 0:
      case 2:
        op = 'A';
        ok = data->LockedAppendRec(&n, record.data());
        break;
      case 1:
      case 3: {
        op = 'I';
        // One past the end appends.
        at = static_cast<int32_t>(random() % (records + 1));
        ok = data->InsertRec(at, &n, record.data());
        break;
      }
      case 4:
      case 5:
        op = 'W';
        data->LockedWriteRec(n, record.data());
        ok = IoOK;
        break;
      default:
        op = 'D';
        record.clear();
        data->DeleteRec(n);
        ok = IoOK;
        break;
    }
    // What failed names the operation as its journal entry would, so that
    // the test can tell which record it may have left behind.
    if (!ok) Fail(Entry(op, op == 'I' ? at : n, record));
    int32_t entry = 0;
    if (!journal->LockedAppendRec(&entry, Entry(op, n, record).data())) {
      Fail(Entry(op, n, record), " (its journal entry)");
    }
    data->Unlock();
    if (!IoOK) Fail("Unlock");
  }
  journal->Done();
  data->Done();
  renvola::rtl::Halt(renvola::rtl::kExitSuccess);
}

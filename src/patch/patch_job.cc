#include "patch/patch_job.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <renvola/multinode/auto_node.h>
#include "platform/dos/dos.h"
#include "platform/host/machine.h"
#include <renvola/platform/rtl/console.h>
#include <renvola/platform/rtl/file_var.h>
#include "platform/toolkit/dos_helpers.h"
#include <renvola/platform/toolkit/text_helpers.h>
#include <renvola/support/checked_file.h>
#include <renvola/support/error_log.h>
#include <renvola/support/memory.h>
#include <renvola/support/status.h>

namespace renvola {

namespace {

constexpr std::string_view kNotApplied = ", patch has NOT been applied.";
constexpr std::string_view kUncheckedSessions =
    "Unable to check AUTONODE.DAT for running sessions, patch has NOT been "
    "applied.";

Text<12> BackupName(std::string_view target) {
  return ReplaceExtension(target, "SAV");
}

// The names the target is moved to for a moment while a real backup is
// there, tried in this order: the first that no file holds is taken, and a
// later run looks at all of them.
constexpr int kAsideCount = 11;
Text<12> AsideName(std::string_view target, int index) {
  static constexpr const char* kExtensions[kAsideCount] = {
      "$$$", "$$0", "$$1", "$$2", "$$3", "$$4",
      "$$5", "$$6", "$$7", "$$8", "$$9"};
  return ReplaceExtension(target, kExtensions[index]);
}

// The target, the work file, the backup and the asides, in this order, as
// one listing of the folder shows them.
constexpr int kTargetAt = 0;
constexpr int kWorkAt = 1;
constexpr int kBackupAt = 2;
constexpr int kFirstAsideAt = 3;
constexpr int kBoardNameCount = kFirstAsideAt + kAsideCount;

struct BoardNames {
  Text<12> names[kBoardNameCount];
  dos::EntryInfo infos[kBoardNameCount];
  uint32_t spellings[kBoardNameCount] = {};
};

BoardNames LookAtBoardNames(std::string_view target, std::string_view work) {
  BoardNames board;
  board.names[kTargetAt] = target;
  board.names[kWorkAt] = work;
  board.names[kBackupAt] = BackupName(target);
  for (int i = 0; i < kAsideCount; ++i) {
    board.names[kFirstAsideAt + i] = AsideName(target, i);
  }
  std::string_view views[kBoardNameCount];
  for (int i = 0; i < kBoardNameCount; ++i) views[i] = board.names[i].view();
  (void)dos::Dos().InspectWithSpellings(views, kBoardNameCount, board.infos,
                                        board.spellings);
  return board;
}

// What name is on the host, looked at without opening or following it. A
// look that fails shows as a missing entry: every step that then touches
// the name refuses to replace what may be there.
dos::EntryInfo Look(std::string_view name) {
  dos::EntryInfo info;
  (void)dos::Dos().Inspect(name, &info);
  return info;
}

// A backup worth keeping: a regular, non-empty file with one name that is
// not the target itself. Anything else at the backup's name (an empty
// file, a FIFO, a directory, a link to a device or to the target) would
// leave no copy of the original once the target is erased.
bool IsRealBackup(const dos::EntryInfo& backup, const dos::EntryInfo& target) {
  const bool same_file = target.kind != dos::EntryKind::kMissing &&
                         backup.volume == target.volume &&
                         backup.file == target.file;
  return backup.kind == dos::EntryKind::kRegular && backup.size > 0 &&
         backup.links == 1 && !same_file;
}

// A work file an earlier run may have left: a regular file with one name.
bool IsPlainFile(const dos::EntryInfo& info) {
  return info.kind == dos::EntryKind::kRegular && info.links == 1;
}

// The same file with the same content as far as its marks tell: identity,
// size and modification time, and with with_change also the change time
// (which a rename moves on, and which no one can set back).
bool SameFile(const dos::EntryInfo& now, const dos::EntryInfo& then,
              bool with_change) {
  return now.kind == then.kind && now.kind != dos::EntryKind::kMissing &&
         now.volume == then.volume && now.file == then.file &&
         now.size == then.size && now.modified == then.modified &&
         (!with_change || now.changed == then.changed);
}

// Makes the entries of name's directory durable, so that a rename survives
// a power loss. Reported like a checked operation; the caller goes on
// either way, since the rename itself has happened.
void CommitDirectoryOf(std::string_view name) {
  CheckDos(dos::Dos().CommitDirectory(name), "(CommitDirectory)", name);
}

// Ends the run for a Ctrl-C, Ctrl-Break, SIGTERM or SIGHUP that arrived
// before the swap: the work file goes, the original stays as it was.
void StopIfInterrupted(PatchJob& job) {
  if (!rtl::InterruptPending()) return;
  job.Done();
  rtl::EndIfInterrupted();
}

// Writes the copy's output to the work file, cut at the stream buffer's
// end so that every buffer goes to the file whole and at an offset that is
// a multiple of its size: writes of odd sizes (after a replacement across
// a buffer's end, say) leave the file's pages split between writes and make
// its flush to disk about a third slower.
class StreamSink {
 public:
  explicit StreamSink(rtl::BufferedStream& out) : out_(out) {}
  void Put(const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
      const uint32_t n = std::min(count, Room());
      out_.Write(bytes, n);
      bytes += n;
      count -= n;
    }
  }
  void Replace(const uint8_t* bytes) { Put(bytes, kPatchLength); }
  void Finish() {}
  bool Ok() const { return out_.Status() == rtl::kStreamOk; }

 private:
  // Bytes that still fit in the stream's buffer (1 after a failure, whose
  // writes are ignored).
  uint32_t Room() const {
    return kPatchStreamBuffer -
           static_cast<uint32_t>(out_.Position()) % kPatchStreamBuffer;
  }

  rtl::BufferedStream& out_;
};

// Writes only the replacements, into a work file that is already a clone
// of the target: the filesystem copies just the blocks they touch.
class CloneSink {
 public:
  explicit CloneSink(rtl::BufferedStream& out) : out_(out) {}
  void Put(const uint8_t*, uint32_t count) { position_ += count; }
  void Replace(const uint8_t* bytes) {
    out_.Seek(position_);
    out_.Write(bytes, kPatchLength);
    position_ += kPatchLength;
  }
  // The work file's position ends where the copy's would.
  void Finish() { out_.Seek(position_); }
  bool Ok() const { return out_.Status() == rtl::kStreamOk; }

 private:
  rtl::BufferedStream& out_;
  int32_t position_ = 0;
};

// Compares the copy's output with an existing file instead of writing it.
class CompareSink {
 public:
  explicit CompareSink(rtl::BufferedStream& other) : other_(other) {}
  void Put(const uint8_t* bytes, uint32_t count) {
    uint8_t theirs[4096];
    while (count > 0 && same_) {
      const uint32_t n = std::min<uint32_t>(count, sizeof theirs);
      other_.Read(theirs, n);
      same_ = SameBytes(bytes, theirs, static_cast<uint16_t>(n));
      bytes += n;
      count -= n;
    }
  }
  void Replace(const uint8_t* bytes) { Put(bytes, kPatchLength); }
  void Finish() {}
  bool Ok() const { return same_ && other_.Status() == rtl::kStreamOk; }

 private:
  rtl::BufferedStream& other_;
  bool same_ = true;
};

enum class CopyResult { kComplete, kReadFailed, kWriteFailed };

// The scan-and-replace copy of in into sink. One step at a time while 12
// or more bytes remain: a byte other than 01h is copied unchanged; a 01h
// byte triggers a comparison of it and the next 11 bytes with search, and
// on a mismatch the scan goes on with the byte after the trigger, so an
// occurrence that starts inside those 11 bytes is still found. The tail of
// fewer than 12 bytes cannot hold an occurrence and goes over in one step.
// The size is taken once.
//
// The steps are taken on the read buffer itself: a vector pre-filter
// (NextCandidate) finds the next place worth comparing, which is compared
// where it lies, and the unchanged bytes between
// replacements go to the sink in one piece (a whole buffer when it holds no
// occurrence). A trigger fewer than 12 bytes before the buffer's end has
// the buffer refilled behind it. The result is byte for byte that of
// single steps through Window, which are several times slower than the
// disk.
//
// A failed stream ends the copy: after its first failure a stream reports
// its position as -1, so the input position alone would never reach the
// size. *count receives the replacements made.
#if defined(__GNUC__)
// Where a processor with wider vectors has them (x86-64 with AVX2), the
// skip over blocks without a candidate takes them. The choice is the
// host's answer, taken once at the first scan: the compiler's own dispatch
// asks the processor a dozen times as the program loads, which under a
// hypervisor costs more than the scan of a small target.
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define RENVOLA_WIDE_SCAN 1
#endif

// at moved on in steps of 64 past every block of 64 positions that holds
// no candidate (see NextCandidate): to the first block that may hold one,
// or to where fewer than 64 steps (or their bytes) are left.
template <int kTag>
inline __attribute__((always_inline)) uint32_t SkipClearBlocksIn(
    const uint8_t* data, uint32_t at, uint32_t steps, uint32_t available,
    const uint8_t* search) {
  using Wide = uint8_t __attribute__((vector_size(32)));
  Wide first = {}, second = {}, last_but_one = {}, last = {};
  for (int i = 0; i < 32; ++i) {
    first[i] = search[0];
    second[i] = search[1];
    last_but_one[i] = search[kPatchLength - 2];
    last[i] = search[kPatchLength - 1];
  }
  // Candidates are rare: nearly every block passes its one test.
  while (at + 64 <= steps && at + 64 + (kPatchLength - 1) <= available) {
    Wide a, b, c, d, e, f, g, h;
    std::memcpy(&a, data + at, 32);
    std::memcpy(&b, data + at + 1, 32);
    std::memcpy(&c, data + at + kPatchLength - 2, 32);
    std::memcpy(&d, data + at + kPatchLength - 1, 32);
    std::memcpy(&e, data + at + 32, 32);
    std::memcpy(&f, data + at + 33, 32);
    std::memcpy(&g, data + at + 32 + kPatchLength - 2, 32);
    std::memcpy(&h, data + at + 32 + kPatchLength - 1, 32);
    const auto any =
        ((a == first) & (b == second) & (c == last_but_one) & (d == last)) |
        ((e == first) & (f == second) & (g == last_but_one) & (h == last));
    uint64_t words[4];
    std::memcpy(words, &any, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
    at += 64;
  }
  return at;
}

uint32_t SkipClearBlocksNarrow(const uint8_t* data, uint32_t at,
                               uint32_t steps, uint32_t available,
                               const uint8_t* search) {
  return SkipClearBlocksIn<0>(data, at, steps, available, search);
}

#if defined(RENVOLA_WIDE_SCAN)
__attribute__((target("avx2"))) uint32_t SkipClearBlocksWide(
    const uint8_t* data, uint32_t at, uint32_t steps, uint32_t available,
    const uint8_t* search) {
  return SkipClearBlocksIn<1>(data, at, steps, available, search);
}
#endif

uint32_t SkipClearBlocks(const uint8_t* data, uint32_t at, uint32_t steps,
                         uint32_t available, const uint8_t* search) {
#if defined(RENVOLA_WIDE_SCAN)
  static const bool wide = host::CurrentMachine()->HasWideVectors();
  if (wide) return SkipClearBlocksWide(data, at, steps, available, search);
#endif
  return SkipClearBlocksNarrow(data, at, steps, available, search);
}
#endif

// The first position from at (below steps) that may start an occurrence
// of search in data (available bytes): one whose bytes 0, 1, 10 and 11 are
// those of search, or, where fewer than 12 bytes of data are left, one
// that holds search's first byte. steps when there is none. Blocks of 64
// positions without one are passed first, then sixteen positions are
// tested at a time; the rest go through memchr. Every occurrence is a
// candidate, so the scan may skip whatever lies between.
uint32_t NextCandidate(const uint8_t* data, uint32_t at, uint32_t steps,
                       uint32_t available, const uint8_t* search) {
#if defined(__GNUC__)
  at = SkipClearBlocks(data, at, steps, available, search);
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes first = {}, second = {}, last_but_one = {}, last = {};
  for (int i = 0; i < 16; ++i) {
    first[i] = search[0];
    second[i] = search[1];
    last_but_one[i] = search[kPatchLength - 2];
    last[i] = search[kPatchLength - 1];
  }
  while (at + 16 <= steps && at + 16 + (kPatchLength - 1) <= available) {
    Bytes a, b, c, d;
    std::memcpy(&a, data + at, 16);
    std::memcpy(&b, data + at + 1, 16);
    std::memcpy(&c, data + at + kPatchLength - 2, 16);
    std::memcpy(&d, data + at + kPatchLength - 1, 16);
    const auto hits =
        (a == first) & (b == second) & (c == last_but_one) & (d == last);
    uint64_t words[2];
    std::memcpy(words, &hits, sizeof words);
    if (words[0] != 0) {
      return at + static_cast<uint32_t>(__builtin_ctzll(words[0]) / 8);
    }
    if (words[1] != 0) {
      return at + 8 + static_cast<uint32_t>(__builtin_ctzll(words[1]) / 8);
    }
    at += 16;
  }
#else
  (void)available;
#endif
  const void* hit = std::memchr(data + at, search[0], steps - at);
  return hit == nullptr
             ? steps
             : static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data);
}

template <typename Sink>
CopyResult ScanAndReplace(rtl::BufferedStream& in, Sink& sink,
                          const uint8_t* search, const uint8_t* replace,
                          uint8_t* window, int32_t* count) {
  in.Seek(0);
  const int32_t size = in.Size();
  int32_t remaining = size - in.Position();
  while (remaining > 0 && in.Status() == rtl::kStreamOk && sink.Ok()) {
    if (remaining < kPatchLength) {
      const uint32_t tail = static_cast<uint32_t>(remaining);
      in.Read(window, tail);
      sink.Put(window, tail);
      remaining = size - in.Position();
      continue;
    }
    uint32_t available = 0;
    const uint8_t* ahead = in.PeekRead(&available);
    if (ahead == nullptr) {
      // Nothing left although 12 bytes remain: the file ended early or
      // failed, which this read records.
      in.Read(window, kPatchLength);
      break;
    }
    // Positions up to size - 12 are single steps; the rest is the tail.
    const uint32_t steps = std::min<uint32_t>(
        available, static_cast<uint32_t>(remaining - (kPatchLength - 1)));
    uint32_t done = 0;  // bytes of ahead given to the sink
    uint32_t at = 0;    // the next step's position in ahead
    bool near_end = false;
    while (at < steps) {
      at = NextCandidate(ahead, at, steps, available, search);
      if (at == steps) break;
      if (available - at < kPatchLength) {
        near_end = true;
        break;
      }
      if (SameBytes(ahead + at, search, kPatchLength)) {
        std::memcpy(window, ahead + at, kPatchLength);
        sink.Put(ahead + done, at - done);
        sink.Replace(replace);
        ++*count;
        at += kPatchLength;
        done = at;
      } else {
        ++at;
      }
    }
    sink.Put(ahead + done, at - done);
    in.Skip(at);
    if (near_end) {
      // A trigger whose 11 bytes after it are not all in the buffer.
      ahead = in.PeekReadAtLeast(kPatchLength, &available);
      if (ahead == nullptr || available < kPatchLength) {
        in.Read(window, kPatchLength);  // records the early end
        break;
      }
      std::memcpy(window, ahead, kPatchLength);
      if (SameBytes(window, search, kPatchLength)) {
        sink.Replace(replace);
        in.Skip(kPatchLength);
        ++*count;
      } else {
        sink.Put(window, 1);
        in.Skip(1);
      }
    }
    remaining = size - in.Position();
  }
  sink.Finish();
  if (size < 0 || in.Status() != rtl::kStreamOk) return CopyResult::kReadFailed;
  if (!sink.Ok()) return CopyResult::kWriteFailed;
  // A target that shrank under the copy shows as an early end of the input
  // with a sound status.
  return in.Position() == size ? CopyResult::kComplete
                               : CopyResult::kReadFailed;
}

// True when work_name holds exactly what patching backup_name yields, with
// at least one replacement: the work file is then the complete patched copy
// of that file.
bool IsPatchedCopyOf(const PatchJob& job, std::string_view work_name,
                     std::string_view backup_name) {
  auto backup = rtl::BufferedStream::Create(backup_name, rtl::kStreamOpenRead,
                                            kPatchStreamBuffer);
  auto work = rtl::BufferedStream::Create(work_name, rtl::kStreamOpenRead,
                                          kPatchStreamBuffer);
  if (!backup || !work || backup->Status() != rtl::kStreamOk ||
      work->Status() != rtl::kStreamOk) {
    return false;
  }
  CompareSink sink(*work);
  uint8_t window[kPatchLength] = {};
  int32_t replaced = 0;
  const CopyResult result = ScanAndReplace(*backup, sink, job.SearchBytes,
                                           job.ReplaceBytes, window, &replaced);
  return result == CopyResult::kComplete && replaced > 0 &&
         work->Position() == work->Size() && work->Status() == rtl::kStreamOk;
}

// True when the files at a and b hold the same bytes.
bool SameContent(std::string_view a, std::string_view b) {
  auto first = rtl::BufferedStream::Create(a, rtl::kStreamOpenRead,
                                           kPatchStreamBuffer);
  auto second = rtl::BufferedStream::Create(b, rtl::kStreamOpenRead,
                                            kPatchStreamBuffer);
  if (!first || !second || first->Status() != rtl::kStreamOk ||
      second->Status() != rtl::kStreamOk || first->Size() != second->Size()) {
    return false;
  }
  CompareSink sink(*second);
  uint8_t chunk[4096];
  for (int32_t left = first->Size(); left > 0;) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(left),
                                          sizeof chunk);
    first->Read(chunk, n);
    if (first->Status() != rtl::kStreamOk) return false;
    sink.Put(chunk, n);
    if (!sink.Ok()) return false;
    left -= static_cast<int32_t>(n);
  }
  return sink.Ok();
}

// A file the run may have moved the target to, or kept it as: a regular
// file with one name and some content.
bool IsPlainOriginal(const dos::EntryInfo& info) {
  return IsPlainFile(info) && info.size > 0;
}

// With QUORLEX.EXE present: removes what an earlier run that got as far as
// its install left at an aside's name, which only a run with a real backup
// uses. Such an aside holds the old target (the executable is its patched
// copy) or equals the backup; anything else there is not this program's
// and stays. A failed erase is logged; the run goes on.
void RemoveOwnAsides(const PatchJob& job, const BoardNames& board) {
  const dos::EntryInfo& backup = board.infos[kBackupAt];
  if (!IsRealBackup(backup, board.infos[kTargetAt])) return;
  bool removed = false;
  for (int i = kFirstAsideAt; i < kBoardNameCount; ++i) {
    if (!IsPlainOriginal(board.infos[i])) continue;
    const std::string_view aside = board.names[i].view();
    const bool own =
        IsPatchedCopyOf(job, board.names[kTargetAt].view(), aside) ||
        SameContent(aside, board.names[kBackupAt].view());
    if (!own) continue;
    // The file compared must be the one erased.
    const dos::EntryInfo now = Look(aside);
    if (!SameFile(now, board.infos[i], true)) continue;
    EraseFName(aside);
    removed = removed || IoOK;
  }
  if (removed) CommitDirectoryOf(board.names[kTargetAt].view());
}

// The names among the work file, the asides and the backup that hold
// anything, as one phrase ("QUORLEX.PAT and QUORLEX.$$$"); their count in
// *count.
std::string NamesLeft(const BoardNames& board, int* count) {
  std::vector<std::string_view> found;
  // The backup last: it is what stays when the rest is gone.
  int order[kBoardNameCount - 1] = {kWorkAt};
  for (int i = 0; i < kAsideCount; ++i) order[1 + i] = kFirstAsideAt + i;
  order[kBoardNameCount - 2] = kBackupAt;
  for (int at : order) {
    if (board.infos[at].kind != dos::EntryKind::kMissing) {
      found.push_back(board.names[at].view());
    }
  }
  *count = static_cast<int>(found.size());
  std::string phrase;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) phrase += i + 1 == found.size() ? " and " : ", ";
    phrase += found[i];
  }
  return phrase;
}

// With no QUORLEX.EXE: a run that ended after it moved the target away
// leaves the complete patched copy as the work file and the old target at
// an aside's name (a real backup was there) or as the backup (there was
// none). Finishes that installation (the copy already carries the old
// target's exact time, owner and mode) and writes the line: the work file
// takes the target's name, and only then is the aside erased. Where the
// files do not show that state, nothing is touched and the line names what
// is there. False (nothing written) when none of the names holds anything.
//
// Only a work file that is a regular file with one name is taken, and only
// when its content proves it is the patched copy of the file beside it: a
// link planted under the work file's name, or a file with a second name
// elsewhere, could change after it became the executable.
bool FinishInterruptedInstall(const PatchJob& job, const BoardNames& board) {
  const dos::EntryInfo& work = board.infos[kWorkAt];
  int from = -1;
  if (IsPlainFile(work)) {
    for (int i = kFirstAsideAt; i < kBoardNameCount && from < 0; ++i) {
      if (IsPlainOriginal(board.infos[i]) &&
          IsPatchedCopyOf(job, job.WorkName.view(), board.names[i].view())) {
        from = i;
      }
    }
    if (from < 0 &&
        IsRealBackup(board.infos[kBackupAt], board.infos[kTargetAt]) &&
        IsPatchedCopyOf(job, job.WorkName.view(),
                        board.names[kBackupAt].view())) {
      from = kBackupAt;
    }
  }
  // The file compared must be the one renamed.
  if (from >= 0 && !SameFile(Look(job.WorkName), work, true)) from = -1;
  if (from < 0) {
    int count = 0;
    const std::string left = NamesLeft(board, &count);
    if (count == 0) return false;
    rtl::WriteLine(job.TargetName + " is missing, " + left +
                   (count == 1 ? " is" : " are") +
                   " left from an interrupted patch" +
                   std::string(kNotApplied));
    return true;
  }
  if (rtl::InterruptPending()) rtl::EndIfInterrupted();

  // From here on the installation is finished before a signal is acted on.
  const std::string_view original = board.names[from].view();
  RenameFile2(job.WorkName, job.TargetName);
  if (!IoOK) {
    rtl::WriteLineThenEndIfInterrupted(
        "Unable to install " + job.WorkName + " as " + job.TargetName +
        ", the patched copy is in " + job.WorkName + ", the original in " +
        std::string(original) + ".");
    return true;
  }
  if (from != kBackupAt) EraseFName(original);
  CommitDirectoryOf(job.TargetName);
  rtl::WriteLineThenEndIfInterrupted(job.TargetName +
                                     " has been successfully patched.");
  return true;
}

}  // namespace

std::unique_ptr<PatchJob> PatchJob::Init() {
  std::unique_ptr<PatchJob> job(new (std::nothrow) PatchJob());
  if (!job) return nullptr;
  auto fail = [&job](const std::string& line) {
    rtl::WriteLine(line);
    job->done_ = true;
    return nullptr;
  };

  // DOS names have no case: a host that keeps two spellings of one of the
  // three names side by side leaves no way to tell which one is meant.
  // The names are looked at together, the asides with them, from one
  // listing of the folder where the host allows it.
  const Text<12> backup = BackupName(job->TargetName);
  const BoardNames board = LookAtBoardNames(job->TargetName, job->WorkName);
  const dos::EntryInfo& target = board.infos[kTargetAt];
  const dos::EntryInfo& work = board.infos[kWorkAt];
  const dos::EntryInfo& saved = board.infos[kBackupAt];
  for (int i = kTargetAt; i <= kBackupAt; ++i) {
    if (board.spellings[i] > 1) {
      return fail(board.names[i] + " exists in two spellings" +
                  std::string(kNotApplied));
    }
  }

  // A regular file is there: only a link or another kind needs the look
  // that follows it.
  if (target.kind != dos::EntryKind::kRegular && !FileExists(job->TargetName)) {
    if (!FinishInterruptedInstall(*job, board)) {
      rtl::WriteLine("Unable to locate " + job->TargetName +
                     ", this patch must be applied from the Quorlex! home "
                     "directory");
    }
    job->done_ = true;
    return nullptr;
  }
  // A board session holding a node of this folder is up as well.
  const std::string in_use =
      job->TargetName + " is in-use, please take Quorlex! down and try again.";
  if (FileInUse(job->TargetName)) return fail(in_use);
  switch (LookForSessions("")) {
    case Sessions::kNone:
      break;
    case Sessions::kLive:
      return fail(in_use);
    case Sessions::kUnchecked:
      return fail(std::string(kUncheckedSessions));
  }
  // An existing backup is never replaced, and the target is erased in its
  // favour: only a real one may stand in for the original.
  if (saved.kind != dos::EntryKind::kMissing && !IsRealBackup(saved, target)) {
    return fail(backup + " is not a backup file" + std::string(kNotApplied));
  }
  // The spelling the installed copy takes: the one the host stores.
  job->target_spelling_ =
      target.name.empty() ? std::string(job->TargetName.view()) : target.name;
  // The board is down: what an earlier run left at an aside once its copy
  // was in place goes now.
  RemoveOwnAsides(*job, board);

  job->InStream = rtl::BufferedStream::Create(
      job->TargetName, rtl::kStreamOpenRead, kPatchStreamBuffer);
  if (!job->InStream || job->InStream->Status() != rtl::kStreamOk) {
    // A leftover work file is not this run's to erase.
    job->CloseStreams();
    return fail("Unable to open " + job->TargetName + std::string(kNotApplied));
  }
  // The target may have been written just before the run and be only in
  // memory yet: its data goes to the disk before any work file exists, so
  // that no state on disk pairs a work file with an executable whose data
  // never got there (the target is moved aside or kept as the backup
  // later, and a power cut would then leave it empty).
  if (const dos::DosCode code = dos::Dos().Commit(job->InStream->handle())) {
    job->CloseStreams();
    LogError(code, "(CommitFile) - " + job->TargetName);
    return fail("Unable to read " + job->TargetName + std::string(kNotApplied));
  }

  // The work file is always one this run creates itself, exclusively and
  // without following a link. What an earlier run left at its name (runs
  // in one folder exclude each other through the target, so it is never a
  // running run's) is removed by name, never opened: it may be a link to
  // the target or elsewhere. A read-only leftover stays and refuses the
  // create, as DOS does; the erase it is given first is logged as DOS
  // logs it. A directory refuses the create without an entry.
  bool room = true;
  if (IsPlainFile(work) && work.read_only) {
    EraseFName(job->WorkName);
    room = IoOK;
  } else if (work.kind != dos::EntryKind::kMissing &&
             work.kind != dos::EntryKind::kDirectory) {
    CheckDos(dos::Dos().RemoveEntry(job->WorkName), "(RemoveEntry)",
             job->WorkName.view());
    room = IoOK;
  }
  if (room) {
    job->OutStream = rtl::BufferedStream::Create(
        job->WorkName, rtl::kStreamCreateNew, kPatchStreamBuffer);
    job->work_is_ours_ =
        job->OutStream && job->OutStream->Status() == rtl::kStreamOk;
    if (job->work_is_ours_) job->work_file_ = Look(job->WorkName);
  }
  if (!job->work_is_ours_) {
    rtl::WriteLine("Unable to create work file" + std::string(kNotApplied));
    job->Done();
    return nullptr;
  }
  // The target as the copy begins (the removal of a leftover hard link to
  // it above has changed its marks), for the checks before the swap.
  if (dos::Dos().InspectOpen(job->InStream->handle(), &job->copied_) !=
          dos::kOk ||
      dos::Dos().Inspect(job->TargetName, &job->target_entry_) != dos::kOk) {
    job->Done();
    rtl::WriteLine("Unable to open " + job->TargetName +
                   std::string(kNotApplied));
    return nullptr;
  }
  return job;
}

PatchJob::~PatchJob() { Done(); }

void PatchJob::CloseStreams() {
  InStream.reset();
  OutStream.reset();
}

void PatchJob::Done() {
  if (done_) return;
  done_ = true;
  CloseStreams();
  // Installed: the work file has become the target.
  if (!work_is_ours_ || keep_work_file_ || installed_) return;
  // Only the file this run created: another run that started while this
  // one stood between its copy and its swap may have put its own there.
  const dos::EntryInfo now = Look(WorkName);
  if (now.kind == dos::EntryKind::kRegular && now.volume == work_file_.volume &&
      now.file == work_file_.file) {
    EraseFName(WorkName);
  }
}

void PatchJob::Execute() {
  // Where the filesystem can, the work file starts as a clone of the
  // target and only the replacements are written into it; anywhere else
  // (or when the clone fails for any reason) the copy writes it whole.
  CopyResult result;
  if (dos::Dos().CloneFile(InStream->handle(), OutStream->handle()) ==
      dos::kOk) {
    CloneSink sink(*OutStream);
    result = ScanAndReplace(*InStream, sink, SearchBytes, ReplaceBytes, Window,
                            &PatchCount);
  } else {
    StreamSink sink(*OutStream);
    result = ScanAndReplace(*InStream, sink, SearchBytes, ReplaceBytes, Window,
                            &PatchCount);
  }
  StopIfInterrupted(*this);
  if (result == CopyResult::kComplete &&
      OutStream->Position() != InStream->Position()) {
    result = CopyResult::kWriteFailed;
  }
  if (result != CopyResult::kComplete) {
    const bool read_failed = result == CopyResult::kReadFailed;
    const rtl::BufferedStream& failed = read_failed ? *InStream : *OutStream;
    // A target that ended early has no code of its own: a short read.
    const dos::DosCode code = failed.ErrorInfo() != 0
                                  ? rtl::RuntimeCode(failed.ErrorInfo())
                                  : rtl::kDiskReadError;
    // The incomplete copy goes first: on a full disk the error log needs
    // the room it takes.
    Done();
    if (read_failed) {
      LogError(code, "(StreamRead) - " + TargetName);
      rtl::WriteLine("Unable to read " + TargetName + std::string(kNotApplied));
    } else {
      LogError(code, "(StreamWrite) - " + WorkName);
      rtl::WriteLine("Unable to write work file" + std::string(kNotApplied));
    }
    return;
  }
  if (PatchCount > 0) {
    Install();
  } else {
    rtl::WriteLine(TargetName + " has been previously patched.");
  }
}

void PatchJob::Install() {
  // The target's exact modification time goes onto the copy, through the
  // copy's own handle, before it is made durable: a run ended anywhere
  // after the renames still leaves the new target with the old time, and
  // nothing is opened by name after the swap.
  dos::FindData found;
  if (ReadFileTime(TargetName, &found) == 0) TargetTime = found.time;
  CheckDos(OutStream->SetExactFileTime(copied_.modified), "(OpenFile)",
           UpperCaseText(TargetName).view());
  // The copy was created with this process's umask and owner; the board
  // may run as another user. A failure here leaves the copy as created.
  CheckDos(dos::Dos().CopyAccess(InStream->handle(), OutStream->handle()),
           "(CopyAccess)", WorkName.view());
  // The copy must be on stable storage, and its close must have succeeded,
  // before it may take the target's place: a power loss after the renames
  // must not leave a target with unwritten blocks.
  OutStream->Commit();
  if (OutStream->Close() != rtl::kStreamOk) {
    const dos::DosCode code = rtl::RuntimeCode(OutStream->ErrorInfo());
    Done();
    LogError(code, "(StreamCommit) - " + WorkName);
    rtl::WriteLine("Unable to write work file" + std::string(kNotApplied));
    return;
  }
  CloseStreams();

  // The backup may have come or changed while the copy ran.
  const Text<12> backup = BackupName(TargetName);
  const dos::EntryInfo saved = Look(backup);
  const bool had_backup = saved.kind != dos::EntryKind::kMissing;
  if (had_backup && !IsRealBackup(saved, Look(TargetName))) {
    Done();
    rtl::WriteLine(backup + " is not a backup file" + std::string(kNotApplied));
    return;
  }
  StopIfInterrupted(*this);

  // Right before the swap, with no file operation between: the in-use
  // check again (the board may have been started while the copy ran),
  // held until the swap is done; new sessions held off and the running
  // ones looked for again; and the target still the file copied.
  const std::string in_use =
      TargetName + " is in-use, please take Quorlex! down and try again.";
  const std::string changed =
      TargetName + " changed during the patch" + std::string(kNotApplied);
  dos::Handle hold = 0;
  if (dos::Dos().HoldExclusive(TargetName, &hold) != 0) {
    Done();
    rtl::WriteLine(in_use);
    return;
  }
  ClaimHold claims;
  const ClaimHold::Result sessions = claims.Take("");
  dos::EntryInfo held;
  const bool same = dos::Dos().InspectOpen(hold, &held) == dos::kOk &&
                    SameFile(held, copied_, true);
  // Ends the run before the install rename; once the swap has begun, a
  // signal is acted on only after the line.
  const auto refuse = [&](const std::string& line, bool swap_begun) {
    claims.Release();
    (void)dos::Dos().Close(hold);
    Done();
    if (swap_begun) {
      rtl::WriteLineThenEndIfInterrupted(line);
    } else {
      rtl::WriteLine(line);
    }
  };
  switch (sessions) {
    case ClaimHold::Result::kHeld:
    case ClaimHold::Result::kNoFile:
    case ClaimHold::Result::kInterrupted:
      break;
    case ClaimHold::Result::kLive:
    case ClaimHold::Result::kBusy:
      return refuse(in_use, false);
    case ClaimHold::Result::kUnchecked:
      return refuse(std::string(kUncheckedSessions), false);
  }
  if (rtl::InterruptPending()) {
    claims.Release();
    (void)dos::Dos().Close(hold);
    StopIfInterrupted(*this);
  }
  if (!same) return refuse(changed, false);

  // The swap. Once it has begun it is finished, and its line written,
  // before a signal is acted on. The target is moved aside first: to the
  // backup's name, or, when a real backup is there already (it is never
  // replaced, and the target's old content is then not kept), to the first
  // aside that no file holds, where it stays until the copy has taken its
  // place, so that every state a crash leaves has the old target, its
  // patched copy, or both. A file put at the target's name between the
  // check and the move has been moved instead and goes back: only the file
  // checked is kept as the backup or erased. (The move has moved the change
  // time on, so only the other marks are compared.)
  Text<12> aside = backup;
  if (had_backup) {
    const BoardNames board = LookAtBoardNames(TargetName, WorkName);
    int free_at = -1;
    for (int i = kFirstAsideAt; i < kBoardNameCount && free_at < 0; ++i) {
      if (board.infos[i].kind == dos::EntryKind::kMissing) free_at = i;
    }
    if (free_at < 0) {
      return refuse("Unable to replace " + TargetName +
                        std::string(kNotApplied),
                    false);
    }
    aside = board.names[free_at];
  }
  RenameFile2(TargetName, aside);
  if (!IoOK) {
    return refuse(had_backup ? "Unable to replace " + TargetName +
                                   std::string(kNotApplied)
                             : "Unable to back up " + TargetName + " as " +
                                   backup + std::string(kNotApplied),
                  true);
  }
  // Puts what was moved back under the target's name; on failure the work
  // file stays (the next run finishes from it only when it is the patched
  // copy of what was moved) and the line says where the file is.
  const auto put_back = [&](const std::string& line) {
    RenameFile2(aside, target_spelling_);
    if (!IoOK) {
      keep_work_file_ = true;
      return refuse(TargetName + " is now " + aside +
                        std::string(kNotApplied),
                    true);
    }
    return refuse(line, true);
  };
  if (!SameFile(Look(aside), target_entry_, false)) return put_back(changed);

  // The copy takes the name in the spelling the host stored it in.
  RenameFile2(WorkName, target_spelling_);
  if (!IoOK) {
    // With a backup the old target goes back and the run changes nothing.
    if (had_backup) {
      return put_back("Unable to replace " + TargetName +
                      std::string(kNotApplied));
    }
    // Without one the old target is the backup now, and the work file, the
    // only patched copy, is kept for the next run to install.
    keep_work_file_ = true;
    return refuse("Unable to install " + WorkName + " as " + TargetName +
                      ", the patched copy is in " + WorkName +
                      ", the original in " + backup + ".",
                  true);
  }
  claims.Release();
  (void)dos::Dos().Close(hold);
  installed_ = true;
  // The old target goes only now that its copy has its name. A failed erase
  // is logged and the line still written: the next run removes the aside.
  if (had_backup) EraseFName(aside);
  // One commit makes the renames and the erase durable: a journalling file
  // system keeps the order of the changes in one directory, so a power
  // loss before this point leaves a state the next run finishes.
  CommitDirectoryOf(TargetName);
  rtl::WriteLineThenEndIfInterrupted(TargetName +
                                     " has been successfully patched.");
}

void RunPatchJob() {
  std::unique_ptr<PatchJob> job = PatchJob::Init();
  if (!job) return;
  job->Execute();
  job->Done();
}

}  // namespace renvola

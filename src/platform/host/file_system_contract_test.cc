// The contract of host::FileSystem, one suite for every implementation
// built here: the host's own (Linux natively, Windows under wine) and the
// in-memory one of the test support. Each case says which implementations
// must pass it; one that cannot is skipped with the reason. The promises
// written in file_system.h are required of every implementation: an
// exclusive create never follows a link, locks belong to the handle, a read
// is short only at the end of the file, a rename that may not replace
// never does, a close releases the handle even when it reports an error.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/file_system.h"
#include "tests/support/mem_file_system.h"
#include "tests/support/scratch_dir.h"

namespace renvola::host {
namespace {

enum class Impl { kLinux, kWindows, kMemory };

// One implementation with a place to work in.
class Place {
 public:
  virtual ~Place() = default;
  virtual FileSystem* fs() = 0;
  virtual std::string Path(const std::string& name) const = 0;
  // A folder holding TARGET ("keep"), LINK, a symbolic link to it, and
  // DANGLING, one to NOWHERE, which does not exist: its path with a
  // separator at the end, or "" when the host cannot make links.
  virtual std::string PrepareLinks() = 0;
};

class NativePlace : public Place {
 public:
  NativePlace() { EXPECT_TRUE(scratch_.ok()); }
  FileSystem* fs() override { return DefaultFileSystem(); }
  std::string Path(const std::string& name) const override {
#ifdef _WIN32
    return scratch_.path() + "\\" + name;
#else
    return scratch_.path() + "/" + name;
#endif
  }
  std::string PrepareLinks() override {
#ifdef _WIN32
    // Wine makes no symbolic link through CreateSymbolicLinkW; its test
    // runner (tests/windows/wine_test.py) prepares them on the Linux side.
    const char* dir = std::getenv("RENVOLA_LINK_DIR");
    return dir != nullptr ? std::string(dir) + "\\" : "";
#else
    const std::string dir = Path("links/");
    const bool made = mkdir(dir.c_str(), 0755) == 0 &&
                      symlink("TARGET", (dir + "LINK").c_str()) == 0 &&
                      symlink("NOWHERE", (dir + "DANGLING").c_str()) == 0;
    FileHandle f = kNoFile;
    OpenRequest create;
    create.access = Access::kWrite;
    create.disposition = Disposition::kCreateExclusive;
    size_t done = 0;
    return made && fs()->Open(dir + "TARGET", create, &f) == HostError::kOk &&
                   fs()->Write(f, "keep", 4, &done) == HostError::kOk &&
                   fs()->Close(f) == HostError::kOk
               ? dir
               : "";
#endif
  }

 private:
  testing::ScratchDir scratch_;
};

class MemoryPlace : public Place {
 public:
  MemoryPlace() { EXPECT_EQ(fs_.MakeDirectory("/work"), HostError::kOk); }
  FileSystem* fs() override { return &fs_; }
  std::string Path(const std::string& name) const override {
    return "/work/" + name;
  }
  std::string PrepareLinks() override {
    FileHandle f = kNoFile;
    OpenRequest create;
    create.access = Access::kWrite;
    create.disposition = Disposition::kCreateExclusive;
    size_t done = 0;
    return fs_.MakeDirectory("/links") == HostError::kOk &&
                   fs_.MakeSymbolicLink("TARGET", "/links/LINK") ==
                       HostError::kOk &&
                   fs_.MakeSymbolicLink("NOWHERE", "/links/DANGLING") ==
                       HostError::kOk &&
                   fs_.Open("/links/TARGET", create, &f) == HostError::kOk &&
                   fs_.Write(f, "keep", 4, &done) == HostError::kOk &&
                   fs_.Close(f) == HostError::kOk
               ? "/links/"
               : "";
  }
  testing::MemFileSystem& mem() { return fs_; }

 private:
  testing::MemFileSystem fs_;
};

struct Implementation {
  const char* name;
  Impl impl;
};

// Shown by name where GoogleTest prints a case's parameter.
void PrintTo(const Implementation& implementation, std::ostream* os) {
  *os << implementation.name;
}

class FileSystemContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (GetParam().impl == Impl::kMemory) {
      place_ = std::make_unique<MemoryPlace>();
    } else {
      place_ = std::make_unique<NativePlace>();
    }
    fs_ = place_->fs();
  }

  Impl impl() const { return GetParam().impl; }
  std::string Path(const std::string& name) const { return place_->Path(name); }

  FileHandle Create(const std::string& name, const std::string& bytes,
                    bool read_only = false) {
    OpenRequest create;
    create.access = Access::kWrite;
    create.disposition = Disposition::kCreateExclusive;
    create.read_only = read_only;
    FileHandle f = kNoFile;
    EXPECT_EQ(fs_->Open(Path(name), create, &f), HostError::kOk) << name;
    size_t done = 0;
    EXPECT_EQ(fs_->Write(f, bytes.data(), bytes.size(), &done), HostError::kOk);
    EXPECT_EQ(done, bytes.size());
    return f;
  }
  void Make(const std::string& name, const std::string& bytes,
            bool read_only = false) {
    const FileHandle f = Create(name, bytes, read_only);
    EXPECT_EQ(fs_->Close(f), HostError::kOk);
  }
  FileHandle OpenWith(const std::string& name, Access access) {
    OpenRequest r;
    r.access = access;
    FileHandle f = kNoFile;
    EXPECT_EQ(fs_->Open(Path(name), r, &f), HostError::kOk) << name;
    return f;
  }
  std::string Contents(const std::string& name) {
    FileHandle f = kNoFile;
    if (fs_->Open(Path(name), OpenRequest(), &f) != HostError::kOk) {
      return "<missing>";
    }
    std::string text(1 << 16, '\0');
    size_t done = 0;
    EXPECT_EQ(fs_->Read(f, text.data(), text.size(), &done), HostError::kOk);
    EXPECT_EQ(fs_->Close(f), HostError::kOk);
    text.resize(done);
    return text;
  }
  LockAnswer Probe(FileHandle f, uint64_t offset, uint64_t length,
                   bool* beyond = nullptr) {
    LockProbe probe;
    EXPECT_EQ(fs_->ProbeLock(f, offset, length, LockKind::kExclusive, &probe),
              HostError::kOk);
    if (beyond != nullptr) *beyond = probe.beyond;
    return probe.answer;
  }
  static bool Refused(HostError e) {
    return e == HostError::kWouldBlock || e == HostError::kAccessDenied;
  }

  std::unique_ptr<Place> place_;
  FileSystem* fs_ = nullptr;
};

// Every implementation: an exclusive create fails with kExists at a name
// taken by a symbolic link, dangling or not, and never creates or opens
// what the link names.
TEST_P(FileSystemContract, ExclusiveCreateNeverFollowsALink) {
  const std::string dir = place_->PrepareLinks();
  if (dir.empty()) {
    GTEST_SKIP() << "no symbolic links can be made here (under wine, "
                    "tests/windows/wine_test.py makes them)";
  }
  OpenRequest create;
  create.access = Access::kReadWrite;
  create.disposition = Disposition::kCreateExclusive;
  for (const char* name : {"LINK", "DANGLING", "TARGET"}) {
    FileHandle f = kNoFile;
    EXPECT_EQ(fs_->Open(dir + name, create, &f), HostError::kExists) << name;
    EXPECT_EQ(f, kNoFile) << name;
    if (f != kNoFile) (void)fs_->Close(f);
  }
  FileHandle f = kNoFile;
  ASSERT_EQ(fs_->Open(dir + "TARGET", OpenRequest(), &f), HostError::kOk);
  char text[8] = {};
  size_t done = 0;
  EXPECT_EQ(fs_->Read(f, text, sizeof text, &done), HostError::kOk);
  EXPECT_EQ(std::string(text, done), "keep");
  EXPECT_EQ(fs_->Close(f), HostError::kOk);
  FileInfo info;
  EXPECT_EQ(fs_->InspectPath(dir + "NOWHERE", false, &info),
            HostError::kNotFound)
      << "the dangling link's target was created";
}

// POSIX and the in-memory file system: a look that does not follow links
// describes a link itself, dangling or not; one that follows describes
// what it names.
TEST_P(FileSystemContract, ALinkIsDescribedItself) {
  if (impl() == Impl::kWindows) {
    GTEST_SKIP() << "wine shows a Linux symbolic link as what it names (a "
                    "dangling one as missing), so no Windows call sees one";
  }
  const std::string dir = place_->PrepareLinks();
  ASSERT_FALSE(dir.empty());
  FileInfo info;
  for (const char* name : {"LINK", "DANGLING"}) {
    ASSERT_EQ(fs_->InspectPath(dir + name, false, &info), HostError::kOk);
    EXPECT_EQ(info.type, EntryType::kSymbolicLink) << name;
  }
  ASSERT_EQ(fs_->InspectPath(dir + "LINK", true, &info), HostError::kOk);
  EXPECT_EQ(info.type, EntryType::kRegular);
  EXPECT_EQ(info.size, 4u);
  EXPECT_EQ(fs_->InspectPath(dir + "DANGLING", true, &info),
            HostError::kNotFound);
}

// Every implementation: locks belong to the open handle, not the process.
// Another handle of this process is refused; closing a third handle of the
// file keeps them; closing the holder frees them; shared locks stand side
// by side.
TEST_P(FileSystemContract, LocksBelongToTheHandle) {
  Make("A", std::string(8192, '1'));
  const FileHandle a = OpenWith("A", Access::kReadWrite);
  const FileHandle b = OpenWith("A", Access::kReadWrite);
  ASSERT_EQ(fs_->LockRange(a, 4100, 1, LockKind::kExclusive, false),
            HostError::kOk);
  EXPECT_TRUE(Refused(fs_->LockRange(b, 4100, 1, LockKind::kExclusive, false)));
  EXPECT_TRUE(Refused(fs_->LockRange(b, 4100, 1, LockKind::kShared, false)));
  EXPECT_EQ(fs_->LockRange(b, 4101, 1, LockKind::kExclusive, false),
            HostError::kOk);
  // A third handle's close leaves a's lock in place (the trap of classic
  // POSIX locks, which belong to the process).
  const FileHandle c = OpenWith("A", Access::kRead);
  EXPECT_EQ(fs_->Close(c), HostError::kOk);
  EXPECT_TRUE(Refused(fs_->LockRange(b, 4100, 1, LockKind::kExclusive, false)));
  EXPECT_EQ(fs_->LockRange(a, 4100, 1, LockKind::kUnlock, false),
            HostError::kOk);
  EXPECT_EQ(fs_->LockRange(b, 4100, 1, LockKind::kExclusive, false),
            HostError::kOk);
  // Shared locks stand side by side; an exclusive one is refused beside
  // them.
  EXPECT_EQ(fs_->LockRange(a, 0, 1, LockKind::kShared, false), HostError::kOk);
  EXPECT_EQ(fs_->LockRange(b, 0, 1, LockKind::kShared, false), HostError::kOk);
  const FileHandle d = OpenWith("A", Access::kReadWrite);
  EXPECT_TRUE(Refused(fs_->LockRange(d, 0, 1, LockKind::kExclusive, false)));
  EXPECT_EQ(fs_->Close(a), HostError::kOk);
  EXPECT_EQ(fs_->Close(b), HostError::kOk);
  EXPECT_EQ(fs_->LockRange(d, 0, 0, LockKind::kExclusive, false),
            HostError::kOk)
      << "the closed handles' locks are gone";
  EXPECT_EQ(fs_->Close(d), HostError::kOk);
}

// Every implementation: the probe tells a free range from one held by
// another handle (and whether that lock reaches beyond the range) and from
// one under the handle's own lock, and lets go of nothing: the handle's own
// lock still refuses the others afterwards.
TEST_P(FileSystemContract, ProbeAnswersWithoutLettingGo) {
  Make("A", std::string(64, '1'));
  const FileHandle a = OpenWith("A", Access::kReadWrite);
  const FileHandle b = OpenWith("A", Access::kReadWrite);
  bool beyond = true;
  EXPECT_EQ(Probe(a, 7, 1, &beyond), LockAnswer::kFree);
  ASSERT_EQ(fs_->LockRange(b, 7, 1, LockKind::kExclusive, false),
            HostError::kOk);
  EXPECT_EQ(Probe(a, 7, 1, &beyond), LockAnswer::kHeldByOther);
  EXPECT_FALSE(beyond) << "a lock of that byte alone";
  EXPECT_EQ(Probe(a, 0, 16, &beyond), LockAnswer::kHeldByOther);
  EXPECT_FALSE(beyond);
  EXPECT_EQ(Probe(a, 8, 1), LockAnswer::kFree);
  ASSERT_EQ(fs_->LockRange(b, 7, 1, LockKind::kUnlock, false), HostError::kOk);
  ASSERT_EQ(fs_->LockRange(b, 6, 3, LockKind::kShared, false), HostError::kOk);
  EXPECT_EQ(Probe(a, 7, 1, &beyond), LockAnswer::kHeldByOther);
  EXPECT_TRUE(beyond) << "a lock of bytes 6 to 8";
  ASSERT_EQ(fs_->LockRange(b, 6, 3, LockKind::kUnlock, false), HostError::kOk);

  ASSERT_EQ(fs_->LockRange(a, 20, 4, LockKind::kExclusive, false),
            HostError::kOk);
  EXPECT_EQ(Probe(a, 21, 1), LockAnswer::kOverlapsOwn);
  EXPECT_EQ(Probe(a, 24, 1), LockAnswer::kFree);
  EXPECT_EQ(Probe(b, 21, 1), LockAnswer::kHeldByOther);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Probe(a, 18, 8), LockAnswer::kOverlapsOwn);
    EXPECT_TRUE(Refused(fs_->LockRange(b, 20, 1, LockKind::kExclusive, false)))
        << "the probe let go of the handle's own lock";
  }
  // Another's lock beside the handle's own, in one range: a host that says
  // it looked past its own locks must have seen it.
  ASSERT_EQ(fs_->LockRange(b, 25, 1, LockKind::kShared, false), HostError::kOk);
  LockProbe past;
  ASSERT_EQ(fs_->ProbeLock(a, 18, 10, LockKind::kExclusive, &past),
            HostError::kOk);
  EXPECT_TRUE(past.answer == LockAnswer::kHeldByOther ||
              (past.answer == LockAnswer::kOverlapsOwn && !past.past_own));
  if (fs_->ProbesPastOwnLocks()) {
    EXPECT_EQ(past.answer, LockAnswer::kHeldByOther)
        << "a host that always looks past its own locks saw the other's";
  }
  ASSERT_EQ(fs_->LockRange(b, 25, 1, LockKind::kUnlock, false), HostError::kOk);
  EXPECT_EQ(fs_->Close(a), HostError::kOk);
  EXPECT_EQ(Probe(b, 21, 1), LockAnswer::kFree);
  EXPECT_EQ(fs_->Close(b), HostError::kOk);
}

// Every implementation: a read is short only at the end of the file; there
// it moves what is left, then 0 bytes without an error.
TEST_P(FileSystemContract, ShortReadOnlyAtTheEnd) {
  std::string bytes(300001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Make("A", bytes);
  const FileHandle f = OpenWith("A", Access::kRead);
  std::string back;
  std::vector<char> buffer(65536);
  for (;;) {
    size_t done = 0;
    ASSERT_EQ(fs_->Read(f, buffer.data(), buffer.size(), &done),
              HostError::kOk);
    back.append(buffer.data(), done);
    if (done < buffer.size()) {
      EXPECT_EQ(back.size(), bytes.size()) << "a short read before the end";
      break;
    }
  }
  size_t done = 1;
  EXPECT_EQ(fs_->Read(f, buffer.data(), buffer.size(), &done), HostError::kOk);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(back == bytes);
  // One read of the whole file moves it all.
  int64_t at = -1;
  ASSERT_EQ(fs_->Seek(f, 0, Whence::kStart, &at), HostError::kOk);
  std::string whole(bytes.size() + 10, '\0');
  ASSERT_EQ(fs_->Read(f, whole.data(), whole.size(), &done), HostError::kOk);
  EXPECT_EQ(done, bytes.size());
  EXPECT_EQ(fs_->Close(f), HostError::kOk);
}

// Every implementation: an open that asks for it describes what it opened
// as InspectFile does, both for an existing file and for a new one, and
// the handle reads and writes as any other.
TEST_P(FileSystemContract, AnOpenDescribesWhatItOpened) {
  const std::string bytes(200000, 'x');
  Make("A", bytes);
  FileInfo described, inspected;
  OpenRequest existing;
  existing.access = Access::kReadWrite;
  existing.describe = &described;
  FileHandle f = kNoFile;
  ASSERT_EQ(fs_->Open(Path("A"), existing, &f), HostError::kOk);
  ASSERT_EQ(fs_->InspectFile(f, &inspected), HostError::kOk);
  EXPECT_EQ(described.type, EntryType::kRegular);
  EXPECT_EQ(described.size, bytes.size());
  EXPECT_EQ(described.volume, inspected.volume);
  EXPECT_EQ(described.file, inspected.file);
  EXPECT_EQ(described.read_only, inspected.read_only);
  std::string back(bytes.size() + 1, '\0');
  size_t done = 0;
  ASSERT_EQ(fs_->Read(f, back.data(), back.size(), &done), HostError::kOk);
  EXPECT_EQ(done, bytes.size()) << "a read of the whole file moves it all";
  ASSERT_EQ(fs_->Write(f, "yz", 2, &done), HostError::kOk);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(fs_->Close(f), HostError::kOk);

  OpenRequest create;
  create.access = Access::kWrite;
  create.disposition = Disposition::kCreateExclusive;
  create.describe = &described;
  ASSERT_EQ(fs_->Open(Path("B"), create, &f), HostError::kOk);
  EXPECT_EQ(described.type, EntryType::kRegular);
  EXPECT_EQ(described.size, 0u);
  ASSERT_EQ(fs_->Write(f, bytes.data(), bytes.size(), &done), HostError::kOk);
  EXPECT_EQ(done, bytes.size());
  EXPECT_EQ(fs_->Close(f), HostError::kOk);
  FileInfo a;
  ASSERT_EQ(fs_->InspectPath(Path("A"), true, &a), HostError::kOk);
  EXPECT_EQ(a.size, bytes.size() + 2);
}

// Every implementation: fetching the size and dropping the cached data
// (what the coherent lock path does) change nothing a handle reads or its
// position, lose no write, and a read after them sees what another handle
// wrote meanwhile.
TEST_P(FileSystemContract, FetchAndDropKeepTheDataAndThePosition) {
  Make("A", "abcdef");
  const FileHandle writer = OpenWith("A", Access::kReadWrite);
  const FileHandle reader = OpenWith("A", Access::kRead);
  char buffer[16];
  size_t done = 0;
  ASSERT_EQ(fs_->Read(reader, buffer, 3, &done), HostError::kOk);
  ASSERT_EQ(done, 3u);
  ASSERT_EQ(fs_->Write(writer, "XYZWVU12", 8, &done), HostError::kOk);
  fs_->DropCachedData(writer);
  fs_->FetchSizeFromServer(reader);
  fs_->DropCachedData(reader);
  FileInfo st;
  ASSERT_EQ(fs_->InspectFile(reader, &st), HostError::kOk);
  EXPECT_EQ(st.size, 8u);
  ASSERT_EQ(fs_->Read(reader, buffer, sizeof buffer, &done), HostError::kOk);
  EXPECT_EQ(std::string(buffer, done), "WVU12");
  EXPECT_EQ(fs_->Close(reader), HostError::kOk);
  EXPECT_EQ(fs_->Close(writer), HostError::kOk);
  EXPECT_EQ(Contents("A"), "XYZWVU12");
}

// Every implementation: a rename that may not replace fails with kExists
// at a taken name and changes neither name; one that may, replaces.
TEST_P(FileSystemContract, RenameThatMayNotReplaceNeverDoes) {
  Make("A", "first");
  Make("B", "second");
  const HostError e = fs_->Rename(Path("A"), Path("B"), RenameMode::kNoReplace);
  if (e == HostError::kNotSupported || e == HostError::kInvalid) {
    EXPECT_EQ(Contents("B"), "second");
    GTEST_SKIP() << "this filesystem cannot promise a rename that does not "
                    "replace, and says so";
  }
  EXPECT_EQ(e, HostError::kExists);
  EXPECT_EQ(Contents("A"), "first");
  EXPECT_EQ(Contents("B"), "second");
  EXPECT_EQ(fs_->Rename(Path("A"), Path("C"), RenameMode::kNoReplace),
            HostError::kOk);
  EXPECT_EQ(Contents("A"), "<missing>");
  EXPECT_EQ(Contents("C"), "first");
  EXPECT_EQ(fs_->Rename(Path("C"), Path("B"), RenameMode::kReplace),
            HostError::kOk);
  EXPECT_EQ(Contents("B"), "first");
  EXPECT_EQ(Contents("C"), "<missing>");
}

// Every implementation: after Close, whatever it reported, the handle's
// locks are gone. Only the in-memory file system can be made to fail a
// close on purpose; there the failed close must release too.
TEST_P(FileSystemContract, CloseReleasesEvenWhenItFails) {
  Make("A", "data");
  const FileHandle a = OpenWith("A", Access::kReadWrite);
  const FileHandle b = OpenWith("A", Access::kReadWrite);
  ASSERT_EQ(fs_->LockRange(a, 0, 0, LockKind::kExclusive, false),
            HostError::kOk);
  const bool fails = impl() == Impl::kMemory;
  if (fails) {
    static_cast<MemoryPlace*>(place_.get())
        ->mem()
        .FailNextClose(HostError::kIoFault);
  }
  EXPECT_EQ(fs_->Close(a), fails ? HostError::kIoFault : HostError::kOk);
  EXPECT_EQ(fs_->LockRange(b, 0, 0, LockKind::kExclusive, false),
            HostError::kOk)
      << "the closed handle still holds its lock";
  bool elsewhere = true;
  const HostError scan = fs_->ScanForOtherOpens(b, &elsewhere);
  if (scan == HostError::kOk) {
    EXPECT_FALSE(elsewhere) << "the closed handle is still open";
  }
  EXPECT_EQ(fs_->Close(b), HostError::kOk);
}

// Every implementation: while another handle has the file open, exclusive
// use is never granted, and a scan (where the host has one) sees it.
TEST_P(FileSystemContract, OtherOpensAreSeen) {
  Make("A", "data");
  const FileHandle a = OpenWith("A", Access::kReadWrite);
  const FileHandle b = OpenWith("A", Access::kRead);
  bool kept = true;
  EXPECT_NE(fs_->TryExclusiveUse(a, false, &kept), HostError::kOk);
  EXPECT_FALSE(kept);
  bool elsewhere = false;
  const HostError scan = fs_->ScanForOtherOpens(a, &elsewhere);
  if (impl() != Impl::kWindows) {
    EXPECT_EQ(scan, HostError::kOk);
    EXPECT_TRUE(elsewhere);
  } else {
    // Windows enforces sharing in the open itself and has no scan.
    EXPECT_EQ(scan, HostError::kNotSupported);
  }
  EXPECT_EQ(fs_->Close(b), HostError::kOk);
  EXPECT_EQ(fs_->Close(a), HostError::kOk);
}

// Every implementation: what a name is and how opens, renames, removes and
// file times answer.
TEST_P(FileSystemContract, NamesAndTimes) {
  Make("A", "first");
  FileHandle f = kNoFile;
  OpenRequest create;
  create.disposition = Disposition::kCreateExclusive;
  EXPECT_EQ(fs_->Open(Path("A"), create, &f), HostError::kExists);
  EXPECT_EQ(fs_->Open(Path("missing"), OpenRequest(), &f),
            HostError::kNotFound);
  const HostError deeper = fs_->Open(Path("nodir/x"), OpenRequest(), &f);
  EXPECT_TRUE(deeper == HostError::kNotFound ||
              deeper == HostError::kNotDirectory)
      << static_cast<int>(deeper);
  EXPECT_EQ(f, kNoFile);

  // A time long ago, odd second and fraction too, survives the round trip
  // to the precision the host keeps (100 ns on Windows, finer elsewhere);
  // the size is seen.
  ASSERT_EQ(fs_->Open(Path("A"), OpenRequest(), &f), HostError::kOk);
  EXPECT_EQ(fs_->SetFileTime(f, 1000000001, 123456789), HostError::kOk);
  FileInfo info;
  EXPECT_EQ(fs_->InspectFile(f, &info), HostError::kOk);
  EXPECT_EQ(fs_->Close(f), HostError::kOk);
  EXPECT_EQ(info.modified, 1000000001);
  EXPECT_GE(info.modified_nanoseconds, 123456700);
  EXPECT_LE(info.modified_nanoseconds, 123456789);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.type, EntryType::kRegular);
  EXPECT_FALSE(info.read_only);
  FileInfo by_name;
  EXPECT_EQ(fs_->InspectPath(Path("A"), false, &by_name), HostError::kOk);
  EXPECT_EQ(by_name.volume, info.volume);
  EXPECT_EQ(by_name.file, info.file);

  // The read-only attribute of a new file is kept and reported; its name
  // can still be removed.
  Make("C", "", /*read_only=*/true);
  EXPECT_EQ(fs_->InspectPath(Path("C"), false, &info), HostError::kOk);
  EXPECT_TRUE(info.read_only);
  EXPECT_EQ(fs_->Remove(Path("C")), HostError::kOk);
  EXPECT_EQ(fs_->InspectPath(Path("C"), false, &info), HostError::kNotFound);
  EXPECT_EQ(fs_->Remove(Path("C")), HostError::kNotFound);

  std::vector<std::string> names;
  ASSERT_EQ(fs_->ListDirectory(Path(""), &names), HostError::kOk);
  EXPECT_NE(std::find(names.begin(), names.end(), "A"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "C"), names.end());
}

// Every implementation: seeking, cutting and extending a file.
TEST_P(FileSystemContract, TruncateAndSeek) {
  Make("A", "0123456789");
  const FileHandle f = OpenWith("A", Access::kReadWrite);
  int64_t at = 0;
  EXPECT_EQ(fs_->Seek(f, 3, Whence::kStart, &at), HostError::kOk);
  EXPECT_EQ(fs_->Truncate(f, 5), HostError::kOk);
  EXPECT_EQ(fs_->Seek(f, 0, Whence::kCurrent, &at), HostError::kOk);
  EXPECT_EQ(at, 3);
  EXPECT_EQ(fs_->Seek(f, 0, Whence::kEnd, &at), HostError::kOk);
  EXPECT_EQ(at, 5);
  EXPECT_EQ(fs_->Sync(f, SyncKind::kAll), HostError::kOk);
  EXPECT_EQ(fs_->Truncate(f, 7), HostError::kOk);
  EXPECT_EQ(fs_->Close(f), HostError::kOk);
  EXPECT_EQ(Contents("A"), std::string("01234\0\0", 7));
}

// Every implementation: a lock held by another handle is waited for at
// most the time given and then refused, with the other's lock untouched; a
// free range, or one let go meanwhile, is taken at once.
TEST_P(FileSystemContract, LockWithinGivesUpWhenTheTimeIsUp) {
  Make("A", std::string(16, '1'));
  const FileHandle a = OpenWith("A", Access::kReadWrite);
  const FileHandle b = OpenWith("A", Access::kReadWrite);
  EXPECT_EQ(fs_->LockRangeWithin(b, 1, 1, LockKind::kExclusive, 1000000000),
            HostError::kOk);
  EXPECT_EQ(fs_->LockRangeWithin(b, 1, 1, LockKind::kUnlock, 0),
            HostError::kOk);
  ASSERT_EQ(fs_->LockRange(a, 4, 1, LockKind::kExclusive, false),
            HostError::kOk);
  EXPECT_TRUE(
      Refused(fs_->LockRangeWithin(b, 4, 1, LockKind::kExclusive, 30000000)));
  EXPECT_TRUE(Refused(fs_->LockRangeWithin(b, 4, 1, LockKind::kShared, 0)));
  EXPECT_EQ(Probe(b, 4, 1), LockAnswer::kHeldByOther)
      << "the wait took or let go of a lock";
  ASSERT_EQ(fs_->LockRange(a, 4, 1, LockKind::kUnlock, false), HostError::kOk);
  EXPECT_EQ(fs_->LockRangeWithin(b, 4, 1, LockKind::kExclusive, 30000000),
            HostError::kOk);
  EXPECT_EQ(Probe(a, 4, 1), LockAnswer::kHeldByOther);
  EXPECT_EQ(fs_->Close(a), HostError::kOk);
  EXPECT_EQ(fs_->Close(b), HostError::kOk);
}

// Every implementation: a clone gives the new file the whole content of
// the other, or, where the file system cannot clone, leaves it as it was;
// either way the source is unchanged, and a write to the clone changes
// only the clone.
TEST_P(FileSystemContract, CloneIsTheWholeContentOrNothing) {
  std::string bytes(50000, '\0');  // within what Contents reads
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 13);
  Make("FROM", bytes);
  const FileHandle from = OpenWith("FROM", Access::kRead);
  const FileHandle to = Create("TO", "");
  const HostError e = fs_->CloneFile(from, to);
  if (e == HostError::kOk) {
    int64_t at = 0;
    ASSERT_EQ(fs_->Seek(to, 5, Whence::kStart, &at), HostError::kOk);
    size_t done = 0;
    ASSERT_EQ(fs_->Write(to, "x", 1, &done), HostError::kOk);
    EXPECT_EQ(fs_->Close(to), HostError::kOk);
    std::string expected = bytes;
    expected[5] = 'x';
    EXPECT_TRUE(Contents("TO") == expected) << "the clone is not the content";
  } else {
    EXPECT_EQ(fs_->Close(to), HostError::kOk);
    EXPECT_EQ(Contents("TO"), "") << "a failed clone changed the file";
  }
  EXPECT_TRUE(Contents("FROM") == bytes) << "the source changed";
  EXPECT_EQ(fs_->Close(from), HostError::kOk);
}

// POSIX: a lock is seen from another process, and goes when it ends.
// Windows proves the same with real programs under wine (the wine_e2e
// lock cases); an in-memory file system has no other processes.
TEST_P(FileSystemContract, LocksAreSeenFromAnotherProcess) {
  if (impl() == Impl::kMemory) {
    GTEST_SKIP() << "an in-memory file system has no other processes";
  }
#ifdef _WIN32
  GTEST_SKIP() << "proved with separate programs by the wine end-to-end runs";
#else
  Make("A", "data");
  const FileHandle a = OpenWith("A", Access::kReadWrite);
  ASSERT_EQ(fs_->LockRange(a, 2, 1, LockKind::kExclusive, false),
            HostError::kOk);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileHandle c = kNoFile;
    OpenRequest r;
    r.access = Access::kReadWrite;
    LockProbe probe;
    const bool ok =
        fs_->Open(Path("A"), r, &c) == HostError::kOk &&
        fs_->ProbeLock(c, 2, 1, LockKind::kExclusive, &probe) ==
            HostError::kOk &&
        probe.answer == LockAnswer::kHeldByOther &&
        fs_->LockRange(c, 2, 1, LockKind::kExclusive, false) !=
            HostError::kOk &&
        fs_->LockRange(c, 3, 1, LockKind::kExclusive, false) == HostError::kOk;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the other process did not see the lock";
  EXPECT_EQ(fs_->Close(a), HostError::kOk);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    EveryFileSystem, FileSystemContract,
    ::testing::Values(
#ifdef _WIN32
        Implementation{"Windows", Impl::kWindows},
#else
        Implementation{"Linux", Impl::kLinux},
#endif
        Implementation{"Memory", Impl::kMemory}),
    [](const ::testing::TestParamInfo<Implementation>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace renvola::host

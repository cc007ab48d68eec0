/*
 * Checks BufferedStream on files in a scratch directory, looking at the bytes transferred and also
 * at how many DOS calls that took. A test puts a file or creates one through the stream, drives it
 * with reads, peeks, seeks and writes, then compares status, position and file contents. A
 * ScriptedDos made after the stream counts the calls from there on, and a FaultHost makes chosen
 * host calls fail or limits the disk's room. The last test compares a long random run with a
 * string model.
 */
#include "platform/rtl/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/heap.h"
#include "tests/support/dos_files.h"
#include "tests/support/fault_host.h"

namespace renvola::rtl {
namespace {

using testing::GetFile;
using testing::PutFile;
using testing::ScratchDir;
using testing::ScriptedDos;

// The i / 251 term breaks the 256-byte cycle of i * 7: byte 0 is 0, byte 256 is 1 and byte 2048 is
// 8. This helps data from the wrong block show up as a mismatch.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

// The 0x55 filler makes zero-filling visible: a failed Read that left the destination alone would
// not compare equal to zeros.
std::string ReadBytes(BufferedStream& s, uint32_t n) {
  std::string out(n, '\x55');
  s.Read(out.data(), n);
  return out;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScratchDir dir_;
};

TEST_F(StreamTest, SmallReadsAndSeekBackStayInTheBuffer) {
  const std::string data = Pattern(5000);
  ASSERT_TRUE(PutFile("IN.BIN", data));
  auto s = BufferedStream::Create("IN.BIN", kStreamOpenRead, 2048);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Status(), kStreamOk);

  // Create reads nothing from the file, so this counter sees the first fill too.
  ScriptedDos counting;
  s->Seek(0);  // at the start already: no call
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ReadBytes(*s, 1), data.substr(i, 1));
  const int32_t mark = s->Position();
  EXPECT_EQ(mark, 100);
  EXPECT_EQ(ReadBytes(*s, 11), data.substr(100, 11));
  s->Seek(mark);
  EXPECT_EQ(s->Position(), mark);
  EXPECT_EQ(ReadBytes(*s, 11), data.substr(100, 11));
  s->Seek(2048);  // forward to the buffer's end: still no call
  EXPECT_EQ(counting.reads, 1);
  EXPECT_EQ(counting.seeks, 0);

  // Across the buffer's end: one more fill, no seek.
  s->Seek(2040);
  // 8 bytes come from the buffer and 4 from a fill at 2048, where the handle already stands after
  // the first fill.
  EXPECT_EQ(ReadBytes(*s, 12), data.substr(2040, 12));
  EXPECT_EQ(counting.reads, 2);
  EXPECT_EQ(counting.seeks, 0);
  // Back before what the buffer now holds: the file is asked again.
  s->Seek(10);
  EXPECT_EQ(ReadBytes(*s, 3), data.substr(10, 3));
  EXPECT_EQ(s->Status(), kStreamOk);
}

// A trigger near the buffer's end gets its bytes without a second read of
// what the buffer held; the refill after it ends at a multiple of the
// buffer size again, so later buffers are aligned with the file.
TEST_F(StreamTest, PeekReadAtLeastKeepsTheBufferedBytesAndRealigns) {
  const std::string data = Pattern(5000);
  ASSERT_TRUE(PutFile("IN.BIN", data));
  auto s = BufferedStream::Create("IN.BIN", kStreamOpenRead, 2048);
  ScriptedDos counting;
  uint32_t available = 0;
  ASSERT_NE(s->PeekRead(&available), nullptr);
  // Leaves 4 of 2048 bytes. Asking for 12 moves those 4 to the front and reads 2044 behind them,
  // so 2048 bytes are available from offset 2044.
  s->Skip(2044);
  const uint8_t* bytes = s->PeekReadAtLeast(12, &available);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(available, 2048u);
  EXPECT_EQ(std::memcmp(bytes, data.data() + 2044, 2048), 0);
  EXPECT_EQ(counting.reads, 2);
  EXPECT_EQ(counting.seeks, 0);
  s->Skip(2048);
  bytes = s->PeekRead(&available);  // up to 4096 only
  // The position is 4092, and 4092 % 2048 is 2044, so the refill stops after 4 bytes.
  EXPECT_EQ(available, 4u);
  EXPECT_EQ(std::memcmp(bytes, data.data() + 4092, 4), 0);
  s->Skip(4);
  bytes = s->PeekRead(&available);
  EXPECT_EQ(available, 5000u - 4096u);
  EXPECT_EQ(std::memcmp(bytes, data.data() + 4096, 5000 - 4096), 0);
  s->Skip(available);
  // At the end fewer than asked for, and no failure.
  EXPECT_EQ(s->PeekReadAtLeast(12, &available), nullptr);
  EXPECT_EQ(s->Status(), kStreamOk);
}

// A whole buffer's worth written with nothing buffered goes to the file in
// one write, from the caller's memory.
TEST_F(StreamTest, WholeBufferWriteGoesStraightToTheFile) {
  auto s = BufferedStream::Create("OUT.BIN", kStreamCreate, 2048);
  ScriptedDos counting;
  const std::string data = Pattern(4096 + 10);
  s->Write(data.data(), 2048);
  EXPECT_EQ(counting.writes, 1);
  s->Write(data.data() + 2048, 10);
  EXPECT_EQ(counting.writes, 1);
  // 10 + 2038 is exactly the capacity, and a full buffer stays put until the next write forces it
  // out.
  s->Write(data.data() + 2058, 2038);  // fills the buffer
  EXPECT_EQ(counting.writes, 1);
  s->Write(data.data() + 4096, 10);  // which goes whole
  EXPECT_EQ(counting.writes, 2);
  EXPECT_EQ(s->Close(), kStreamOk);
  EXPECT_EQ(counting.writes, 3);
  EXPECT_EQ(GetFile("OUT.BIN"), data);
}

TEST_F(StreamTest, PeekReadServesTheBufferAndEndsWithoutFailure) {
  const std::string data = Pattern(3000);
  ASSERT_TRUE(PutFile("IN.BIN", data));
  auto s = BufferedStream::Create("IN.BIN", kStreamOpenRead, 2048);
  ScriptedDos counting;
  uint32_t available = 0;
  const uint8_t* bytes = s->PeekRead(&available);
  ASSERT_EQ(available, 2048u);
  EXPECT_EQ(std::memcmp(bytes, data.data(), 2048), 0);
  s->Skip(2000);
  EXPECT_EQ(s->Position(), 2000);
  bytes = s->PeekRead(&available);  // what is left: no file call
  EXPECT_EQ(available, 48u);
  EXPECT_EQ(counting.reads, 1);
  s->Skip(48);
  bytes = s->PeekRead(&available);
  // The second fill gets what the file has left, 3000 - 2048 = 952 bytes.
  EXPECT_EQ(available, 952u);
  EXPECT_EQ(std::memcmp(bytes, data.data() + 2048, 952), 0);
  s->Skip(952);
  EXPECT_EQ(s->PeekRead(&available), nullptr);
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(s->Status(), kStreamOk);
  EXPECT_EQ(s->Position(), 3000);

  renvola::testing::FaultHost faults;
  // A failed read returns nullptr just as the end of the file does; only the status and code tell
  // them apart.
  faults.Add({renvola::testing::HostCall::kRead, 1, false,
              host::HostError::kIoFault, 0, nullptr});
  s->Seek(0);
  EXPECT_EQ(s->PeekRead(&available), nullptr);
  EXPECT_EQ(s->Status(), kStreamReadError);
  EXPECT_EQ(s->ErrorInfo(), dos::kReadFault);
}

TEST_F(StreamTest, SizeIsTheLengthAndKeepsThePosition) {
  const std::string data = Pattern(3000);
  ASSERT_TRUE(PutFile("IN.BIN", data));
  auto in = BufferedStream::Create("in.bin", kStreamOpenRead, 1024);
  ASSERT_EQ(in->Status(), kStreamOk);
  EXPECT_EQ(ReadBytes(*in, 5), data.substr(0, 5));
  EXPECT_EQ(in->Size(), 3000);
  EXPECT_EQ(in->Position(), 5);
  // 1019 bytes are still buffered after the first 5, and the other 981 come from a second fill at
  // 1024.
  EXPECT_EQ(ReadBytes(*in, 2000), data.substr(5, 2000));

  auto out = BufferedStream::Create("OUT.BIN", kStreamCreate, 1024);
  ASSERT_EQ(out->Status(), kStreamOk);
  out->Write(data.data(), 100);  // buffered, not yet in the file
  EXPECT_EQ(out->Size(), 100);
  // The 100 pending bytes are flushed first, then these 2000 go straight to the file. Size()
  // afterwards combines 2100 bytes in the file with 10 buffered.
  out->Write(data.data() + 100, 2000);  // larger than the buffer
  out->Write(data.data() + 2100, 10);
  EXPECT_EQ(out->Size(), 2110);
  EXPECT_EQ(out->Position(), 2110);
  out.reset();  // dispose flushes
  EXPECT_EQ(GetFile("OUT.BIN"), data.substr(0, 2110));
}

TEST_F(StreamTest, CreateTruncatesAndWritesOutOnClose) {
  ASSERT_TRUE(PutFile("OUT.BIN", Pattern(5000)));
  auto out = BufferedStream::Create("OUT.BIN", kStreamCreate, 64);
  ASSERT_EQ(out->Status(), kStreamOk);
  out->Write("abc", 3);
  EXPECT_EQ(out->Close(), kStreamOk);
  EXPECT_EQ(GetFile("OUT.BIN"), "abc");
  // Closed: transfers fail instead of touching a stale handle.
  out->Write("d", 1);
  EXPECT_EQ(out->Status(), kStreamWriteError);
  EXPECT_EQ(GetFile("OUT.BIN"), "abc");
}

// Each case still yields a stream, since nullptr is kept for a lack of memory. The third case has
// a high byte, 0x41, that Create does not handle.
TEST_F(StreamTest, OpenFailureIsAnInitError) {
  struct Case {
    const char* name;
    uint16_t mode;
    uint16_t info;
  } cases[] = {
      {"MISSING.BIN", kStreamOpenRead, dos::kFileNotFound},
      {"NODIR\\NEW.BIN", kStreamCreate, dos::kPathNotFound},
      {"MISSING.BIN", 0x4100, dos::kInvalidFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = BufferedStream::Create(c.name, c.mode, 512);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Status(), kStreamInitError);
    EXPECT_EQ(s->ErrorInfo(), c.info);
    EXPECT_EQ(s->Position(), -1);
    EXPECT_EQ(s->Size(), -1);
    EXPECT_EQ(ReadBytes(*s, 4), std::string(4, '\0'));
  }
}

TEST_F(StreamTest, NoMemoryForTheBufferYieldsNoStreamAndNoFile) {
  const HeapErrorHandler saved = GetHeapErrorHandler();
  SetHeapErrorHandler([](uint16_t) { return 1; });
  // Leaves room for 1000 more bytes, fewer than the 2048 the buffer needs.
  SetHeapLimit(HeapInUse() + 1000);
  auto s = BufferedStream::Create("NEW.BIN", kStreamCreate, 2048);
  SetHeapLimit(SIZE_MAX);
  SetHeapErrorHandler(saved);
  EXPECT_EQ(s, nullptr);
  // The absent file shows that the buffer is requested before the create call.
  EXPECT_EQ(GetFile("NEW.BIN"), "<missing>");
}

TEST_F(StreamTest, ReadFailureZeroesAndStopsEverything) {
  const std::string data = Pattern(4000);
  ASSERT_TRUE(PutFile("IN.BIN", data));
  auto s = BufferedStream::Create("IN.BIN", kStreamOpenRead, 1024);
  ScriptedDos failing;
  renvola::testing::FaultHost faults;
  // The second read is the one to fail. The first fill of 1024 bytes serves the 1000, and the next
  // 100 find 24 buffered and need a refill. Those 24 must come back as zeros too.
  faults.Add({renvola::testing::HostCall::kRead, 2, false,
              host::HostError::kIoFault, 0, nullptr});
  EXPECT_EQ(ReadBytes(*s, 1000), data.substr(0, 1000));
  EXPECT_EQ(ReadBytes(*s, 100), std::string(100, '\0'));  // the refill fails
  EXPECT_EQ(s->Status(), kStreamReadError);
  EXPECT_EQ(s->ErrorInfo(), dos::kReadFault);
  EXPECT_EQ(s->Position(), -1);
  EXPECT_EQ(s->Size(), -1);
  // Data that was buffered before the failure is not served either.
  s->Seek(0);
  EXPECT_EQ(ReadBytes(*s, 1), std::string(1, '\0'));
  s->Write("x", 1);
  // Taken after the failure, so the seek that follows must add no DOS call.
  const int calls = failing.FileCalls();
  s->Seek(10);
  EXPECT_EQ(failing.FileCalls(), calls);
  EXPECT_EQ(s->Status(), kStreamReadError);  // the first failure stays
}

TEST_F(StreamTest, ReadingPastTheEndIsAFailure) {
  ASSERT_TRUE(PutFile("IN.BIN", "0123456789"));
  // With 4, the first 8 bytes bypass the buffer and a refill then finds 2 of the 3 wanted. With
  // 2048, those 2 are already buffered and the refill finds nothing. Both must fail alike.
  for (uint32_t buffer : {4u, 2048u}) {
    SCOPED_TRACE(buffer);
    auto s = BufferedStream::Create("IN.BIN", kStreamOpenRead, buffer);
    EXPECT_EQ(ReadBytes(*s, 8), "01234567");
    EXPECT_EQ(ReadBytes(*s, 3), std::string(3, '\0'));
    EXPECT_EQ(s->Status(), kStreamReadError);
    EXPECT_EQ(s->ErrorInfo(), 100);
    EXPECT_EQ(s->Position(), -1);
  }
}

TEST_F(StreamTest, FullDiskIsAWriteError) {
  auto s = BufferedStream::Create("OUT.BIN", kStreamCreate, 16);
  ScriptedDos disk;
  renvola::testing::FaultHost full;
  // The first 10 bytes go out when the second write does not fit in the 6 free bytes, the next 10
  // when the third arrives. The third write is larger than the buffer, goes straight to the file
  // and finds no room.
  full.SetRoom(20);
  const std::string data = Pattern(40);
  s->Write(data.data(), 10);
  s->Write(data.data() + 10, 10);  // fills the buffer: 10 go out
  s->Write(data.data() + 20, 20);  // 10 more fit, then the disk is full
  EXPECT_EQ(s->Status(), kStreamWriteError);
  EXPECT_EQ(s->ErrorInfo(), 101);
  EXPECT_EQ(s->Size(), -1);
  const int writes = disk.writes;
  s->Write("y", 1);
  // Disposing has nothing to flush, because the failure emptied the buffer.
  s.reset();
  EXPECT_EQ(disk.writes, writes);  // nothing more once failed
  EXPECT_EQ(GetFile("OUT.BIN").size(), 20u);
}

// Random reads, writes and seeks on a read/write stream against a string
// that models the file, over buffer sizes that put the buffer's edges
// everywhere.
TEST_F(StreamTest, MatchesAModelUnderMixedUse) {
  // Transfers are 1 to 40 bytes long, so the small sizes send many of them straight to the file,
  // while 100 and 4096 exceed every single transfer.
  for (uint32_t buffer : {1u, 3u, 16u, 100u, 4096u}) {
    SCOPED_TRACE(buffer);
    std::string model = Pattern(600);
    ASSERT_TRUE(PutFile("RW.BIN", model));
    auto s = BufferedStream::Create("RW.BIN", kStreamOpenReadWrite, buffer);
    ASSERT_EQ(s->Status(), kStreamOk);
    // Seeding with the buffer size makes a failing run repeatable.
    std::mt19937 rng(buffer);
    std::size_t pos = 0;
    for (int step = 0; step < 2000; ++step) {
      const int op = rng() % 5;
      const uint32_t n = 1 + rng() % 40;
      if (op == 0) {
        // The end itself is a valid target but nothing beyond it, so the model never needs a gap.
        pos = rng() % (model.size() + 1);
        s->Seek(static_cast<int32_t>(pos));
      } else if (op == 1 && pos + n <= model.size()) {
        // The condition above skips reads past the end, which would leave the stream failed for
        // the rest of the run.
        ASSERT_EQ(ReadBytes(*s, n), model.substr(pos, n)) << step;
        pos += n;
      } else if (op == 2) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        s->Write(bytes.data(), n);
        if (pos + n > model.size()) model.resize(pos + n);
        model.replace(pos, n, bytes);
        pos += n;
      } else if (op == 3) {
        // Must also count bytes from earlier writes that are still buffered.
        ASSERT_EQ(s->Size(), static_cast<int32_t>(model.size())) << step;
      } else if (op == 4) {
        uint32_t available = 0;
        const uint8_t* bytes = s->PeekRead(&available);
        ASSERT_EQ(bytes == nullptr, pos == model.size()) << step;
        // Only an upper bound holds, because a refill may stop early at a multiple of the buffer
        // size.
        ASSERT_LE(available, std::min<std::size_t>(buffer, model.size() - pos));
        if (bytes != nullptr) {
          ASSERT_EQ(
              std::string(reinterpret_cast<const char*>(bytes), available),
              model.substr(pos, available))
              << step;
        }
        // Ranges from nothing to all that was shown, so the next operation may start inside the
        // buffer or at its edge.
        const uint32_t skip = available == 0 ? 0 : rng() % (available + 1);
        s->Skip(skip);
        pos += skip;
      }
      ASSERT_EQ(s->Position(), static_cast<int32_t>(pos)) << step;
    }
    EXPECT_EQ(s->Close(), kStreamOk);
    EXPECT_EQ(GetFile("RW.BIN"), model);
  }
}

}  // namespace
}  // namespace renvola::rtl

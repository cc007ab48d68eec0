// Test helpers for the runtime's file code: the scratch directory to work in,
// files put and got through the DOS seam, and a wrapper around the seam
// that counts calls and injects failures.
#ifndef RENVOLA_TESTS_SUPPORT_DOS_FILES_H_
#define RENVOLA_TESTS_SUPPORT_DOS_FILES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/scratch_dir.h"

namespace renvola::rtl::testing {

using renvola::testing::ScratchDir;

// Creates name holding bytes; false on any failure.
inline bool PutFile(std::string_view name, std::string_view bytes) {
  dos::Handle h = 0;
  if (dos::Dos().Create(name, 0, &h) != 0) return false;
  uint32_t done = 0;
  const bool ok =
      dos::Dos().Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()),
                       &done) == 0 &&
      done == bytes.size();
  return dos::Dos().Close(h) == 0 && ok;
}

// The whole content of name; "<missing>" when it cannot be opened.
inline std::string GetFile(std::string_view name) {
  dos::Handle h = 0;
  if (dos::Dos().Open(name, dos::kAccessRead, &h) != 0) return "<missing>";
  std::string text;
  char buffer[65536];
  for (;;) {
    uint32_t done = 0;
    if (dos::Dos().Read(h, buffer, sizeof buffer, &done) != 0 || done == 0) {
      break;
    }
    text.append(buffer, done);
  }
  (void)dos::Dos().Close(h);
  return text;
}

// Counts the file calls and fails opens with a chosen code (faults of the
// host below, such as a full disk, come from testing::FaultHost). Installs
// itself as the services in force for its lifetime.
class ScriptedDos : public dos::DosWrapper {
 public:
  ScriptedDos() : DosWrapper(&dos::Dos()) { previous_ = dos::SetDos(this); }
  ~ScriptedDos() override { dos::SetDos(previous_); }

  dos::DosCode Open(std::string_view name, uint8_t mode,
                    dos::Handle* h) override {
    ++opens;
    last_mode = mode;
    if (open_error != 0) return open_error;
    return DosWrapper::Open(name, mode, h);
  }
  dos::DosCode Create(std::string_view name, uint8_t attr,
                      dos::Handle* h) override {
    ++creates;
    last_attr = attr;
    return DosWrapper::Create(name, attr, h);
  }
  dos::DosCode Close(dos::Handle h) override {
    ++closes;
    return DosWrapper::Close(h);
  }
  dos::DosCode Read(dos::Handle h, void* b, uint32_t n,
                    uint32_t* done) override {
    ++reads;
    return DosWrapper::Read(h, b, n, done);
  }
  dos::DosCode Write(dos::Handle h, const void* b, uint32_t n,
                     uint32_t* done) override {
    ++writes;
    return DosWrapper::Write(h, b, n, done);
  }
  dos::DosCode Seek(dos::Handle h, int32_t off, dos::SeekOrigin o,
                    uint32_t* p) override {
    ++seeks;
    return DosWrapper::Seek(h, off, o, p);
  }
  int FileCalls() const { return reads + writes + seeks; }

  int opens = 0, creates = 0, closes = 0, reads = 0, writes = 0, seeks = 0;
  uint8_t last_mode = 0xFF, last_attr = 0xFF;
  dos::DosCode open_error = dos::kOk;

 private:
  dos::DosServices* previous_ = nullptr;
};

}  // namespace renvola::rtl::testing

#endif  // RENVOLA_TESTS_SUPPORT_DOS_FILES_H_

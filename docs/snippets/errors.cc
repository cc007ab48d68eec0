// What failed, through the face: a status is tested as a result is; its
// Description() is the code's text and its Message() what the ERROR.LOG
// entry says failed. A failure that is the add-on's own gets an entry
// written as the library writes its own.
#include <cstdio>

#include <renvola/addon/record_file.h>
#include <renvola/addon/result.h>
#include <renvola/addon/session.h>

namespace {

using renvola::addon::RecordFile;
using renvola::addon::Result;
using renvola::addon::Session;
using renvola::addon::Status;

// The door's settings: one record of DOOR.CFG.
struct Settings {
  char lines;
};

// Reads the settings; a DOOR.CFG without a record is the add-on's own
// failure, logged as "(ReadSettings) - DOOR.CFG" with 2 (File Not Found).
Status ReadSettings(const Session& session, RecordFile* file,
                    Settings* settings) {
  const Result<int32_t> count = file->Count();
  if (!count) return count.status();
  if (*count == 0) return session.LogError("ReadSettings", "DOOR.CFG", 2);
  const Result<Settings> read = file->Read<Settings>(0);
  if (read) *settings = *read;
  return read.status();
}

}  // namespace

int main() {
  renvola::addon::SessionOptions options;
  options.program_name = "Door Settings";
  Result<Session> session = Session::Start(options);
  if (!session) {
    std::printf("No session: %s (%s)\n", session.status().Message().c_str(),
                session.status().Description().c_str());
    return 1;
  }
  Result<RecordFile> file =
      RecordFile::Open(*session, "DOOR.CFG", sizeof(Settings));
  if (!file) {
    std::printf("No DOOR.CFG: %s (%s)\n", file.status().Message().c_str(),
                file.status().Description().c_str());
    return 1;
  }

  Settings settings{24};
  const Status read = ReadSettings(*session, &file.value(), &settings);
  if (!read) {
    // "(ReadSettings) - DOOR.CFG (2 - File Not Found)"
    std::printf("No settings: %s (%s)\n", read.Message().c_str(),
                read.Description().c_str());
    if (!file->Append(settings)) return 1;
  }
  std::printf("Settings: %d lines\n", settings.lines);
  return 0;
}

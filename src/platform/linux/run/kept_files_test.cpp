#include "platform/linux/run/kept_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/os/files.h"
#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

TEST(KeptFiles, EveryFileKeyingWritesIsNamed) {
  DeviceMap map = defaultDeviceMap();
  map.ports[0x300] = {PortKind::log, "keys.log"};
  map.keyingLog = "keying.log";
  map.speaker = {SpeakerKind::wav, "out.wav", "rec.wav"};
  map.ptt.enabled = true;
  map.ptt.line = {PortKind::log, "ptt.log"};
  EXPECT_EQ(keyingFiles(map),
            (std::vector<std::string>{"keys.log", "ptt.log", "keying.log", "out.wav", "rec.wav"}));
}

// A message file written over a file that keying writes to is refused, by any name of it;
// every other file is written and read as before.
TEST(KeptFiles, AMessageFileIsNeverWrittenOverAFileKeyingWrites) {
  test::Folder folder;
  folder.write("keys.log", "1.0 02FC 1\n");
  const std::string keys = folder.file("keys.log"), linked = folder.file("other.log");
  ASSERT_EQ(::link(keys.c_str(), linked.c_str()), 0);
  auto files = keepingKeyingFiles(makePosixFileSystem(), {keys});
  struct Case {
    std::string name, cause;  // "" where the write goes ahead
  } cases[] = {
      {keys, keys + ": the keyer writes to it while keying"},
      {folder.file("sub/../keys.log"),
       folder.file("sub/../keys.log") + ": the keyer writes to it while keying (as " + keys + ")"},
      {linked, linked + ": the keyer writes to it while keying (as " + keys + ")"},
      {folder.file("message.txt"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fault fault;
    auto output = files->openWrite(c.name, fault);
    if (c.cause.empty()) {
      ASSERT_TRUE(output);
      EXPECT_FALSE(output->write("\" HI\"\r\n"));
      EXPECT_FALSE(output->commit());
    } else {
      EXPECT_FALSE(output);
      EXPECT_EQ(fault.kind, FaultKind::accessConflict);
      EXPECT_EQ(fault.subject + ": " + fault.osText, c.cause);
    }
  }
  EXPECT_EQ(folder.read("keys.log"), "1.0 02FC 1\n");
  EXPECT_EQ(folder.read("message.txt"), "\" HI\"\r\n");
  Fault fault;
  EXPECT_TRUE(files->openRead(keys, fault));  // R may read one
}

}  // namespace
}  // namespace dotward::linux_machine

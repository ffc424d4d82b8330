#include "platform/linux/file_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

TEST(FileDevices, EachFileForKeyingThatCouldBlockItIsNamedBeforeAnythingOpens) {
  Folder folder;
  const std::string fifo = folder.file("k.fifo"), plain = folder.file("k.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string why = ": a FIFO, not a regular file: writing to it can block the keyer";
  struct Case {
    std::function<void(DeviceMap&, const std::string&)> wire;
    std::string subject;
  };
  const Case cases[] = {
      {[](DeviceMap& m, const std::string& f) {
         m.ports[0x2FC] = {PortKind::log, f};
       },
       "port 2FCH: log "},
      {[](DeviceMap& m, const std::string& f) { m.keyingLog = f; }, "keying log "},
      {[](DeviceMap& m, const std::string& f) {
         m.speaker = {SpeakerKind::wav, f, ""};
       },
       "speaker: wav "},
      {[](DeviceMap& m, const std::string& f) { m.speaker.record = f; }, "speaker: recording "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    DeviceMap map = defaultDeviceMap();  // serial and parallel nodes are not files: not looked at
    c.wire(map, plain);
    EXPECT_EQ(refusedFileDevice(map), "");
    c.wire(map, fifo);
    EXPECT_EQ(refusedFileDevice(map), c.subject + fifo + why);
  }
}

}  // namespace
}  // namespace dotward::linux_machine

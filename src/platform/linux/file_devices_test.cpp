/*
 * Checks refusedFileDevice on real paths: five ways to wire a file into a device map, each tried
 * with a plain path that must pass, then with a FIFO and a path through a link, whose exact
 * messages are compared.
 */
#include "platform/linux/file_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

TEST(FileDevices, EachFileForKeyingThatCouldBlockOrMisleadItIsNamedBeforeAnythingOpens) {
  Folder folder;
  const std::string fifo = folder.file("k.fifo"), plain = folder.file("k.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A folder of the path that is a link, made where a file device would be written.
  const std::string linked = folder.file("via");
  // The link leads back to its own folder, so via/k.log names the same place as the plain path and
  // only the link can cause the refusal.
  ASSERT_EQ(::symlink(".", linked.c_str()), 0);
  const std::string refused[][2] = {
      {fifo, ": a FIFO, not a regular file: writing to it can block the keyer"},
      {linked + "/k.log", ": the folder " + linked +
                              " is a symbolic link, which is not followed: name the " +
                              "folder itself (.)"},
  };
  struct Case {
    std::function<void(DeviceMap&, const std::string&)> wire;
    std::string subject;
  };
  // Each subject stops just before the path: port 0x2FC wired to the FIFO gives "port 2FCH: log ",
  // then the path, then the reason.
  const Case cases[] = {
      {[](DeviceMap& m, const std::string& f) {
         m.ports[0x2FC] = {PortKind::log, f};
       },
       "port 2FCH: log "},
      {[](DeviceMap& m, const std::string& f) {
         m.ptt.enabled = true;
         m.ptt.line = {PortKind::log, f};
       },
       "PTT line: log "},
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
    // Wiring again overwrites the same entry, so one bad path is present at a time.
    for (const auto& [path, why] : refused) {
      c.wire(map, path);
      EXPECT_EQ(refusedFileDevice(map), c.subject + path + why);
    }
  }
}

}  // namespace
}  // namespace dotward::linux_machine

/*
 * Wires one path at a time into a device map, in each place that can name a file for keying, and
 * compares the exact refusal text. The first test uses paths that are bad in themselves, the
 * second uses files that must be kept. Each case carries a small function that sets its field, so
 * the same checks run over the different places.
 */
#include "platform/linux/run/file_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

TEST(FileDevices, EachFileForKeyingThatCouldBlockOrMisleadItIsNamedBeforeAnythingOpens) {
  Folder folder;
  // The plain k.log is never created: a file that is not there yet has to be accepted.
  const std::string fifo = folder.file("k.fifo"), plain = folder.file("k.log");
  // A plain open of a FIFO for writing waits for a reader, and there is none here, so the check
  // has to judge it without such an open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A folder of the path that is a link, made where a file device would be written.
  const std::string linked = folder.file("via");
  // The link leads back to the same folder, so via/k.log would land beside k.log and only the link
  // on its path can be the reason for refusal.
  ASSERT_EQ(::symlink(".", linked.c_str()), 0);
  // Each pair is a path and the text expected after it; the subject in front comes from the case.
  const std::string refused[][2] = {
      {fifo, ": a FIFO, not a regular file: writing to it can block the keyer"},
      {linked + "/k.log", ": the folder " + linked +
                              " is a symbolic link, which is not followed: name the " +
                              "folder itself (.)"},
  };
  // `wire` puts a path into one field of the map, and `subject` is how the refusal has to begin.
  struct Case {
    std::function<void(DeviceMap&, const std::string&)> wire;
    std::string subject;
  };
  const Case cases[] = {
      {[](DeviceMap& m, const std::string& f) {
         m.ports[0x2FC] = {PortKind::log, f};
       },
       "port 2FCH: log "},
      {[](DeviceMap& m, const std::string& f) {
         // Without this the PTT line's path would be skipped and nothing refused.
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
      {[](DeviceMap& m, const std::string& f) {
         // The monitor's files count only while it is enabled.
         m.monitor.enabled = true;
         m.monitor.device = "default";
         m.monitor.log = f;
       },
       "monitor: log "},
      {[](DeviceMap& m, const std::string& f) {
         m.monitor.enabled = true;
         m.monitor.device = "default";
         m.monitor.metrics = f;
       },
       "monitor: metrics "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    DeviceMap map = defaultDeviceMap();  // serial and parallel nodes are not files: not looked at
    // The good path goes first, which shows that the rest of the default map raises no refusal of
    // its own.
    c.wire(map, plain);
    EXPECT_EQ(refusedFileDevice(map), "");
    for (const auto& [path, why] : refused) {
      // Wiring again overwrites the same field, so the map holds one bad path at a time.
      c.wire(map, path);
      EXPECT_EQ(refusedFileDevice(map), c.subject + path + why);
    }
  }
}

// Keying never writes into the settings, the map or the message: by their name, by another name for
// it, or as the same file under another name.
TEST(FileDevices, TheSettingsTheMapAndTheMessageAreNoFileForKeying) {
  Folder folder;
  const std::string cfg = folder.file("DOTWARD.CFG"), dev = folder.file("DOTWARD.DEV");
  folder.write("DOTWARD.CFG", "\" TEST\",1,800,13,5,764,1,2,0,0\r\n");
  folder.write("DOTWARD.DEV", "[speaker]\n");
  const std::string linked = folder.file("settings.log");
  // A hard link has a name of its own but shares the inode, so comparing names cannot find it;
  // only the device and inode numbers can.
  ASSERT_EQ(::link(cfg.c_str(), linked.c_str()), 0);
  // The reason gives the kept file as the caller spelled it, here without its folder, while the
  // subject shows the full path that was wired.
  const std::string itself = ": DOTWARD.CFG itself: keying would write into it";
  struct Case {
    std::function<void(DeviceMap&, const std::string&)> wire;
    std::string path, expected;
  };
  const Case cases[] = {
      {[](DeviceMap& m, const std::string& f) {
         m.ports[0x2FC] = {PortKind::log, f};
       },
       cfg, "port 2FCH: log " + cfg + itself},
      {[](DeviceMap& m, const std::string& f) { m.keyingLog = f; }, folder.file("x/../DOTWARD.CFG"),
       "keying log " + folder.file("x/../DOTWARD.CFG") + itself},
      {[](DeviceMap& m, const std::string& f) {
         m.speaker = {SpeakerKind::wav, f, ""};
       },
       dev, "speaker: wav " + dev + ": DOTWARD.DEV itself: keying would write into it"},
      {[](DeviceMap& m, const std::string& f) { m.speaker.record = f; }, linked,
       "speaker: recording " + linked +
           ": the same file as DOTWARD.CFG: keying would write into it"},
      {[](DeviceMap& m, const std::string& f) { m.keyingLog = f; }, folder.file("keys.log"), ""},
      {[](DeviceMap& m, const std::string& f) {
         m.monitor.enabled = true;
         m.monitor.device = "default";
         m.monitor.metrics = f;
       },
       dev, "monitor: metrics " + dev + ": DOTWARD.DEV itself: keying would write into it"},
  };
  const std::string here = std::filesystem::current_path();
  // The kept names passed below are relative, so they mean this folder's files only while it is
  // the current one. The current folder belongs to the whole process, so it is put back at the
  // end.
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DeviceMap map = defaultDeviceMap();
    c.wire(map, c.path);
    EXPECT_EQ(refusedFileDevice(map, {"DOTWARD.CFG", "DOTWARD.DEV"}), c.expected);
    // With no names to keep, the same paths pass: they are regular or absent files with no
    // symbolic link in the way, so the refusal above came from the list alone.
    EXPECT_EQ(refusedFileDevice(map), "");
  }
  // The map's message file is kept as well, with or without names to keep.
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  DeviceMap map = defaultDeviceMap();
  // Neither name exists on disk, so this match rests on the names: "./beacon.txt" and "beacon.txt"
  // become the same absolute path.
  map.messageFile = "beacon.txt";
  map.keyingLog = "./beacon.txt";
  EXPECT_EQ(refusedFileDevice(map),
            "keying log ./beacon.txt: beacon.txt itself: keying would write into it");
  ASSERT_EQ(::chdir(here.c_str()), 0);
}

}  // namespace
}  // namespace dotward::linux_machine

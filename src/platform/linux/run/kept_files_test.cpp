/*
 * Checks which paths keyingFiles takes from a device map, then drives the wrapped file system
 * against real files in a temporary folder. The second test covers openWrite, which guards the
 * files that keying writes. The third covers openWriteNamed, which also guards the keyer's own
 * files and refuses symbolic links. Both compare the fault's kind and text, and read the files
 * back to see that a refusal changed nothing.
 */
#include "platform/linux/run/kept_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/os/files.h"
#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

TEST(KeptFiles, EveryFileKeyingWritesIsNamed) {
  DeviceMap map = defaultDeviceMap();
  // The default map's other ports are not logs, so this is the only port expected in the list.
  map.ports[0x300] = {PortKind::log, "keys.log"};
  map.keyingLog = "keying.log";
  map.speaker = {SpeakerKind::wav, "out.wav", "rec.wav"};
  map.ptt.enabled = true;
  map.ptt.line = {PortKind::log, "ptt.log"};
  // The order is fixed by keyingFiles: ports, PTT line, keying log, WAV output, recording. The PTT
  // log comes second here though it was set last.
  EXPECT_EQ(keyingFiles(map),
            (std::vector<std::string>{"keys.log", "ptt.log", "keying.log", "out.wav", "rec.wav"}));
}

// A message file written over a file that keying writes to is refused, by any name of it;
// every other file is written and read as before.
TEST(KeptFiles, AMessageFileIsNeverWrittenOverAFileKeyingWrites) {
  test::Folder folder;
  folder.write("keys.log", "1.0 02FC 1\n");
  const std::string keys = folder.file("keys.log"), linked = folder.file("other.log");
  // Another name for the same inode, which only the comparison by stat can match.
  ASSERT_EQ(::link(keys.c_str(), linked.c_str()), 0);
  auto files = keepingKeyingFiles(makePosixFileSystem(), {keys});
  // The "(as ...)" ending appears only when the name given differs from the listed one. There is
  // no folder sub, so that case matches by its normalised name, since stat would fail on it.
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
      // A false result from write and commit means that no fault came back.
      EXPECT_FALSE(output->write("\" HI\"\r\n"));
      EXPECT_FALSE(output->commit());
    } else {
      EXPECT_FALSE(output);
      // The refusal reaches the caller as a fault as well as a null file, with the reason placed
      // in osText.
      EXPECT_EQ(fault.kind, FaultKind::accessConflict);
      EXPECT_EQ(fault.subject + ": " + fault.osText, c.cause);
    }
  }
  // Keying's file still holds its line, so the refused attempts neither emptied nor replaced it.
  EXPECT_EQ(folder.read("keys.log"), "1.0 02FC 1\n");
  EXPECT_EQ(folder.read("message.txt"), "\" HI\"\r\n");
  Fault fault;
  EXPECT_TRUE(files->openRead(keys, fault));  // R may read one
}

// W names a file of the keyer's own (the settings, the map, the map's message file) or one
// through a symbolic link: refused, the file and the link's target untouched; S still
// writes the settings.
TEST(KeptFiles, AMessageFileIsNeverTheKeyersOwnNorReachedThroughALink) {
  test::Folder folder;
  folder.write("DOTWARD.CFG", "\" TEST\",1,800,13,5,764,1,2,0,0\r\n");
  folder.write("DOTWARD.DEV", "[message]\nfile = beacon.txt\n");
  folder.write("beacon.txt", "CQ");
  std::filesystem::create_directory(folder.file("elsewhere"));
  folder.write("elsewhere/target.txt", "kept");
  const std::string cfg = folder.file("DOTWARD.CFG"), map = folder.file("DOTWARD.DEV"),
                    message = folder.file("beacon.txt"),
                    target = folder.file("elsewhere/target.txt");
  // A hard link is not a symbolic link, so the path check lets it through and the inode comparison
  // with the settings has to catch it.
  ASSERT_EQ(::link(cfg.c_str(), folder.file("copy.cfg").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere/target.txt", folder.file("link.txt").c_str()), 0);
  // Here the link is a folder on the way and the file named below it does not exist, so the whole
  // path must be examined, not just its last part.
  ASSERT_EQ(::symlink("elsewhere", folder.file("linked").c_str()), 0);
  // The list of keying files is empty, so each refusal below comes from the own files or from a
  // link.
  auto files = keepingKeyingFiles(makePosixFileSystem(), {}, {cfg, map, message});
  const std::string own = ": the keyer's own file, which W never writes";
  struct Case {
    std::string name, cause;
  } cases[] = {
      {cfg, cfg + own},
      {map, map + own},
      {message, message + own},
      {folder.file("copy.cfg"), folder.file("copy.cfg") + own + " (as " + cfg + ")"},
      {folder.file("link.txt"), folder.file("link.txt") +
                                    ": a symbolic link, which is not followed: name the file "
                                    "itself (elsewhere/target.txt)"},
      {folder.file("linked/new.txt"), folder.file("linked/new.txt") + ": the folder " +
                                          folder.file("linked") +
                                          " is a symbolic link, which is not followed: name the "
                                          "folder itself (elsewhere)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fault fault;
    EXPECT_FALSE(files->openWriteNamed(c.name, fault));
    EXPECT_EQ(fault.kind, FaultKind::accessConflict);
    EXPECT_EQ(fault.subject + ": " + fault.osText, c.cause);
  }
  EXPECT_EQ(folder.read("beacon.txt"), "CQ");
  EXPECT_EQ(folder.read("elsewhere/target.txt"), "kept");
  // Following the linked folder would have created the new file here.
  EXPECT_FALSE(std::filesystem::exists(folder.file("elsewhere/new.txt")));
  Fault fault;
  // The same path that openWriteNamed refused above is accepted, because openWrite looks only at
  // the keying files. Adding the own files to that check would stop the settings from being saved.
  auto save = files->openWrite(cfg, fault);  // S
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->write("\" NEW\",1,800,13,5,764,1,2,0,0\r\n"));
  EXPECT_FALSE(save->commit());
  EXPECT_EQ(folder.read("DOTWARD.CFG"), "\" NEW\",1,800,13,5,764,1,2,0,0\r\n");
  // An ordinary name in the same folder still opens, so the guard does not refuse everything; the
  // commit succeeds even with nothing written.
  auto other = files->openWriteNamed(folder.file("message.txt"), fault);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->commit());
}

}  // namespace
}  // namespace dotward::linux_machine

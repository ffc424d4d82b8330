// System calls: stat, readlink (the device's class in sysfs, and whether a port is behind it),
// faccessat, open, close, unlink, ioperm, HIDIOCGRAWINFO; libgpiod's chip and line lookups;
// snd_pcm_open through makeAlsaTone.
#include "platform/linux/run/wiring_probe.h"

#include <fcntl.h>
#include <gpiod.h>
#include <grp.h>
#include <linux/hidraw.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/os/device_class.h"
#include "platform/linux/os/file_device.h"
#include "platform/linux/ports/key_device.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/time/pacing.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Port I/O through ioperm exists only on x86, so probeRaw compiles to a plain refusal where this
// is not defined.
#define DOTWARD_RAW_IO 1
#endif

namespace dotward::linux_machine {

namespace {

Probe failed(int error) { return {false, std::strerror(error)}; }

// "crw-rw---- root:dialout", as ls shows a node.
std::string modeText(const struct stat& st) {
  std::string text = S_ISCHR(st.st_mode) ? "c" : S_ISDIR(st.st_mode) ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  // The mask walks from owner read (0400) down to others' execute (01): at i = 4 it is 020, the
  // group's write bit. Mode 0660 thus comes out as rw-rw----.
  for (int i = 0; i < 9; ++i) text += (st.st_mode & (0400 >> i)) ? letters[i] : '-';
  // Both lookups return null for an id with no entry, as for a user since deleted; the bare number
  // is shown then.
  const passwd* user = getpwuid(st.st_uid);
  const group* owners = getgrgid(st.st_gid);
  text += " " + (user ? std::string(user->pw_name) : std::to_string(st.st_uid));
  text += ":" + (owners ? std::string(owners->gr_name) : std::to_string(st.st_gid));
  return text;
}

// Why this user may not open the node `st`, with the remedy when its group could.
std::string deniedText(const struct stat& st, int error) {
  std::string text = std::strerror(error);
  // The advice to join the group holds only if the refusal was about permissions and the group may
  // both read and write: 060 is group read (040) plus write (020). A node of mode 0640 gets the
  // bare error text.
  if (error != EACCES || (st.st_mode & 060) != 060) return text;
  const group* owners = getgrgid(st.st_gid);
  // Nobody is advised to join group 0, root's own; a group without a name cannot be suggested
  // either.
  if (owners == nullptr || st.st_gid == 0) return text;
  return text + " (the group " + owners->gr_name + " may open it: add this user to it)";
}

// Why the tty `st` has no modem lines to key (TIOCMGET and TIOCMSET fail on it with
// ENOTTY), read from its numbers and sysfs; "" for a serial port, or where neither says.
std::string noModemLines(const struct stat& st) {
  // Linux fixes these numbers: majors 136 to 143 and 3 are pseudo-terminal slaves. Major 5 minor 1
  // is /dev/console, left out below because it may stand for a real serial port. On major 4 the
  // virtual consoles end at minor 63, so 4:64, the first ttyS port, is not a console number.
  const unsigned kind = major(st.st_rdev), unit = minor(st.st_rdev);
  if ((kind >= 136 && kind <= 143) || kind == 3) return "a pseudo-terminal, not a serial port";
  // /dev/tty, /dev/ptmx and the virtual consoles: a tty with no port behind it in sysfs.
  const bool consoleNumber = (kind == 5 && unit != 1) || (kind == 4 && unit < 64);
  const std::string device =
      "/sys/dev/char/" + std::to_string(kind) + ":" + std::to_string(unit) + "/device";
  // A failed stat alone proves little, since it fails as well where sysfs is not mounted. Only
  // together with a class read as "tty" does it show that no port is behind the node.
  struct stat behind {};
  if (consoleNumber && charDeviceClass(st.st_rdev) == "tty" && ::stat(device.c_str(), &behind) != 0)
    return "a terminal, not a serial port";
  return "";
}

// Why `st` is not a tty at all; "" when it is one or sysfs does not say.
std::string notATty(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return "not a character device (not a tty)";
  if (const std::string kind = charDeviceClass(st.st_rdev); !kind.empty() && kind != "tty")
    return "not a tty (a " + kind + " device)";
  return "";
}

// Why `st` is not a hidraw node; "" when it is one or sysfs does not say.
std::string notAHidrawNode(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return "not a hidraw device (not a character device)";
  if (const std::string kind = charDeviceClass(st.st_rdev); !kind.empty() && kind != "hidraw")
    return "not a hidraw device (a " + kind + " device)";
  return "";
}

Probe probeSerial(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  // Every outcome below starts with this text, so the operator sees mode and owner whichever check
  // decides.
  const std::string node = "not opened, since opening raises DTR and RTS; " + modeText(st);
  // This comes first because st_rdev, which the later checks read, means something only for a
  // device node.
  if (!S_ISCHR(st.st_mode)) return {false, node + ": " + notATty(st)};
  // A node can outlive its driver or be made by hand. Opening it would then fail with ENXIO, so
  // that error's text is borrowed without opening.
  if (!charDeviceRegistered(st.st_rdev))
    return {false, node + ": no device behind its numbers (" + std::strerror(ENXIO) + ")"};
  if (const std::string wrong = notATty(st); !wrong.empty()) return {false, node + ": " + wrong};
  // AT_EACCESS asks with the effective ids, the ones an open would be judged by; by default
  // faccessat uses the real ids, which differ under set-uid.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
    return {false, node + ": " + deniedText(st, errno)};
  if (const std::string why = noModemLines(st); !why.empty())
    return {false, node + ": " + why + ": it has no modem lines to key"};
  return {true, node + ": this user may open it"};
}

Probe probeParallel(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved before the stat, which may overwrite errno. If the stat fails too, as on an absent
    // node, the open's own error is what gets reported.
    const int error = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return {false, modeText(st) + ": " + deniedText(st, error)};
    return failed(error);
  }
  ::close(fd);
  return {true, "opens (not claimed)"};
}

// The wiring is taken by value: a line given by name has its chip and number filled into this
// copy, and the caller's map stays as it was.
Probe probeGpio(PortWiring wiring) {
  std::string found;
  if (wiring.device.empty() && !wiring.lineName.empty()) {
    if (std::string problem = findGpioLine(wiring.lineName, wiring.device, wiring.line);
        !problem.empty())
      return {false, problem};
    found = "found on " + wiring.device + " line " + std::to_string(wiring.line) + ", ";
  }
  // Cleared so that an old error is not reported when the lookup fails without setting errno;
  // ENODEV stands in then.
  errno = 0;
  gpiod_chip* chip = gpiod_chip_open_lookup(wiring.device.c_str());
  if (chip == nullptr) return failed(errno != 0 ? errno : ENODEV);
  Probe probe;
  gpiod_line* line = gpiod_chip_get_line(chip, wiring.line);
  if (line == nullptr) {
    probe = {false, "no line " + std::to_string(wiring.line) + " on " + gpiod_chip_name(chip) +
                        ", which has " + std::to_string(gpiod_chip_num_lines(chip))};
  } else if (gpiod_line_is_used(line)) {
    const char* consumer = gpiod_line_consumer(line);
    probe = {false, "line in use by " + std::string(consumer ? consumer : "another program")};
  } else {
    const char* name = gpiod_line_name(line);
    const char* label = gpiod_chip_label(chip);
    probe = {true, std::string("line free") + (name ? std::string(" (") + name + ")" : "") +
                       " on " + gpiod_chip_name(chip) +
                       (label && *label ? std::string(" (") + label + ")" : "") +
                       ", not requested"};
  }
  // The line and its name, consumer and label strings belong to the chip, so it is closed only
  // after they have been copied into the probe's text.
  gpiod_chip_close(chip);
  probe.text = found + probe.text;
  return probe;
}

// The hidraw node is opened and its USB id read; nothing is written, so no pin moves.
Probe probeCm108(PortWiring wiring, const SpeakerWiring& speaker) {
  std::string chosen;
  if (wiring.device == "auto") {
    if (std::string problem = findNamedDevice(wiring, speaker); !problem.empty())
      return {false, problem};
    chosen = "chose " + wiring.device + ", " + wiring.chosen + "; ";
  }
  const int fd = ::open(wiring.device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (::stat(wiring.device.c_str(), &st) == 0)
      return {false, chosen + modeText(st) + ": " + deniedText(st, error)};
    return {false, chosen + std::strerror(error)};
  }
  hidraw_devinfo info{};
  const bool read = ioctl(fd, HIDIOCGRAWINFO, &info) == 0;
  // Kept before the close can change it; it has a meaning only when the ioctl failed.
  const int error = errno;
  ::close(fd);
  if (!read) return {false, chosen + "not a hidraw device: " + std::strerror(error)};
  char id[16];
  // The ids are signed 16-bit fields. Without the mask 0x8000 would be sign-extended and print as
  // ffff8000; with it the text is always nine characters and fits the buffer.
  std::snprintf(id, sizeof id, "%04x:%04x", info.vendor & 0xffff, info.product & 0xffff);
  if (!isCm108Family(static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product)))
    return {false, chosen + "not a CM108-family device (" + id + ")"};
  return {true, chosen + "opens, CM108-family " + id + ", GPIO" + std::to_string(wiring.line) +
                    " not written"};
}

Probe probeRaw([[maybe_unused]] uint16_t port) {
#ifdef DOTWARD_RAW_IO
  if (ioperm(port, 1, 1) != 0) return failed(errno);
  // The permission bit is cleared even if this thread already held it for the port, so probe
  // before keying needs it, not during.
  ioperm(port, 1, 0);
  return {true, "port I/O permitted"};
#else
  return {false, "no port I/O on this processor"};
#endif
}

}  // namespace

Probe probeFile(const std::string& path) {
  // A FIFO is named and never opened (its reader would see the end); anything else is
  // opened as keying would open it.
  std::string problem = fileDeviceProblem(path);
  if (!problem.empty()) return {false, problem};
  // Without O_CREAT an absent file shows itself as ENOENT, apart from one that may not be written.
  // The test below reads errno, so openFileDevice must leave it as the open set it.
  int fd = openFileDevice(path, O_WRONLY | O_APPEND, &problem);
  if (fd >= 0) {
    ::close(fd);
    return {true, "writable"};
  }
  if (errno != ENOENT) return {false, problem};
  // O_EXCL makes sure that the file unlinked below is the one created here: if another program
  // makes it in between, this open fails and that file is kept.
  fd = openFileDevice(path, O_WRONLY | O_CREAT | O_EXCL, &problem);
  if (fd < 0) return {false, problem};
  ::close(fd);
  ::unlink(path.c_str());
  return {true, "can be created"};
}

std::string wrongKindOfNode(const PortWiring& wiring) {
  const bool serial = wiring.kind == PortKind::serial;
  // With "auto" there is no node to look at yet; probeCm108 chooses one.
  if (!serial && !(wiring.kind == PortKind::cm108 && wiring.device != "auto")) return "";
  struct stat st {};
  if (::stat(wiring.device.c_str(), &st) != 0) return "";
  return serial ? notATty(st) : notAHidrawNode(st);
}

Probe probePort(const PortWiring& wiring, uint16_t port, const SpeakerWiring& speaker) {
  switch (wiring.kind) {
    case PortKind::cm108:
      return probeCm108(wiring, speaker);
    case PortKind::serial:
      return probeSerial(wiring.device);
    case PortKind::parport:
      return probeParallel(wiring.device);
    case PortKind::gpio:
      return probeGpio(wiring);
    case PortKind::raw:
      return probeRaw(port);
    case PortKind::log:
      // A key log is an ordinary file, so it leaves the switch for probeFile below.
      break;
  }
  return probeFile(wiring.device);
}

Probe probeSpeaker(const SpeakerWiring& wiring) {
  Probe probe{true, ""};
  Fault fault;
  switch (wiring.kind) {
    case SpeakerKind::automatic: {
      // The recording is taken out of the copy so that makeSpeaker does not open it; it is probed
      // on its own at the end. The speaker made is dropped at once and only the text of the choice
      // is kept.
      SpeakerWiring bare = wiring;
      bare.record.clear();
      makeSpeaker(bare, monotonicPacing(), &probe.text);
      probe.text = "auto: " + probe.text;
      break;
    }
    case SpeakerKind::alsa:
      // The tone is a temporary, destroyed as soon as the condition has been tested, so its render
      // thread is joined and the device closed before the text is set.
      if (makeAlsaTone(wiring.device, monotonicPacing(), fault))
        probe.text = "opens";
      else
        probe = {false, fault.osText.empty() ? "does not open" : fault.osText};
      break;
    case SpeakerKind::pcspkr:
      probe = pcSpeakerPresent(wiring.device) ? Probe{true, "opens"}
                                              : Probe{false, "no PC-speaker device opens"};
      break;
    case SpeakerKind::wav:
      probe = probeFile(wiring.device);
      break;
    case SpeakerKind::silent:
      probe.text = "sounds nothing";
      break;
  }
  // The automatic case has already put its own prefix before the choice.
  if (wiring.kind != SpeakerKind::automatic)
    probe.text = describeSpeaker(wiring) + ": " + probe.text;
  if (!wiring.record.empty()) {
    const Probe record = probeFile(wiring.record);
    // Both must work: a speaker that opens with a recording that cannot be written counts as
    // unusable, and the text still tells the two apart.
    probe.usable = probe.usable && record.usable;
    probe.text += "; recorded to " + wiring.record + ": " + record.text;
  }
  return probe;
}

}  // namespace dotward::linux_machine

/*
 * Checks a recording of keyed Morse against a key log and turns the outcome into an exit status.
 * The settings give the port and the byte that means key down, and the device map gives the pitch,
 * delay and unheard limit. The log is reduced to key changes of that one port, which go to the
 * hearing code before the audio does. Its verdicts, window by window, become a table on standard
 * output.
 */
#include "cli/hear_mode.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/error.h"
#include "platform/linux/capture/capture.h"
#include "platform/linux/os/files.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/map_text.h"
#include "platform/linux/wiring/notices.h"
#include "settings/config_file.h"

namespace dotward::cli {

namespace {

using namespace linux_machine;

// "02FC", as a key log writes a port.
std::string logPortName(unsigned port) {
  char name[8];
  std::snprintf(name, sizeof name, "%04X", port & 0xFFFF);
  return name;
}

// One key log line: "<seconds> <port, 4 hex> <byte>[ mark]" or a PTT line "<seconds> PTT <0|1>".
bool parseLine(const std::string& line, double& at, std::string& who, int& byte) {
  // Words after the third, such as "mark", are left unread, so they do not make a line invalid.
  std::istringstream in(line);
  std::string seconds, value;
  if (!(in >> seconds >> who >> value)) return false;
  char* end = nullptr;
  at = std::strtod(seconds.c_str(), &end);
  // The whole word must be a number. NaN must go too, since it would pass the check for time going
  // back.
  if (end == seconds.c_str() || *end != '\0' || !std::isfinite(at)) return false;
  // At most three digits keep std::stoi from overflowing; a sign is refused as well.
  if (value.empty() || value.size() > 3 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  byte = std::stoi(value);
  if (who == "PTT") return byte <= 1;
  return byte <= 255 && who.size() == 4 &&
         who.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

// Returns "" on success, else the message to show. After a failure `events` may hold the changes
// read before the bad line.
std::string readKeyLog(const std::string& name, uint16_t port, int keyDownValue,
                       std::vector<hearing::KeyEvent>& events) {
  events.clear();
  std::ifstream in(name, std::ios::binary);
  if (!in) return name + ": " + std::strerror(errno);
  const std::string wanted = logPortName(port);
  std::string line, other;
  int number = 0;
  double last = -1;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    double at = 0;
    std::string who;
    int byte = 0;
    if (!parseLine(line, at, who, byte))
      return name + ":" + std::to_string(number) +
             ": not a key log line (SECONDS PORT BYTE): " + map_text::shown(line);
    // PTT lines are skipped before the time check, so their times need not be in order.
    if (who == "PTT") continue;
    if (who != wanted) {
      if (other.empty()) other = who;
      continue;
    }
    if (at < last)
      return name + ":" + std::to_string(number) + ": its time goes back (" + std::to_string(at) +
             " s after " + std::to_string(last) + " s)";
    last = at;
    const bool down = byte == keyDownValue;
    // Only changes are kept: with key down 1, the bytes 1, 1, 2, 2 give one down and one up event.
    if (events.empty() || events.back().down != down) events.push_back({at, down});
  }
  if (in.bad()) return name + ": " + std::strerror(errno);
  if (events.empty() && !other.empty())
    return name + ": a key log of port " + other + ", not of port " + wanted + " that " +
           configFileName + " keys";
  if (events.empty()) return name + ": no key log line in it";
  return "";
}

// Returns 2 when an input cannot be used, 1 when a window failed, 0 otherwise.
int runHear(const std::string& recording, const std::string& keyLog) {
  Settings settings;
  try {
    auto files = makePosixFileSystem();
    readConfiguration(*files, settings);
  } catch (const RuntimeError& error) {
    logLine(error.cause.empty() ? std::string(configFileName) + ": " + error.message
                                : error.cause + " (" + error.message + ")");
    return 2;
  }
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    logLine(problem);
    return 2;
  }
  const long rounded = std::lround(settings.portAddress);
  // The range is checked before the cast to uint16_t, which would wrap a larger number onto
  // another port. 764 passes and is looked up as "02FC".
  if (rounded < 0 || rounded > 0xFFFF) {
    logLine(std::string(configFileName) + ": the port address " + std::to_string(rounded) +
            " is no port a key log names");
    return 2;
  }
  std::vector<hearing::KeyEvent> events;
  if (std::string bad =
          readKeyLog(keyLog, static_cast<uint16_t>(rounded), settings.keyDownValue, events);
      !bad.empty()) {
    logLine(bad);
    return 2;
  }
  Recording audio;
  if (std::string bad = readRecording(recording, audio); !bad.empty()) {
    logLine(bad);
    return 2;
  }
  hearing::HearingSettings hearingSettings;
  hearingSettings.pitchHz = map->monitor.pitchHz;
  // Milliseconds become seconds, 250 giving 0.25; every negative delay becomes exactly -1.
  hearingSettings.delayS = map->monitor.delayMs < 0 ? -1 : map->monitor.delayMs / 1000.0;
  hearingSettings.unheardWindows = static_cast<int>(map->monitor.unheard);
  hearing::HearingPtr hearing = hearing::startHearing(hearingSettings, audio.rate, std::nullopt);
  hearing::hearKeys(*hearing, events);
  std::string table = hearing::windowTableHeader();
  bool allHeard = true;
  auto take = [&](const std::vector<hearing::WindowVerdict>& verdicts) {
    for (const hearing::WindowVerdict& v : verdicts) {
      table += hearing::windowTableRow(v);
      // A window without keying may go unheard, but an alarm fails the run even there.
      if ((v.keyedS > 0 && !v.heard) || v.alarm != hearing::Alarm::none) allHeard = false;
    }
  };
  const std::span<const float> samples(audio.samples);
  const size_t second = static_cast<size_t>(audio.rate);
  // Audio goes in one second at a time, the last block shorter: 2.5 s makes three calls.
  for (size_t at = 0; at < samples.size(); at += second)
    take(hearing::hearAudio(*hearing, samples.subspan(at, std::min(second, samples.size() - at))));
  take(hearing::finishHearing(*hearing));
  std::fputs(table.c_str(), stdout);
  std::fflush(stdout);
  return allHeard ? 0 : 1;
}

}  // namespace dotward::cli

// [speaker], [log], [safety], [timing], [schedule] and [message].
#include "platform/linux/wiring/map_sections.h"

#include <string>

#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine::map_sections {

using namespace map_text;

std::string fileName(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
      value.find('"', 1) == value.size() - 1)
    return value.substr(1, value.size() - 2);
  return value;
}

namespace {

// Parses one speaker output value; returns "" or what is wrong.
std::string parseSpeaker(const std::string& value, SpeakerWiring& speaker) {
  std::string kind, rest;
  bool hasRest;
  splitKind(value, kind, rest, hasRest);
  if (hasRest && rest.empty()) return shown(kind + ":") + " needs a name after the colon";
  if (kind == "auto" || kind == "silent") {
    if (hasRest) return "\"" + kind + "\" takes no device";
    speaker.kind = kind == "auto" ? SpeakerKind::automatic : SpeakerKind::silent;
  } else if (kind == "alsa") {
    speaker.kind = SpeakerKind::alsa;
  } else if (kind == "pcspkr") {
    speaker.kind = SpeakerKind::pcspkr;
  } else if (kind == "wav") {
    if (!hasRest) return "\"wav\" needs a file: wav:FILE";
    speaker.kind = SpeakerKind::wav;
  } else {
    return "unknown speaker output " + shown(value) + " (auto, alsa, pcspkr, wav:FILE or silent)";
  }
  speaker.device = speaker.kind == SpeakerKind::wav ? fileName(rest) : rest;
  return "";
}

}  // namespace

std::string speakerEntry(const Entry& e, DeviceMap& map) {
  if (e.key == "output") return parseSpeaker(e.value, map.speaker);
  if (e.key == "record") {
    map.speaker.record = fileName(e.value);
    return "";
  }
  return "unknown key " + shown(e.key) + " in [speaker] (output or record)";
}

std::string logEntry(const Entry& e, DeviceMap& map) {
  if (e.key != "keying") return "unknown key " + shown(e.key) + " in [log] (keying)";
  map.keyingLog = fileName(e.value);
  return "";
}

std::string safetyEntry(const Entry& e, DeviceMap& map) {
  if (e.key != "longest_key_down")
    return "unknown key " + shown(e.key) + " in [safety] (longest_key_down)";
  unsigned seconds;
  if (!parseUnsigned(e.value, 86400, seconds))
    return "longest_key_down is whole seconds, 0 (no limit) to 86400: " + shown(e.value);
  map.longestKeyDown = seconds;
  return "";
}

// The busy loop never sleeps, so at real-time priority it would hold a processor from
// every other process for as long as the keyer runs: the map is refused whatever the
// order of the two keys.
std::string timingEntry(const Entry& e, DeviceMap& map) {
  TimingWiring& timing = map.timing;
  const std::string v = lower(e.value);
  if (e.key == "loop") {
    if (v != "clock" && v != "cpu") return "unknown loop " + shown(e.value) + " (clock or cpu)";
    timing.loop = v == "clock" ? SpinKind::clock : SpinKind::cpu;
  } else if (e.key == "priority") {
    if (v != "normal" && v != "realtime")
      return "unknown priority " + shown(e.value) + " (normal or realtime)";
    timing.priority = v == "normal" ? Priority::normal : Priority::realtime;
  } else {
    return "unknown key " + shown(e.key) + " in [timing] (loop or priority)";
  }
  if (timing.loop == SpinKind::cpu && timing.priority == Priority::realtime)
    return "priority = realtime needs loop = clock: the cpu loop never sleeps and at "
           "real-time priority would starve the machine";
  return "";
}

// One key of [schedule]; that the offset lies inside the period, and that a period is
// given at all, is checked once the whole map is read.
std::string scheduleEntry(const Entry& e, DeviceMap& map) {
  SlotSchedule& schedule = *map.schedule;
  const std::string v = lower(e.value);
  unsigned number = 0;
  if (e.key == "period") {
    if (!parseUnsigned(e.value, 86400, number) || number == 0)
      return "period is whole seconds, 1 to 86400: " + shown(e.value);
    schedule.period = static_cast<int32_t>(number);
  } else if (e.key == "offset") {
    if (!parseUnsigned(e.value, 86399, number))
      return "offset is whole seconds, 0 up to less than the period: " + shown(e.value);
    schedule.offset = static_cast<int32_t>(number);
  } else if (e.key == "require_sync") {
    if (v != "yes" && v != "no") return "require_sync is yes or no: " + shown(e.value);
    schedule.requireSync = v == "yes";
  } else if (e.key == "max_error_ms") {
    if (!parseUnsigned(e.value, 60000, number))
      return "max_error_ms is whole milliseconds, 0 to 60000: " + shown(e.value);
    schedule.maxErrorMs = static_cast<int32_t>(number);
  } else {
    return "unknown key " + shown(e.key) +
           " in [schedule] (period, offset, require_sync or max_error_ms)";
  }
  return "";
}

// The name is taken as the R command takes a typed one: whether it names a file that can
// be read is found at start-up, with the same errors.
std::string messageEntry(const Entry& e, DeviceMap& map) {
  if (e.key != "file") return "unknown key " + shown(e.key) + " in [message] (file)";
  map.messageFile = fileName(e.value);
  return "";
}

}  // namespace dotward::linux_machine::map_sections

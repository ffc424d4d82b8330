/*
 * Feeds a receiver's audio and the keyer's own key changes to a detector on one timeline, and
 * passes its verdicts to the window table, the metrics, the status line and the log; a carrier
 * alarm can also stop the keying. listenOnce is repeated until it returns false, then
 * finishListening collects the windows left. The turns share nextS, the clock time up to which the
 * detector has been fed, and gaps and overlaps are measured against it. HeardStatus joins the
 * verdict to the keyer's own status text.
 */
#include "listening/listener.h"

#include <algorithm>
#include <utility>

namespace dotward::listening {

using hearing::Alarm;
using hearing::KeyEvent;
using hearing::WindowVerdict;

Listener startListener(const ListenerSetup& setup) {
  Listener listener;
  listener.setup = setup;
  return listener;
}

namespace {

void handKeys(Listener& l) {
  // Changes taken before the detector exists stay in keys; begin calls this again once it has made
  // one.
  if (!l.hearing || l.keys.empty()) return;
  std::vector<KeyEvent> events;
  events.reserve(l.keys.size());
  for (const KeyChange& k : l.keys) events.push_back({k.atS, k.down});
  hearing::hearKeys(*l.hearing, events);
  l.keys.clear();
}

void tell(Listener&, ListenerParts& parts, const std::string& text) {
  parts.log.notice("monitor: " + text);
}

// A file that cannot be written is said once; the listening goes on without it.
void writeOut(Listener& l, ListenerParts& parts, const WindowVerdict& v) {
  if (!l.tableStopped)
    if (Fault fault =
            parts.files.appendRow(hearing::windowTableHeader(), hearing::windowTableRow(v))) {
      l.tableStopped = true;
      tell(l, parts,
           fault.subject + ": " + fault.osText + "; the window table stops, the listening goes on");
    }
  if (!l.metricsStopped)
    if (Fault fault = parts.files.replaceMetrics(hearing::metricsText(v))) {
      l.metricsStopped = true;
      tell(l, parts,
           fault.subject + ": " + fault.osText + "; the metrics stop, the listening goes on");
    }
}

void judge(Listener& l, ListenerParts& parts, std::vector<WindowVerdict> verdicts) {
  const double start = l.audioStartS;
  for (WindowVerdict& v : verdicts) {
    writeOut(l, parts, v);
    if (parts.status) parts.status(hearing::statusText(v));
    const auto news = hearing::newsFor(
        l.news, v, [&](double t) { return parts.utcOf ? parts.utcOf(start + t) : std::string(); });
    if (news) tell(l, parts, *news);
    // Decided before v is moved from but acted on last: stopKeying need not return, so the row,
    // the metrics, the status and the notice go out first.
    const bool stop = v.alarm == Alarm::carrier && l.setup.carrierStop && parts.stopKeying;
    l.verdicts.push_back(std::move(v));
    if (l.verdicts.size() > l.keepVerdicts)
      l.verdicts.erase(l.verdicts.begin(), l.verdicts.begin() + l.verdicts.size() / 2);
    if (stop) parts.stopKeying(news ? *news : "carrier while the key is up");
  }
}

// Samples on the detector's timeline up to the clock's `untilS`: silence.
void fillTo(Listener& l, ListenerParts& parts, double untilS) {
  // Cut to whole samples, and nextS moves by just those: 0.50007 s at 8000 a second gives 4000
  // samples, and the odd 0.00007 s stays in the gap still to be filled.
  const auto count = static_cast<long>((untilS - l.nextS) * l.rate);
  if (count <= 0) return;
  const std::vector<float> silence(static_cast<size_t>(count), 0.0f);
  l.nextS += static_cast<double>(count) / l.rate;
  judge(l, parts, hearing::hearAudio(*l.hearing, silence));
}

// The detector's timeline starts at the first audio, or at the first read that found
// none (an input missing from the start is heard as silence).
void begin(Listener& l, ListenerParts& parts, double startS) {
  if (l.hearing) return;
  l.rate = parts.input.rate();
  l.audioStartS = l.nextS = startS;
  l.hearing = hearing::startHearing(l.setup.hearing, l.rate, startS);
  handKeys(l);
}

void hear(Listener& l, ListenerParts& parts, const AudioBlock& block) {
  begin(l, parts, block.startS);
  std::span<const float> samples(block.samples);
  if (block.startS > l.nextS + largestSlipS) fillTo(l, parts, block.startS);
  if (block.startS < l.nextS - largestSlipS) {
    // With nextS at 10.0 and a block from 9.7 at 8000 a second, the first 2400 samples are
    // dropped; a shorter block is dropped whole and nextS stays put. Smaller slips pass
    // uncorrected until they add up to more than largestSlipS.
    const auto overlap = static_cast<size_t>((l.nextS - block.startS) * l.rate);
    samples = samples.subspan(std::min(overlap, samples.size()));
  }
  l.nextS += static_cast<double>(samples.size()) / l.rate;
  judge(l, parts, hearing::hearAudio(*l.hearing, samples));
}

}  // namespace

bool listenOnce(Listener& l, ListenerParts& parts) {
  parts.keys.take(l.keys);
  handKeys(l);
  AudioBlock block;
  std::string problem;
  const AudioRead read = parts.input.read(block, problem);
  switch (read) {
    case AudioRead::audio:
      if (l.lost) tell(l, parts, l.setup.inputName + " is back");
      l.lost = false;
      hear(l, parts, block);
      return true;
    case AudioRead::lost:
      if (!l.lost)
        tell(l, parts, problem + "; the keying goes on, heard as silence until the input is back");
      l.lost = true;
      [[fallthrough]];
    case AudioRead::quiet:
      // Nothing came: silence, once it is later than any audio still on its way could be.
      begin(l, parts, block.startS);
      // Silence filled too early would push nextS past audio that then arrives, and hear would cut
      // that audio as overlap.
      if (block.startS > l.nextS + 2 * largestSlipS) fillTo(l, parts, block.startS);
      return true;
    case AudioRead::ended:
      break;
  }
  return false;
}

void finishListening(Listener& l, ListenerParts& parts) {
  // Picks up the changes made while the last read was waiting.
  parts.keys.take(l.keys);
  handKeys(l);
  if (l.hearing) judge(l, parts, hearing::finishHearing(*l.hearing));
}

void HeardStatus::status(std::string_view text) {
  std::lock_guard<std::mutex> held(lock);
  beacon = text;
  send();
}

void HeardStatus::heard(const std::string& text) {
  std::lock_guard<std::mutex> held(lock);
  verdict = text;
  send();
}

// Call with lock held: it reads both parts, and taking the mutex again here would deadlock.
void HeardStatus::send() {
  if (verdict.empty()) {
    inner.status(beacon);
  } else {
    inner.status(beacon.empty() ? verdict : beacon + "; " + verdict);
  }
}

}  // namespace dotward::listening

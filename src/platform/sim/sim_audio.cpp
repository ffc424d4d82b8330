/*
 * Records simulated keying as a list of key changes and renders it as receiver audio on virtual
 * time. The port and tone callbacks append to the list, take() hands new changes to a listener,
 * and SimAudio::read() shapes the same list into a tone with delay, fading and noise. The list
 * must stay in time order, because the envelope searches it by time. Verdict files are kept in
 * memory, with a switch for a full disk.
 */
#include "platform/sim/sim_audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dotward::sim {

void SimKeying::add(double at, bool down) {
  // Repeating the current state adds nothing, so changes alternate between down and up.
  if (!changes.empty() && changes.back().down == down) return;
  changes.push_back({at, down});
}

// Tones 0 to 0.1 and 0.1 to 0.2 leave one key-down from 0 to 0.2; the 1e-9 absorbs rounding in the
// times.
void SimKeying::addInterval(double start, double end) {
  // A tone that follows the last one without a gap continues its key-down.
  if (!changes.empty() && !changes.back().down && changes.back().atS >= start - 1e-9) {
    changes.back().atS = end;
    return;
  }
  add(start, true);
  add(end, false);
}

// Moves an index instead of erasing, since the envelope still needs the earlier changes.
void SimKeying::take(std::vector<KeyChange>& out) {
  out.insert(out.end(), changes.begin() + static_cast<std::ptrdiff_t>(taken), changes.end());
  taken = changes.size();
}

// The callbacks hold this object's address, so it must outlive their use and not move.
void SimKeying::listenTo(SimPort& port, SimTone& tone) {
  port.onKey = [this](double at, bool down) { add(at, down); };
  tone.onTone = [this](double start, double end) { addInterval(start, end); };
}

namespace {

// The envelope of `changes` at `t`: raised-cosine edges of `edge` seconds after each change.
double envelope(const std::vector<KeyChange>& changes, double t, double edge) {
  // Finds the first change after t, so a change exactly at t already counts.
  auto after = std::upper_bound(changes.begin(), changes.end(), t,
                                [](double at, const KeyChange& k) { return at < k.atS; });
  if (after == changes.begin()) return 0;
  const KeyChange& last = *(after - 1);
  const double since = t - last.atS;
  // With a 5 ms edge the level is 0.5 at 2.5 ms after key-down. An edge of 0 takes the first
  // branch and never divides.
  const double rise = since >= edge ? 1 : 0.5 - 0.5 * std::cos(std::numbers::pi * since / edge);
  return last.down ? rise : 1 - rise;
}

}  // namespace

double SimAudio::keyedLevel(double t) const {
  const std::vector<KeyChange>& on = air.otherKeying.empty() ? keying.changes : air.otherKeying;
  // Another station is heard even when onTheAir is false.
  double level = air.onTheAir || !air.otherKeying.empty() ? envelope(on, t, air.edgeS) : 0;
  for (const auto& [from, to] : air.carriers)
    if (t >= from && t < to) level = 1;
  return level;
}

AudioRead SimAudio::read(AudioBlock& block, std::string& problem) {
  block.samples.clear();
  if (unplugged) {
    block.startS = world.now;
    // Keeps the read position at the present, so no backlog from the unplugged time is rendered
    // later.
    nextS = world.now;
    if (saidLost) return AudioRead::quiet;
    saidLost = true;
    problem = "sim receiver: unplugged";
    return AudioRead::lost;
  }
  saidLost = false;
  // A block is given only once its whole span has passed; a late reader gets the backlog one block
  // per call.
  if (nextS + blockS > world.now) {
    block.startS = world.now;
    return AudioRead::quiet;
  }
  const auto count = static_cast<std::size_t>(blockS * air.rate);
  const double amplitude = 0.25;
  // The 500 Hz noise power is spread over rate / 2, a factor of rate / 1000. At 10 dB and 8000 Hz:
  // 0.03125 / 10 * 8 = 0.025.
  const double noisePower =
      amplitude * amplitude / 2 / std::pow(10, air.snrDb / 10) * air.rate / 1000;
  std::normal_distribution<float> noise(0, static_cast<float>(std::sqrt(noisePower)));
  block.startS = nextS;
  block.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = nextS + static_cast<double>(i) / air.rate;
    const double sent = t - air.delayS;
    const double fade =
        1 - air.fadeDepth * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / air.fadePeriodS));
    // The phase follows absolute time, so the tone runs on unbroken from block to block.
    const double tone =
        amplitude * fade * keyedLevel(sent) * std::sin(2 * std::numbers::pi * air.pitchHz * t);
    block.samples[i] = static_cast<float>(tone) + noise(random);
  }
  // Advances by the samples really made, as count may have been rounded down.
  nextS += static_cast<double>(count) / air.rate;
  return AudioRead::audio;
}

Fault SimVerdictFiles::appendRow(std::string_view header, std::string_view row) {
  if (full) return Fault{FaultKind::diskFull, "heard.csv", 28, "No space left on device"};
  // The header goes in once, before the first row that succeeds.
  if (table.empty()) table = header;
  table += row;
  return {};
}

Fault SimVerdictFiles::replaceMetrics(std::string_view text) {
  if (full) return Fault{FaultKind::diskFull, "heard.prom", 28, "No space left on device"};
  metrics = text;
  ++metricsWrites;
  return {};
}

}  // namespace dotward::sim

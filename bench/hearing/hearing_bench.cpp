// The hearing's benchmark (bench/hearing_bench.sh): receivers' audio rendered from key logs
// the keyer wrote, judged by the hearing floor, and the blind text beside Debian's
// multimon-ng (-a MORSE_CW) and morse2ascii on the same recordings. Prints a Markdown
// section.
//
//   dotward_hearing_bench KEYLOG_13WPM KEYLOG_25WPM OTHER_KEYLOG WORKDIR [MINUTES]
//
// MINUTES (default 20) is each detection run's length; the noise runs are an hour each.
#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hearing/hearing.h"
#include "hearing/morse_code.h"
#include "hearing/synth.h"

namespace {

using namespace dotward::hearing;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "dotward_hearing_bench: %s\n", why.c_str());
  std::exit(2);
}

// The key changes of port 2FC in a key log ("<seconds> 02FC <byte>"; 1 is key down).
std::vector<KeyEvent> readKeyLog(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<KeyEvent> keys;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    double t;
    std::string who;
    int byte;
    if (!(words >> t >> who >> byte) || who != "02FC") continue;
    bool down = byte == 1;
    // Only changes are kept, and the first must be key down: the bytes 0, 1, 1, 0, 0 give one down
    // and one up. Repeated writes of the same state would break the alternation from which dotOf
    // and textOf take their lengths.
    if (keys.empty() ? down : keys.back().down != down) keys.push_back({t, down});
  }
  // Twenty changes leave dotOf at least ten key-down lengths to take its quartile from.
  if (keys.size() < 20) die(path + " holds too little keying");
  // A log cut off with the key down loses that last press, so the list ends on key up and the gap
  // tile puts between copies is a silent one.
  if (keys.back().down) keys.pop_back();
  return keys;
}

// The log repeated back to back (a beacon's cycle), a word gap between the copies, to
// `seconds` from its first change.
std::vector<KeyEvent> tile(const std::vector<KeyEvent>& log, double seconds, double gapS) {
  std::vector<KeyEvent> out;
  // The distance from one copy's first change to the next one's: a log from 100 s to 150 s with a
  // gap of 1 s repeats every 51 s.
  double span = log.back().atS - log.front().atS + gapS;
  // The last copy starts at or after `seconds`, so the keying does not run out before then.
  for (double shift = 0; shift < seconds + span; shift += span) {
    for (const KeyEvent& k : log) out.push_back({k.atS + shift, k.down});
  }
  return out;
}

// The dot's length in seconds, taken as the lower quartile of the key-down lengths. It lands on a
// dot as long as rather more than a quarter of the presses are dots: of ten sorted lengths it
// reads index 2, the third shortest. It needs at least one complete press.
double dotOf(const std::vector<KeyEvent>& keys) {
  std::vector<double> downs;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    if (keys[i].down) downs.push_back(keys[i + 1].atS - keys[i].atS);
  }
  std::sort(downs.begin(), downs.end());
  return downs[downs.size() / 4];
}

// What the keys say, read with their own dot: the blind texts' reference.
std::string textOf(const std::vector<KeyEvent>& keys, double fromS, double toS) {
  double dot = dotOf(keys);
  std::string out, pattern;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    // A press or gap that straddles either limit is left out whole.
    if (keys[i].atS < fromS || keys[i + 1].atS > toS) continue;
    double len = keys[i + 1].atS - keys[i].atS;
    if (keys[i].down) {
      // Two dots lie midway between a dot and a dash of three: with a dot of 0.1 s, 0.3 s reads as
      // a dash and 0.1 s as a dot.
      pattern += len > 2 * dot ? '-' : '.';
    } else if (len > 2 * dot) {
      // Any gap over two dots ends the character. A word gap does no more than that: no space is
      // added, since cer would drop it anyway.
      if (char c = characterOf(pattern)) out += c;
      pattern.clear();
    }
  }
  // The last character may have no long gap after it inside the limits, so it is closed here.
  if (char c = characterOf(pattern)) out += c;
  return out;
}

// Reduces a text to what cer compares, upper-case letters, digits and punctuation, so that
// spacing, line ends and a decoder's choice of case cost nothing.
std::string lettersOf(const std::string& s) {
  std::string out;
  for (char c : s) {
    // The casts matter: the ctype functions are undefined for the negative values a plain char can
    // hold.
    if (std::isalnum(static_cast<unsigned char>(c)) || std::ispunct(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Character errors: the edit distance over the reference's length, spaces left out.
double cer(const std::string& reference, const std::string& read) {
  std::string a = lettersOf(reference), b = lettersOf(read);
  // Two rows of the edit distance table are enough: row holds the distances for the reference's
  // first i - 1 characters, next those for its first i.
  std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    next[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of a character missed, one too many, or one matched or mistaken: CQDE read as
      // CQTE costs 1, a rate of 1 / 4 = 25 %.
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] != b[j - 1])});
    }
    std::swap(row, next);
  }
  // An empty reading costs the whole reference, 100 %, and a reading with many extra characters
  // can go above that. An empty reference gives 0 instead of a division by zero.
  return a.empty() ? 0 : static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

// Takes the upper of two middle values, so 1, 2, 3, 4 give 3. An empty list gives NaN, which fixed
// prints as a dash.
double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// User and system time of the whole process so far; callers subtract two readings to charge just
// the calls between them.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The second field of statm is the resident size in pages, converted here at 4 KiB a page.
long rssKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4;
}

// This pitch and the delay below are what the synthesiser is told, and so the truth the detection
// table measures the hearing's readings against.
constexpr double pitchHz = 713.3;
constexpr double delayS = 0.3127;

// What varies between runs. main asks for noise alone with an snrDb of -300, which puts the keying
// so far below the noise that nothing of it is left to hear.
struct Condition {
  double snrDb;
  bool fadingAndDrift;
  double rate = 8000;
};

// The keying as the key log holds it (with drift when asked: the keying's own, so the key
// log has it too) and the air's settings, the audio starting 1 s before the first change.
SynthSettings airFor(const std::vector<KeyEvent>& keys, const Condition& c, uint32_t seed) {
  SynthSettings s;
  s.sampleRate = c.rate;
  s.pitchHz = pitchHz;
  s.snrDb = c.snrDb;
  s.startS = keys.front().atS - 1;
  s.delayS = delayS;
  s.seed = seed;
  // Only the fading is set here; the drift is already in the keys, put there by withDrift before
  // they reach this function.
  if (c.fadingAndDrift) {
    s.fading = Fading::rayleigh;
    s.fadingHz = 0.1;
  }
  return s;
}

struct Outcome {
  std::vector<WindowVerdict> windows;
  double hearingCpuS = 0;
  // The first of these stays 0 in a run shorter than an hour, which main takes to mean that there
  // is no growth to report.
  long rssAfterFirstHourKiB = 0, rssAtEndKiB = 0;
  std::string text;
};

// Streams `seconds` of audio through a live (or offline) hearing, the key events handed
// over a window ahead of the audio that holds them, as the keying does.
Outcome hearRun(const std::vector<KeyEvent>& sent, const std::vector<KeyEvent>& onAir,
                const SynthSettings& air, double seconds, bool live, const std::string& wav = "") {
  Outcome out;
  HearingSettings settings;
  // Live, the hearing is told where the audio starts on the key log's clock. Offline it gets no
  // start, but all the keys before the first sample.
  auto h = startHearing(settings, air.sampleRate,
                        live ? std::optional<double>(air.startS) : std::nullopt);
  if (!live) hearKeys(*h, sent);
  // The audio is made from onAir while the hearing is given sent. main passes the same list for
  // both except in the run with another text.
  Synth synth = makeSynth(air, onAir);
  SNDFILE* file = nullptr;
  if (!wav.empty()) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(air.sampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file = sf_open(wav.c_str(), SFM_WRITE, &info);
    if (!file) die("cannot write " + wav);
  }
  std::size_t nextKey = 0;
  // The block must stay as long as the loop's step of 1 s, or t would no longer be the time
  // rendered so far.
  const auto block = static_cast<std::size_t>(air.sampleRate);  // a second at a time
  for (double t = 0; t < seconds; t += 1) {
    auto samples = renderNext(synth, block);
    if (file) sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Read after the rendering and the file write, so that hearingCpuS holds the hearing's work
    // and not the synthesiser's.
    double c0 = cpuSeconds();
    if (live) {
      // Hands each key over once, up to 12 s past this block's start: at t = 0, those before
      // startS + 12. This relies on sent being in time order. nextKey carries over between blocks,
      // and a block that adds no keys passes an empty span.
      std::size_t from = nextKey;
      while (nextKey < sent.size() && sent[nextKey].atS < air.startS + t + 12) ++nextKey;
      hearKeys(*h, std::span(sent).subspan(from, nextKey - from));
    }
    for (auto& v : hearAudio(*h, samples)) out.windows.push_back(v);
    out.hearingCpuS += cpuSeconds() - c0;
    // t counts whole seconds exactly, so the comparison holds once in any run of an hour or more.
    if (t + 1 == 3600) out.rssAfterFirstHourKiB = rssKiB();
  }
  double c0 = cpuSeconds();
  // Verdicts that come only at the end count like the others, in the windows, the text and the CPU
  // time.
  for (auto& v : finishHearing(*h)) out.windows.push_back(v);
  out.hearingCpuS += cpuSeconds() - c0;
  out.rssAtEndKiB = rssKiB();
  if (file) sf_close(file);
  for (const auto& w : out.windows) out.text += w.text;
  return out;
}

std::string fixed(double x, int decimals) {
  if (!std::isfinite(x)) return "–";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// Collects what the command prints on standard output. One that cannot be started or prints
// nothing gives an empty string, which cer scores as every character missed.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// morse2ascii prints a banner and then the text after "decoded morse data:".
std::string morse2asciiText(const std::string& wav) {
  std::string all = run("morse2ascii '" + wav + "' 2>/dev/null");
  auto at = all.find("decoded morse data:");
  // 19 is the length of the label searched for; without the label the text is empty.
  return at == std::string::npos ? "" : all.substr(at + 19);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5)
    die("usage: dotward_hearing_bench KEYLOG_13 KEYLOG_25 OTHER_KEYLOG WORKDIR [MINUTES]");
  const std::string work = argv[4];
  const double minutes = argc > 5 ? std::atof(argv[5]) : 20;
  struct Speed {
    int wpm;
    std::vector<KeyEvent> log;
  };
  // The order matters: later sections take speeds[0] as 13 WPM and speeds[1] as 25 WPM.
  std::vector<Speed> speeds = {{13, readKeyLog(argv[1])}, {25, readKeyLog(argv[2])}};
  const std::vector<KeyEvent> otherLog = readKeyLog(argv[3]);
  auto keysFor = [&](const Speed& s, double seconds, bool drift) {
    // The keying goes on 60 s past the audio, more than the 12 s by which hearRun hands keys over
    // early. The gap between copies is seven dots: 7 * 1.2 / 13 = 0.646 s at 13 WPM.
    auto keys = tile(s.log, seconds + 60, 7 * 1.2 / s.wpm);
    return drift ? withDrift(keys, 0.02, 60) : keys;
  };
  std::printf("## Hearing the beacon\n\n");
  std::printf(
      "Receivers' audio rendered by the hearing floor's synthesiser (`hearing/synth.h`: 5 ms\n"
      "raised-cosine edges, white Gaussian noise, the SNR being key-down carrier power over\n"
      "the noise in 500 Hz) from key logs that the release binary wrote (13 and 25 WPM, each\n"
      "repeated back to back), pitch %.1f Hz, the receive chain %.1f ms behind. Fading: Rayleigh\n"
      "(Jakes, 0.1 Hz); drift: the keying's speed swinging +-2 %% over 60 s. Live: the audio's\n"
      "start on the key log's clock is known, the delay searched from 0 to 10 s; offline: the\n"
      "match searched over the whole key log. 8000 Hz unless said.\n\n",
      pitchHz, delayS * 1000);

  // Detection.
  std::printf(
      "### Heard, live (%.0f minutes a run)\n\nGoals: heard in 100 %% of keyed windows at -15 dB "
      "and in at least 95 %% at -20 dB; speed within 0.5 %%, pitch within 1 Hz, delay within 5 "
      "ms.\n\n",
      minutes);
  std::printf(
      "| WPM | fading, drift | SNR dB | keyed windows heard | first heard, s | speed error, "
      "median | pitch error, Hz | delay error, ms | SNR read, dB |\n|---|---|---:|---:|---:|---:|"
      "---:|---:|---:|\n");
  for (const Speed& s : speeds) {
    for (bool fd : {false, true}) {
      for (double snr : {0.0, -10.0, -15.0, -18.0, -20.0}) {
        Condition c{snr, fd};
        auto keys = keysFor(s, minutes * 60, fd);
        const double keyedWpm = 1.2 / dotOf(s.log);  // the keyer's own speed, as logged
        SynthSettings air = airFor(keys, c, 17);
        Outcome o = hearRun(keys, keys, air, minutes * 60, true);
        int keyed = 0, heard = 0;
        double first = NAN;
        std::vector<double> wpmErr, pitchErr, delayErr, snrRead;
        for (const auto& w : o.windows) {
          // Windows with less than a second of keying enter neither count; written as a negation,
          // the test drops a NaN as well.
          if (!(w.keyedS >= 1)) continue;
          ++keyed;
          if (!w.heard) continue;
          ++heard;
          // The end of the first window heard, so the figure includes the time that window spans.
          if (std::isnan(first)) first = w.toS;
          if (!fd) wpmErr.push_back(std::abs(w.wpm - keyedWpm) / keyedWpm);
          pitchErr.push_back(std::abs(w.pitchHz - pitchHz));
          delayErr.push_back(std::abs(w.delayS - delayS) * 1000);
          snrRead.push_back(w.snrDb);
        }
        std::printf("| %d | %s | %.0f | %d / %d (%.1f %%) | %s | %s %% | %s | %s | %s |\n", s.wpm,
                    fd ? "yes" : "no", snr, heard, keyed, keyed ? 100.0 * heard / keyed : 0.0,
                    fixed(first, 0).c_str(), fd ? "–" : fixed(100 * median(wpmErr), 2).c_str(),
                    fixed(median(pitchErr), 2).c_str(), fixed(median(delayErr), 1).c_str(),
                    fixed(median(snrRead), 1).c_str());
        std::fflush(stdout);
      }
    }
  }
  std::printf(
      "\nSpeed error: the window's speed against the key log's (1.2 s over its dot: the keyer's\n"
      "own speed, about 0.4 %% off its nominal 13 or 25 WPM); with drift the speed is the\n"
      "window's own, so it is left out.\n\n");

  // Noise alone, an hour; another text; a carrier.
  std::printf(
      "### Noise alone, another text, a carrier\n\nGoals: on noise alone no window heard in an "
      "hour; another text at +10 dB `wrong`, never heard; a carrier found within 1 s at 0 "
      "dB.\n\n| Run | Windows | Heard | Alarms |\n|---|---:|---:|---|\n");
  for (auto [wpm, rate] : {std::pair{13, 8000.0}, std::pair{25, 48000.0}}) {
    const Speed& s = speeds[wpm == 13 ? 0 : 1];
    auto keys = keysFor(s, 3600, false);
    // The hearing still gets the keys, so it expects keying that the audio does not hold: any
    // window heard here is a false one, and unheard is the fitting alarm.
    SynthSettings air = airFor(keys, {-300, false, rate}, 23);
    Outcome o = hearRun(keys, keys, air, 3600, true);
    int heard = 0, unheard = 0, other = 0;
    for (const auto& w : o.windows) {
      heard += w.heard;
      unheard += w.alarm == Alarm::unheard;
      other += w.alarm == Alarm::carrier || w.alarm == Alarm::wrong;
    }
    std::printf(
        "| noise alone, 1 h, %d WPM keyed, %.0f Hz, live | %zu | %d | unheard %d, carrier or wrong "
        "%d |\n",
        wpm, rate, o.windows.size(), heard, unheard, other);
    std::fflush(stdout);
  }
  for (bool live : {true, false}) {
    auto keys = keysFor(speeds[0], 600, false);
    auto other = tile(otherLog, 700, 7 * 1.2 / 13);
    // Moves the other text so that its first change falls on the beacon's, since airFor starts the
    // audio 1 s before the beacon's first change.
    double shift = keys.front().atS - other.front().atS;
    for (KeyEvent& k : other) k.atS += shift;
    SynthSettings air = airFor(keys, {10, false}, 29);
    Outcome o = hearRun(keys, other, air, 600, live);
    int heard = 0, wrong = 0;
    for (const auto& w : o.windows) {
      heard += w.heard;
      wrong += w.alarm == Alarm::wrong;
    }
    std::printf("| another text at +10 dB, 10 min, %s | %zu | %d | wrong %d |\n",
                live ? "live" : "offline", o.windows.size(), heard, wrong);
    std::fflush(stdout);
  }
  {
    std::vector<double> errors;
    int found = 0, trials = 10;
    for (int i = 0; i < trials; ++i) {
      auto keys = keysFor(speeds[0], 60, false);
      SynthSettings air = airFor(keys, {0, false}, static_cast<uint32_t>(31 + i));
      // Ten starts from 20 to 53.3, 3.7 apart, so that each trial's carrier comes in at another
      // point of the same keying, over noise with its own seed.
      air.carrierFromS = 20 + 3.7 * i;
      Outcome o = hearRun(keys, keys, air, 60, true);
      for (const auto& w : o.windows) {
        if (w.alarm == Alarm::carrier) {
          ++found;
          errors.push_back(std::abs(w.carrierFromS - air.carrierFromS));
          // Only a run's first carrier verdict counts, so found is a number of runs, not of
          // windows.
          break;
        }
      }
    }
    std::printf(
        "| a carrier from a welded relay at 0 dB, %d runs of 60 s, live | | | carrier in %d; its "
        "start found within %s s (median %s s) |\n\n",
        trials, found, fixed(*std::max_element(errors.begin(), errors.end()), 3).c_str(),
        fixed(median(errors), 3).c_str());
  }

  // The blind text beside multimon-ng and morse2ascii.
  std::printf(
      "### The blind text (character errors, spaces left out)\n\nGoals: at most 1 %% at +3 dB, "
      "at most 3 %% at +10 dB with fading and drift.\n\n| WPM | SNR dB | fading, drift | "
      "DOTWARD | multimon-ng | morse2ascii |\n|---|---:|---|---:|---:|---:|\n");
  for (const Speed& s : speeds) {
    for (auto [snr, fd] : {std::pair{10.0, false}, std::pair{3.0, false}, std::pair{10.0, true}}) {
      const double seconds = 300;
      auto keys = keysFor(s, seconds, fd);
      SynthSettings air = airFor(keys, {snr, fd}, 37);
      // Each row keeps its own recording, such as blind-13-3.wav or blind-25-10-fading.wav.
      std::string wav = work + "/blind-" + std::to_string(s.wpm) + "-" + fixed(snr, 0) +
                        (fd ? "-fading" : "") + ".wav";
      Outcome o = hearRun(keys, keys, air, seconds, true, wav);
      // The keys are on the sender's clock and reach the recording delayS later, so the last 0.3 s
      // of keying is not in the audio. Ending the reference 1 s early keeps that from counting as
      // errors. The lower limit drops nothing, as the first change comes 1 s after startS.
      std::string reference = textOf(keys, air.startS + delayS, air.startS + seconds - 1);
      std::string multimon = run("multimon-ng -q -m -t wav -a MORSE_CW '" + wav + "' 2>/dev/null");
      std::string m2a = morse2asciiText(wav);
      std::printf("| %d | %+.0f | %s | %.2f %% | %.1f %% | %.1f %% |\n", s.wpm, snr,
                  fd ? "yes" : "no", 100 * cer(reference, o.text), 100 * cer(reference, multimon),
                  100 * cer(reference, m2a));
      std::fflush(stdout);
    }
  }
  {
    auto keys = keysFor(speeds[0], 600, false);
    SynthSettings air = airFor(keys, {-300, false}, 41);
    Outcome o = hearRun(keys, keys, air, 600, true);
    std::string wav = work + "/noise.wav";
    hearRun(keys, keys, air, 600, true, wav);
    // Every character read from noise is a false one, so plain counts are printed rather than an
    // error rate.
    std::printf(
        "\nOn noise alone (10 min): DOTWARD read %zu characters, multimon-ng %zu, morse2ascii "
        "%zu.\n\n",
        lettersOf(o.text).size(),
        lettersOf(run("multimon-ng -q -m -t wav -a MORSE_CW '" + wav + "' 2>/dev/null")).size(),
        lettersOf(morse2asciiText(wav)).size());
  }

  // Cost.
  std::printf(
      "### Cost\n\nGoals: an hour of 8 kHz audio read offline in under 10 s; live at most 1 %% "
      "of a core at 8 kHz and 2 %% at 48 kHz; memory flat.\n\n| Run | Audio | Hearing's CPU | "
      "Share of one core |\n|---|---:|---:|---:|\n");
  {
    auto keys = keysFor(speeds[0], 3600, false);
    SynthSettings air = airFor(keys, {0, false}, 43);
    // The recording rendered first, so that only the reading is timed.
    std::vector<float> audio = render(air, keys, 3600);
    auto h = startHearing({}, air.sampleRate, std::nullopt);
    hearKeys(*h, keys);
    // The timer runs on elapsed time, not CPU time, and takes in hearAudio and finishHearing;
    // starting the hearing and handing over the keys come before it.
    auto t0 = std::chrono::steady_clock::now();
    std::size_t windows = 0, heard = 0;
    for (std::size_t at = 0; at < audio.size(); at += 8000) {
      // The last part is cut to what is left, because a subspan must not reach past the end of the
      // audio.
      auto part = std::span(audio).subspan(at, std::min<std::size_t>(8000, audio.size() - at));
      for (auto& w : hearAudio(*h, part)) {
        ++windows;
        heard += w.heard;
      }
    }
    for (auto& w : finishHearing(*h)) {
      ++windows;
      heard += w.heard;
    }
    // Set against the 3600 s of audio, 7.2 s would print as 0.20 %.
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "| offline, 13 WPM at 0 dB, %zu of %zu windows heard | 1 h at 8000 Hz | %.2f s | %.2f %% "
        "|\n",
        heard, windows, took, 100 * took / 3600);
  }
  std::string memory;
  // Only the 3 h run gets past its first hour, so it alone fills in the memory sentence; the half
  // hour at 48000 Hz leaves that text as it is.
  for (auto [rate, hours] : {std::pair{8000.0, 3.0}, std::pair{48000.0, 0.5}}) {
    auto keys = keysFor(speeds[0], hours * 3600, false);
    SynthSettings air = airFor(keys, {0, false, rate}, 47);
    Outcome o = hearRun(keys, keys, air, hours * 3600, true);
    std::printf("| live, 13 WPM at 0 dB | %.1f h at %.0f Hz | %.1f s | %.3f %% |\n", hours, rate,
                o.hearingCpuS, 100 * o.hearingCpuS / (hours * 3600));
    if (o.rssAfterFirstHourKiB > 0) {
      memory = "Memory, live at 8000 Hz: the process's resident size grew by " +
               std::to_string(o.rssAtEndKiB - o.rssAfterFirstHourKiB) +
               " KiB from the end of the first hour to the end of hour " + fixed(hours, 0) + " (" +
               std::to_string(o.rssAtEndKiB) +
               " KiB in all, most of it the hour of audio rendered for the offline run).\n";
    }
    std::fflush(stdout);
  }
  std::printf("\n%s", memory.c_str());
  std::printf("\n");
  return 0;
}

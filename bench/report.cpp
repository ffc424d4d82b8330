/*
 * Turns the directories of finished benchmark runs into Markdown tables on standard output.
 * reportCommand reads option and value pairs, has the logs of each run analysed at once and
 * collects the results by table type; the tables are printed only after the last option. Each
 * table is built as rows of ready-made text cells, one column per run or three per compared pair.
 * The cell helpers turn lists of period lengths or the key and value map of a run into text,
 * mostly with a dash where the data is too thin. Notes on runs that ended abnormally come last.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/commands.h"
#include "bench/port_analysis.h"
#include "bench/speaker_analysis.h"
#include "platform/timer.h"

namespace bench {

namespace {

// Rows of a Markdown table. The first row added is the header, and nothing pads short rows, so
// every row needs as many cells as the header.
struct Table {
  std::vector<std::vector<std::string>> rows;
  void add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
  void print() const {
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string line = "|";
      for (const std::string& cell : rows[i]) line += " " + cell + " |";
      std::puts(line.c_str());
      // Markdown needs a delimiter row right after the header: "---" keeps the label column at its
      // default alignment, "---:" aligns the figures to the right.
      if (i == 0) {
        line = "|";
        for (size_t c = 0; c < rows[i].size(); ++c) line += c == 0 ? "---|" : "---:|";
        std::puts(line.c_str());
      }
    }
  }
};

// Lengths as fractions of `nominal` (seconds): the median, then in brackets the one farthest from
// 1 on either side. With a nominal 0.06 s, lengths of 0.0576 and 0.0606 s give 0.96 and 1.01, and
// the worst is 0.96.
std::string ratioCell(const std::vector<double>& v, double nominal) {
  if (v.empty()) return "–";
  std::vector<double> ratios;
  for (double s : v) ratios.push_back(s / nominal);
  // Compares by distance from 1 but returns the ratio itself, so the cell still shows whether the
  // worst period was short or long.
  double worst = *std::max_element(ratios.begin(), ratios.end(), [](double a, double b) {
    return std::abs(a - 1) < std::abs(b - 1);
  });
  return fixed(median(ratios), 4) + " (" + fixed(worst, 4) + ")";
}

// Spread among periods of one kind, as distances from their median: the standard
// deviation of the lengths, the 99th percentile and the largest distance, in µs.
std::string jitterCell(const std::vector<double>& v) {
  // A spread needs at least two periods; this also keeps max_element below from being dereferenced
  // on an empty list.
  if (v.size() < 2) return "–";
  double m = median(v);
  std::vector<double> deviations;
  // Distances lose their sign, so the percentile and the maximum cover periods that are too short
  // and too long alike.
  for (double s : v) deviations.push_back(std::abs(s - m) * 1e6);
  return fixed(standardDeviation(v) * 1e6, 1) + " / " + fixed(quantile(deviations, 0.99), 1) +
         " / " + fixed(*std::max_element(deviations.begin(), deviations.end()), 1);
}

// How far the loop's speed wandered in the run: the slowest against the fastest median of
// nine successive dots.
std::string driftCell(const std::vector<double>& dots) {
  if (dots.size() < 9) return "–";
  double slowest = 0, fastest = INFINITY;
  // Windows overlap, each starting one dot after the last: 9 dots give one window, 10 give two.
  // Adding 9 on the left avoids an unsigned subtraction.
  for (size_t i = 0; i + 9 <= dots.size(); ++i) {
    double m = median(std::vector<double>(dots.begin() + static_cast<long>(i),
                                          dots.begin() + static_cast<long>(i) + 9));
    // The values are dot lengths, so the slowest stretch has the largest median and the fastest
    // the smallest. The quotient is therefore never below 1: medians of 0.0606 and 0.0600 s give
    // 1.01.
    slowest = std::max(slowest, m);
    fastest = std::min(fastest, m);
  }
  return fixed(slowest / fastest, 4);
}

// CPU time over wall time in the measuring window, as a percentage and as CPU seconds per minute.
// Shares under 10 % get three decimals so that small loads stay readable: 0.002 gives 0.200 % and
// 0.120 s/min, 0.5 gives 50.0 % and 30.0 s/min. writeRun leaves out both window keys when a CPU
// reading failed, hence the dash.
std::string cpuPercent(const std::map<std::string, double>& run) {
  auto cpu = run.find("window_cpu_ns"), wall = run.find("window_wall_ns");
  if (cpu == run.end() || wall == run.end() || wall->second <= 0) return "–";
  double share = cpu->second / wall->second;
  return fixed(share * 100, share < 0.1 ? 3 : 1) + " % (" + fixed(share * 60, share < 0.1 ? 3 : 1) +
         " s/min)";
}

// The value is in kB as /proc reports it, so 20480 becomes 20.0. statusKb yields -1 when it finds
// no such line, which is shown as a dash like an absent key.
std::string mib(const std::map<std::string, double>& run) {
  auto v = run.find("vm_hwm_kb");
  return v == run.end() || v->second < 0 ? "–" : fixed(v->second / 1024, 1);
}

// One column of the port table. tableFor reads `label`, and noteUnendedRuns also needs
// `result.run`, so SpeakerRun keeps the same member names.
struct PortRun {
  std::string label;
  PortResult result;
};
struct SpeakerRun {
  std::string label;
  SpeakerResult result;
};

// "A:B:C..." split at its first n - 1 colons.
std::vector<std::string> fields(const std::string& value, size_t n) {
  std::vector<std::string> out;
  size_t from = 0;
  // Stops once n - 1 fields are taken and leaves the rest whole, so the last field may itself hold
  // colons: "a:20:/x:y" with n = 3 gives "a", "20" and "/x:y".
  while (out.size() + 1 < n) {
    size_t colon = value.find(':', from);
    if (colon == std::string::npos) die("too few fields in " + value);
    out.push_back(value.substr(from, colon - from));
    from = colon + 1;
  }
  out.push_back(value.substr(from));
  return out;
}

// "correct" when every whole word the decoder read is `word` (the last may be cut by the
// quit), else what it read.
std::string decodedCell(const std::string& decoded, const std::string& word) {
  std::istringstream in(decoded);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // The last word is dropped even if it is complete, since the text alone does not tell whether
  // the quit cut it.
  if (!words.empty()) words.pop_back();
  // Two words must remain after the drop, so at least three have to be read: "PARIS PARIS PA"
  // counts as correct with 2 words. Empty text can never pass.
  bool correct = words.size() >= 2;
  for (const std::string& w : words) correct = correct && w == word;
  // printRepeatTable counts good runs by the prefix "correct", so a change of wording here must be
  // made there too.
  if (correct) return "correct (" + std::to_string(words.size()) + " words)";
  return "wrong: \"" + decoded.substr(0, 40) + (decoded.size() > 40 ? "…" : "") + "\"";
}

// Elements and element gaps outside the calibration's bound: 0 to 5.5 % short.
std::string boundCell(const PortResult& p) {
  size_t outside = 0, total = 0;
  for (int k : {dotKind, dashKind, elementGapKind}) {
    for (double s : p.seconds[k]) {
      // A dot lasts 1.2 / wpm seconds, so at 20 wpm it is 0.06 s and passes from 0.0567 to 0.06 s.
      // The character and word gaps stay out of the count because they are expected to fall short
      // by the lookup as well.
      double ratio = s / (kindDots[k] * 1.2 / p.wpm);
      outside += ratio < 0.945 || ratio > 1.0;
      ++total;
    }
  }
  return std::to_string(outside) + " of " + std::to_string(total);
}

// Adds the label, one cell per run and the goal, the same layout as tableFor's header. Callers
// name Run explicitly because it cannot be deduced from a lambda passed as a std::function.
template <class Run>
void addRow(Table& t, const std::vector<Run>& runs, const std::string& label,
            const std::function<std::string(const Run&)>& cell, const std::string& goal) {
  std::vector<std::string> row{label};
  for (const Run& r : runs) row.push_back(cell(r));
  row.push_back(goal);
  t.add(row);
}

// Starts a table with its header alone. The runs must go to addRow in the same order, as nothing
// else ties a cell to its column.
template <class Run>
Table tableFor(const std::vector<Run>& runs) {
  Table t;
  std::vector<std::string> header{"Measure"};
  for (const Run& r : runs) header.push_back(r.label);
  header.push_back("Goal");
  t.add(header);
  return t;
}

// Two rows per kind, length and then jitter. The choice of goal by `k >= charGapKind` relies on
// the enum listing the character and word gaps last.
void addPortTimingRows(Table& t, const std::vector<PortRun>& runs) {
  for (int k = 0; k < kindCount; ++k) {
    const std::string name = kindNames[k];
    addRow<PortRun>(
        t, runs, name + ": length ÷ " + fixed(kindDots[k], 0) + " × 1.2/w, median (worst)",
        [k](const PortRun& r) {
          return ratioCell(r.result.seconds[k], kindDots[k] * 1.2 / r.result.wpm);
        },
        k >= charGapKind ? "below 1 by the lookup term" : "0.945 to 1.000");
    addRow<PortRun>(
        t, runs, name + ": jitter sd / p99 / max distance from the median, µs",
        [k](const PortRun& r) { return jitterCell(r.result.seconds[k]); },
        "clock idle: sd ≤ 10, max ≤ 50; busy: max ≤ 1000 (realtime ≤ 100)");
  }
}

// `word` is the text the keyer was set to repeat; only the decoded text row uses it.
void printPortTable(const std::vector<PortRun>& runs, const std::string& word) {
  Table t = tableFor(runs);
  addRow<PortRun>(
      t, runs, "computer speed factor",
      [](const PortRun& r) { return std::to_string(r.result.speedFactor); }, "");
  addRow<PortRun>(
      t, runs, "decoded text",
      [&](const PortRun& r) { return decodedCell(r.result.decoded, word); }, "correct");
  addPortTimingRows(t, runs);
  addRow<PortRun>(
      t, runs, "dots, dashes and element gaps outside the calibration's bound",
      [](const PortRun& r) { return boundCell(r.result); }, "0");
  addRow<PortRun>(
      t, runs, "loop speed drift, slowest ÷ fastest median of 9 successive dots",
      [](const PortRun& r) { return driftCell(r.result.seconds[dotKind]); }, "1");
  addRow<PortRun>(
      t, runs, "CPU while keying: % of one core (s per minute)",
      [](const PortRun& r) { return cpuPercent(r.result.run); }, "clock ≤ 0.2 %");
  addRow<PortRun>(
      t, runs, "times preempted (involuntary context switches)",
      [](const PortRun& r) {
        auto it = r.result.run.find("involuntary_switches");
        return it == r.result.run.end() ? std::string("–") : fixed(it->second, 0);
      },
      "");
  addRow<PortRun>(
      t, runs, "peak resident memory (VmHWM), MiB",
      [](const PortRun& r) { return mib(r.result.run); }, "");
  addRow<PortRun>(
      t, runs, "start-up: exec to the first key log line, s",
      [](const PortRun& r) { return fixed(r.result.startUpSeconds, 3); }, "≈ 1 (calibration)");
  t.print();
}

// Minimum and maximum errors are shown with their sign, side by side, so a steady offset can be
// told from a spread around zero.
void printSpeakerTable(const std::vector<SpeakerRun>& runs) {
  Table t = tableFor(runs);
  addRow<SpeakerRun>(
      t, runs, "tones / silences checked (recording rate)",
      [](const SpeakerRun& r) {
        const SpeakerResult& s = r.result;
        return std::to_string(s.tones) + " / " + std::to_string(s.silences) + " (" +
               std::to_string(s.rate) + " Hz)";
      },
      "");
  addRow<SpeakerRun>(
      t, runs, "tone length − n + ⌊n/2⌋ periods, samples, min / max",
      [](const SpeakerRun& r) {
        return fixed(r.result.toneErrorMin, 2) + " / " + fixed(r.result.toneErrorMax, 2);
      },
      "within ±1");
  addRow<SpeakerRun>(
      t, runs, "silence length − its periods, samples, min / max",
      [](const SpeakerRun& r) {
        return fixed(r.result.silenceErrorMin, 2) + " / " + fixed(r.result.silenceErrorMax, 2);
      },
      "within ±1");
  addRow<SpeakerRun>(
      t, runs, "edges off their period's sample / late joins / tones of no known length",
      [](const SpeakerRun& r) {
        const SpeakerResult& s = r.result;
        return std::to_string(s.offGrid) + " / " + std::to_string(s.lateJoins) + " / " +
               std::to_string(s.badTones);
      },
      "0 / 0 / 0");
  addRow<SpeakerRun>(
      t, runs, "CPU while beaconing: % of one core (s per minute)",
      [](const SpeakerRun& r) { return cpuPercent(r.result.run); }, "≤ 0.3 %");
  t.print();
}

// The largest distance from the median among the periods of one kind, in µs.
double maxDistance(const std::vector<double>& v) {
  // NAN rather than a dash, because the callers compute with the result and test it with isnan.
  if (v.size() < 2) return NAN;
  const double m = median(v);
  double worst = 0;
  for (double x : v) worst = std::max(worst, std::abs(x - m) * 1e6);
  return worst;
}

// The same quotient as in cpuPercent, but as a plain fraction for tables that scale or compare it;
// NAN where that function shows a dash.
double cpuShare(const std::map<std::string, double>& run) {
  auto cpu = run.find("window_cpu_ns"), wall = run.find("window_wall_ns");
  if (cpu == run.end() || wall == run.end() || wall->second <= 0) return NAN;
  return cpu->second / wall->second;
}

// DOTWARD beside Debian's cwdaemon, keyed in the same benchmark under the same load:
// each figure of both and DOTWARD's over the daemon's.
struct Versus {
  std::string label;
  // reportCommand fills these by position, the keyer first. The two are analysed differently,
  // since the daemon's gaps are told apart by length.
  PortResult keyer, daemon;
};

// Each pair takes three columns: keyer, daemon and their quotient. Every row must add three cells
// per pair to stay under the header.
void printVersusTable(const std::vector<Versus>& pairs, const std::string& word) {
  Table t;
  std::vector<std::string> header{"Measure"};
  for (const Versus& v : pairs) {
    header.push_back("DOTWARD, " + v.label);
    header.push_back("cwdaemon, " + v.label);
    header.push_back("DOTWARD ÷ cwdaemon");
  }
  t.add(header);
  auto row = [&](const std::string& label, const std::function<double(const PortResult&)>& f,
                 int decimals) {
    std::vector<std::string> cells{label};
    for (const Versus& v : pairs) {
      const double a = f(v.keyer), b = f(v.daemon);
      cells.push_back(fixed(a, decimals));
      cells.push_back(fixed(b, decimals));
      // The comparison is false for a daemon figure of zero and for NAN, so both give a dash
      // instead of a meaningless quotient.
      cells.push_back(b > 0 ? fixed(a / b, 3) : "–");
    }
    t.add(cells);
  };
  std::vector<std::string> decoded{"decoded text"};
  for (const Versus& v : pairs) {
    decoded.push_back(decodedCell(v.keyer.decoded, word));
    decoded.push_back(decodedCell(v.daemon.decoded, word));
    // Text has no quotient; the empty cell keeps the later pairs under their own headers.
    decoded.push_back("");
  }
  t.add(decoded);
  for (int k = 0; k < kindCount; ++k) {
    row(
        std::string(kindNames[k]) + ": jitter sd, µs",
        [k](const PortResult& r) {
          return r.seconds[k].size() < 2 ? NAN : standardDeviation(r.seconds[k]) * 1e6;
        },
        1);
    row(
        std::string(kindNames[k]) + ": max distance from the median, µs",
        [k](const PortResult& r) { return maxDistance(r.seconds[k]); }, 1);
  }
  row(
      "every element and gap: max distance from its kind's median, µs",
      [](const PortResult& r) {
        // NAN stands for no figure yet, and remains if no kind has two periods. It needs its own
        // test below because std::max(NAN, d) would return NAN and lose d.
        double worst = NAN;
        for (int k = 0; k < kindCount; ++k) {
          const double d = maxDistance(r.seconds[k]);
          if (!std::isnan(d)) worst = std::isnan(worst) ? d : std::max(worst, d);
        }
        return worst;
      },
      1);
  row(
      "CPU while keying, % of one core", [](const PortResult& r) { return cpuShare(r.run) * 100; },
      3);
  row(
      "times preempted (involuntary context switches)",
      [](const PortResult& r) {
        auto it = r.run.find("involuntary_switches");
        return it == r.run.end() ? NAN : it->second;
      },
      0);
  t.print();
}

// Runs of the same kind one after the other: each run's worst element of each kind.
struct Repeat {
  std::string label;
  std::vector<PortResult> runs;
};

// One column per series of runs, one row per kind. A cell lists the runs in the order given and
// ends with the largest, as in "12.0 / 15.5 (worst 15.5)".
void printRepeatTable(const std::vector<Repeat>& repeats, const std::string& word) {
  Table t;
  std::vector<std::string> header{"Max distance from the median, µs, run by run"};
  for (const Repeat& r : repeats)
    header.push_back(r.label + " (" + std::to_string(r.runs.size()) + " runs)");
  header.push_back("Goal");
  t.add(header);
  std::vector<std::string> decoded{"decoded text"};
  for (const Repeat& r : repeats) {
    size_t correct = 0;
    // rfind with position 0 matches only at the start, so this adds 1 for each run whose cell
    // begins with "correct".
    for (const PortResult& p : r.runs)
      correct += decodedCell(p.decoded, word).rfind("correct", 0) == 0;
    decoded.push_back(std::to_string(correct) + " of " + std::to_string(r.runs.size()) +
                      " correct");
  }
  decoded.push_back("all");
  t.add(decoded);
  auto cells = [&](const std::string& label, const std::function<double(const PortResult&)>& f,
                   const std::string& goal) {
    std::vector<std::string> row{label};
    for (const Repeat& r : repeats) {
      std::string cell;
      double worst = 0;
      for (const PortResult& p : r.runs) {
        const double d = f(p);
        cell += (cell.empty() ? "" : " / ") + fixed(d, 1);
        // A run with too few periods of this kind still shows in the list but takes no part in the
        // worst figure.
        if (!std::isnan(d)) worst = std::max(worst, d);
      }
      row.push_back(cell + " (worst " + fixed(worst, 1) + ")");
    }
    row.push_back(goal);
    t.add(row);
  };
  for (int k = 0; k < kindCount; ++k)
    cells(
        kindNames[k], [k](const PortResult& p) { return maxDistance(p.seconds[k]); },
        "idle ≤ 50; busy ≤ 1000");
  t.print();
}

struct DashRun {
  std::string label;
  DashResult result;
};

// Builds its own header and rows because the first header cell names the measurement, where
// tableFor would put "Measure".
void printDashTable(const std::vector<DashRun>& runs) {
  Table t;
  std::vector<std::string> header{"Port long dash"};
  for (const DashRun& r : runs) header.push_back(r.label);
  header.push_back("Goal");
  t.add(header);
  auto row = [&](const std::string& label, const std::function<std::string(const DashResult&)>& f,
                 const std::string& goal) {
    std::vector<std::string> cells{label};
    for (const DashRun& r : runs) cells.push_back(f(r.result));
    cells.push_back(goal);
    t.add(cells);
  };
  row(
      "length, s (ticks of the time of day)",
      [](const DashResult& d) { return fixed(d.seconds, 3) + " (" + fixed(d.ticks, 1) + ")"; },
      "the dash's seconds to within a tick");
  row(
      "key-down lines in the key log per tick",
      [](const DashResult& d) {
        // Close to 1 when a line is logged each tick. The extra line allowed on the first tick can
        // lift it slightly above: 101 lines in 100 ticks give 1.010.
        return fixed(static_cast<double>(d.downLines) / d.ticks, 3) + " (" +
               std::to_string(d.downLines) + " lines)";
      },
      "≤ 1 (+1 on the first tick)");
  row(
      "key-up after the tick edge that ends the dash, ms",
      [](const DashResult& d) { return fixed(d.upAfterEdge * 1e3, 3); }, "≤ 1");
  row(
      "CPU during the dash, % of one core",
      [](const DashResult& d) { return fixed(d.cpuShare * 100, 3); }, "≤ 0.2");
  // The function cpuShare takes the whole measuring window of the reference run, whereas the field
  // of that name in the row above covers only the dash.
  row(
      "CPU of a process that only sleeps to each tick and logs a line, % of one core",
      [](const DashResult& d) { return fixed(cpuShare(d.reference) * 100, 3); },
      "the floor on this machine");
  t.print();
}

// Runs that did not end by Q are worth a note: their figures still stand.
template <class Run>
void noteUnendedRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    const auto& run = r.result.run;
    // count comes first because at would throw on a missing key; writeRun writes "exit" and
    // "terminated" together, so one vouches for the other. A keyer ended by an unhandled SIGTERM
    // shows as 143 (128 + 15), and one that had to be terminated is noted even if it exited with
    // 0.
    if (run.count("exit") && (run.at("exit") != 0 || run.at("terminated") != 0))
      std::printf("\nNote: the run \"%s\" did not end by Q (exit %g).\n", r.label.c_str(),
                  run.at("exit"));
  }
}

}  // namespace

// Reads the options from argv[2] on, in pairs. An option may be repeated, and each use adds a
// column (three for --versus) in the order given. The order of the tables is fixed whatever the
// order of the options, and the last --word holds for all of them.
int reportCommand(int argc, char** argv) {
  std::vector<PortRun> ports;
  std::vector<SpeakerRun> speakers;
  std::vector<Versus> pairs;
  std::vector<Repeat> repeats;
  std::vector<DashRun> dashes;
  std::string word = "PARIS";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--word") {
      word = value;
    } else if (option == "--port") {
      auto f = fields(value, 3);
      // LABEL:WPM:DIR. The 1 and 2 are the bytes that mark key-down and key-up in the log.
      ports.push_back({f[0], analysePort(std::atof(f[1].c_str()), f[2], 1, 2)});
    } else if (option == "--versus") {
      auto f = fields(value, 4);
      const double wpm = std::atof(f[1].c_str());
      // LABEL:WPM:KEYER-DIR:DAEMON-DIR. The final true has the daemon's gaps told apart by length:
      // at 20 wpm, under 0.12 s is an element gap and under 0.3 s a character gap.
      pairs.push_back({f[0], analysePort(wpm, f[2], 1, 2), analysePort(wpm, f[3], 1, 2, true)});
    } else if (option == "--repeat") {
      auto f = fields(value, 3);
      Repeat r{f[0], {}};
      // The third field lists directories separated by commas, all keyed at the same speed, so a
      // directory name here cannot contain a comma.
      std::istringstream dirs(f[2]);
      for (std::string d; std::getline(dirs, d, ',');)
        r.runs.push_back(analysePort(std::atof(f[1].c_str()), d, 1, 2));
      repeats.push_back(r);
    } else if (option == "--dash") {
      auto f = fields(value, 3);
      // LABEL:DIR:REFERENCE-DIR. No speed is needed, as the dash is measured in ticks. The
      // reference figures are read separately and attached here for the last row of the dash
      // table.
      DashResult d = analyseDash(f[1], 1);
      d.reference = readRun(f[2]);
      dashes.push_back({f[0], d});
    } else if (option == "--speaker") {
      auto f = fields(value, 5);
      // The last two fields are passed in reverse order, f[4] before f[3].
      speakers.push_back(
          {f[0], analyseSpeaker(std::atof(f[1].c_str()), std::atof(f[2].c_str()), f[4], f[3])});
    } else {
      die("unknown option " + option);
    }
  }
  bool first = true;
  // Puts a blank line before every table but the first, so that Markdown does not run neighbouring
  // tables together, whichever of them are present.
  auto gap = [&first] {
    if (!first) std::puts("");
    first = false;
  };
  if (!ports.empty()) gap(), printPortTable(ports, word);
  if (!repeats.empty()) gap(), printRepeatTable(repeats, word);
  if (!pairs.empty()) gap(), printVersusTable(pairs, word);
  if (!dashes.empty()) gap(), printDashTable(dashes);
  if (!speakers.empty()) gap(), printSpeakerTable(speakers);
  noteUnendedRuns(ports);
  noteUnendedRuns(speakers);
  return 0;
}

}  // namespace bench

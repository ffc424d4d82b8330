// The window table's rows, the journal's news, the metrics file and the status line.
#include <cmath>
#include <cstdio>

#include "hearing/hearing.h"

namespace dotward::hearing {

namespace {

// A number with `decimals` places; NaN (not known) is empty.
std::string fixed(double x, int decimals) {
  // An infinity is left empty as well as NaN, so neither ever shows as a word in a row or a
  // sentence.
  if (!std::isfinite(x)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// A CSV field, quoted when it must be (a comma, a quote, a line end, or spaces at its ends).
std::string csvField(const std::string& s) {
  // The empty check comes first because front() and back() need at least one character; an empty
  // text stays an unquoted empty field.
  bool quote = !s.empty() && (s.front() == ' ' || s.back() == ' ');
  for (char c : s) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
  }
  if (!quote) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside a quoted field is doubled, so a reader can tell it from the closing one: "T"
    // becomes ""T"".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// One gauge in the Prometheus text format: help line, type line, then the sample. NaN is spelled
// out because fixed would return an empty string for it and leave the sample without a value.
std::string metric(const char* name, const char* help, double value) {
  std::string v = std::isnan(value) ? "NaN" : fixed(value, 6);
  return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + " " +
         v + "\n";
}

// What the news last told. The values are kept as a plain int in HearingNews::state between calls,
// and `unknown` marks that nothing has been told yet.
enum State { unknown = 0, heard = 1, unheard = 2, carrier = 3, wrong = 4 };

}  // namespace

// The column names must stay in the order in which windowTableRow joins its fields.
std::string windowTableHeader() {
  return "from_s,to_s,keyed_s,heard,snr_db,sent_at_s,wpm,pitch_hz,alarm,text\n";
}

// Unknown numbers become empty fields but keep their commas, so the columns after them do not
// shift. Only the text goes through csvField, being the one field with free content.
std::string windowTableRow(const WindowVerdict& v) {
  return fixed(v.fromS, 3) + "," + fixed(v.toS, 3) + "," + fixed(v.keyedS, 3) + "," +
         (v.heard ? "yes" : "no") + "," + fixed(v.snrDb, 1) + "," + fixed(v.sentAtS, 3) + "," +
         fixed(v.wpm, 2) + "," + fixed(v.pitchHz, 1) + "," + alarmName(v.alarm) + "," +
         csvField(v.text) + "\n";
}

// These words serve both as the table's alarm column and as the `kind` label of the metrics, so
// changing one changes both outputs. No alarm gives an empty column.
const char* alarmName(Alarm alarm) {
  switch (alarm) {
    case Alarm::unheard:
      return "unheard";
    case Alarm::carrier:
      return "carrier";
    case Alarm::wrong:
      return "wrong";
    case Alarm::none:
      break;
  }
  return "";
}

// Folds one window into `news` and returns a sentence only when the state changes. The count and
// the state carry over from call to call, so each window must be passed once and in order.
std::optional<std::string> newsFor(HearingNews& news, const WindowVerdict& v,
                                   const std::function<std::string(double)>& utcOf) {
  bool keyed = !(v.keyedS == 0);
  // A window with nothing keyed neither ends the run nor lengthens it; only a heard window sets
  // the count back to 0.
  if (v.heard) {
    news.unheardInRow = 0;
  } else if (keyed) {
    ++news.unheardInRow;
  }
  int state = news.state;
  // Carrier and wrong outrank a heard window. An unheard window without an alarm matches no branch
  // and keeps the old state, so a single miss is counted but not told.
  if (v.alarm == Alarm::carrier) {
    state = carrier;
  } else if (v.alarm == Alarm::wrong) {
    state = wrong;
  } else if (v.heard) {
    state = heard;
  } else if (v.alarm == Alarm::unheard) {
    state = unheard;
  }
  // The state outlasts quiet windows: after a carrier and a window with nothing keyed, another
  // carrier is still no news.
  if (state == news.state) return std::nullopt;
  int before = news.state;
  news.state = state;
  switch (state) {
    case heard:
      return std::string(before == unknown ? "heard on the air: " : "heard on the air again: ") +
             fixed(v.snrDb, 0) + " dB, " + fixed(v.delayS, 2) + " s behind";
    case unheard: {
      // The length assumes windows of equal size: 3 unheard windows of 10 s give "3 windows (30
      // s)".
      int n = news.unheardInRow;
      return "not heard for " + std::to_string(n) + (n == 1 ? " window (" : " windows (") +
             fixed(n * (v.toS - v.fromS), 0) + " s)";
    }
    case carrier:
      // Without a clock function the moment is given in audio seconds, to one decimal.
      return "carrier while the key is up at " +
             (utcOf ? utcOf(v.carrierFromS) : fixed(v.carrierFromS, 1));
    case wrong:
      return "something else is on the air at " + (utcOf ? utcOf(v.fromS) : fixed(v.fromS, 1)) +
             ": not what was keyed";
  }
  // Not reached for `unknown`: no branch above sets it, so a state that is still unknown equals
  // the old one and has returned already.
  return std::nullopt;
}

std::string metricsText(const WindowVerdict& v) {
  std::string out;
  out += metric("dotward_monitor_heard",
                "Whether the last window's keying was heard (1) or not (0).", v.heard ? 1 : 0);
  out += metric("dotward_monitor_keyed_seconds",
                "Seconds of key-down the key events hold in the last window.", v.keyedS);
  out += metric("dotward_monitor_snr_db", "Key-down carrier power over the noise in 500 Hz, dB.",
                v.snrDb);
  out += metric("dotward_monitor_delay_seconds", "The receive chain's delay behind the keying, s.",
                v.delayS);
  out += metric("dotward_monitor_wpm", "The keying's speed as heard, words a minute.", v.wpm);
  out += metric("dotward_monitor_pitch_hz", "The tone's pitch as heard, Hz.", v.pitchHz);
  out += metric("dotward_monitor_window_end_seconds",
                "The last window's end in the audio's time, s.", v.toS);
  // This gauge has one sample per kind under a single header, which metric() cannot write. All
  // three kinds are listed each time, so an alarm that has ended shows as 0 instead of vanishing.
  out +=
      "# HELP dotward_monitor_alarm Whether an alarm stands (1) in the last window, by kind.\n"
      "# TYPE dotward_monitor_alarm gauge\n";
  for (Alarm a : {Alarm::unheard, Alarm::carrier, Alarm::wrong}) {
    out += std::string("dotward_monitor_alarm{kind=\"") + alarmName(a) + "\"} " +
           (v.alarm == a ? "1" : "0") + "\n";
  }
  return out;
}

// Judged from this window alone, unlike the news, so it can change while newsFor stays silent. An
// alarm comes before the heard result.
std::string statusText(const WindowVerdict& v) {
  switch (v.alarm) {
    case Alarm::carrier:
      return "carrier while the key is up";
    case Alarm::wrong:
      return "something else on the air";
    case Alarm::unheard:
      return "not heard";
    case Alarm::none:
      break;
  }
  if (v.heard) return "heard " + fixed(v.snrDb, 0) + " dB " + fixed(v.delayS, 2) + " s behind";
  if (v.keyedS == 0) return "nothing keyed";
  return "not heard";
}

}  // namespace dotward::hearing

// Decodes Morse back to text from what a run left behind: a WAV recording of the speaker
// (silence is exact zeros) or a key log of a port. The end-to-end tests compare its text
// with the identifier the beacon was sending.
//
//   dotward_decode wav FILE
//   dotward_decode keylog FILE KEYDOWN-BYTE
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Run {
  bool on;
  double seconds;
};

// Merges neighbours of the same state and drops a leading silence.
std::vector<Run> tidy(const std::vector<Run>& runs) {
  std::vector<Run> out;
  for (const Run& r : runs) {
    if (!out.empty() && out.back().on == r.on) {
      out.back().seconds += r.seconds;
    } else if (!out.empty() || r.on) {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<Run> fromWav(const char* path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, sf_strerror(nullptr));
    std::exit(2);
  }
  std::vector<float> frame(static_cast<std::size_t>(info.channels));
  std::vector<Run> runs;
  // A tone crosses zero each cycle; silence is a run of zeros longer than 2 ms.
  const long quietGap = std::max<long>(1, info.samplerate / 500);
  long zeros = 0, samples = 0, onStart = -1, lastLoud = -1;
  auto close = [&](long quietFrom) {
    runs.push_back({true, double(lastLoud + 1 - onStart) / info.samplerate});
    onStart = -1;
    (void)quietFrom;
  };
  long quietStart = 0;
  while (sf_readf_float(f, frame.data(), 1) == 1) {
    bool loud = std::fabs(frame[0]) > 1e-6f;
    if (loud) {
      if (onStart < 0) {
        runs.push_back({false, double(samples - quietStart) / info.samplerate});
        onStart = samples;
      }
      lastLoud = samples;
      zeros = 0;
    } else if (onStart >= 0 && ++zeros > quietGap) {
      close(samples);
      quietStart = lastLoud + 1;
    }
    ++samples;
  }
  if (onStart >= 0) close(samples);
  sf_close(f);
  return tidy(runs);
}

std::vector<Run> fromKeyLog(const char* path, int keyDown) {
  std::ifstream in(path);
  std::string line;
  std::vector<Run> runs;
  double last = -1;
  bool state = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double t;
    std::string port;
    int byte;
    if (!(fields >> t >> port >> byte)) continue;
    bool on = byte == keyDown;
    if (last >= 0) runs.push_back({state, t - last});
    last = t;
    state = on;
  }
  return tidy(runs);
}

std::string decode(const std::vector<Run>& runs) {
  static const std::map<std::string, char> table = {
      {".-", 'A'},    {"-...", 'B'},   {"-.-.", 'C'},   {"-..", 'D'},    {".", 'E'},
      {"..-.", 'F'},  {"--.", 'G'},    {"....", 'H'},   {"..", 'I'},     {".---", 'J'},
      {"-.-", 'K'},   {".-..", 'L'},   {"--", 'M'},     {"-.", 'N'},     {"---", 'O'},
      {".--.", 'P'},  {"--.-", 'Q'},   {".-.", 'R'},    {"...", 'S'},    {"-", 'T'},
      {"..-", 'U'},   {"...-", 'V'},   {".--", 'W'},    {"-..-", 'X'},   {"-.--", 'Y'},
      {"--..", 'Z'},  {"-----", '0'},  {".----", '1'},  {"..---", '2'},  {"...--", '3'},
      {"....-", '4'}, {".....", '5'},  {"-....", '6'},  {"--...", '7'},  {"---..", '8'},
      {"----.", '9'}, {".-.-.-", '.'}, {"--..--", ','}, {"..--..", '?'}, {"-..-.", '/'},
      {"-...-", '='}, {"-....-", '-'}, {".-.-.", '+'}};
  // The dot is the shortest key-down among its neighbours, so that a stretch in which a
  // busy-waiting keyer got less of the processor does not turn its dots into dashes.
  std::vector<double> on;
  for (const Run& r : runs)
    if (r.on) on.push_back(r.seconds);
  auto dotNear = [&on](std::size_t k) {
    std::size_t from = k < 10 ? 0 : k - 10, to = std::min(on.size(), k + 11);
    double low = 1e9, high = 0;
    for (std::size_t i = from; i < to; ++i) {
      low = std::min(low, on[i]);
      high = std::max(high, on[i]);
    }
    // Neighbours all of one kind say nothing: take the whole run's shortest.
    if (high < 2 * low) low = *std::min_element(on.begin(), on.end());
    return low;
  };
  double dot = on.empty() ? 1 : dotNear(0);
  std::size_t onIndex = 0;
  std::string text, pattern;
  auto flush = [&] {
    if (pattern.empty()) return;
    auto it = table.find(pattern);
    text += it == table.end() ? '*' : it->second;
    pattern.clear();
  };
  for (const Run& r : runs) {
    if (r.on) dot = dotNear(onIndex++);
    double units = r.seconds / dot;
    if (r.on) {
      pattern += units < 2 ? '.' : '-';
    } else if (units >= 6) {  // between the character gap (3) and the word gap (9)
      flush();
      text += ' ';
    } else if (units >= 2) {
      flush();
    }
  }
  flush();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "wav") {
    std::puts(decode(fromWav(argv[2])).c_str());
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "keylog") {
    std::puts(decode(fromKeyLog(argv[2], std::atoi(argv[3]))).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: dotward_decode wav FILE | keylog FILE KEYDOWN-BYTE\n");
  return 2;
}

// Renders what a receiver would record of a key log, for the end-to-end tests of --hear:
//   hear_render keylog TEXT WPM START PORT DOWN UP      a key log of TEXT keyed from START s
//   hear_render wav KEYLOG PORT DOWN OUT [key=value...]  OUT as a 16-bit WAV of KEYLOG's keying
// with snr= (dB in 500 Hz), delay= (s), pitch= (Hz), rate= (Hz), carrier= (audio time from
// which a carrier stays on), tail= (seconds after the last key change), channels= (the
// keying in the first, silence in the others).
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hearing/synth.h"

using namespace dotward::hearing;

namespace {

int keyLog(int argc, char** argv) {
  if (argc != 8) return 2;
  const int port = std::stoi(argv[5], nullptr, 16), down = std::atoi(argv[6]),
            up = std::atoi(argv[7]);
  for (const KeyEvent& e : keyText(argv[2], std::atof(argv[3]), std::atof(argv[4])))
    std::printf("%.9f %04X %d\n", e.atS, port, e.down ? down : up);
  return 0;
}

int wav(int argc, char** argv) {
  if (argc < 6) return 2;
  const int port = std::stoi(argv[3], nullptr, 16), down = std::atoi(argv[4]);
  std::ifstream in(argv[2]);
  std::vector<KeyEvent> keys;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    double at;
    std::string who;
    int byte;
    if (words >> at >> who >> byte && std::stoi(who, nullptr, 16) == port)
      keys.push_back({at, byte == down});
  }
  if (keys.empty()) return 2;
  SynthSettings s;
  s.snrDb = 10;
  double tail = 2;
  int channels = 1;
  for (int i = 6; i < argc; ++i) {
    const std::string arg = argv[i];
    const double v = std::atof(arg.substr(arg.find('=') + 1).c_str());
    if (arg.starts_with("snr=")) s.snrDb = v;
    if (arg.starts_with("delay=")) s.delayS = v;
    if (arg.starts_with("pitch=")) s.pitchHz = v;
    if (arg.starts_with("rate=")) s.sampleRate = v;
    if (arg.starts_with("carrier=")) s.carrierFromS = v;
    if (arg.starts_with("tail=")) tail = v;
    if (arg.starts_with("channels=")) channels = static_cast<int>(v);
  }
  s.startS = keys.front().atS - 1;
  const double seconds = keys.back().atS + tail - s.startS;
  const std::vector<float> audio = render(s, keys, seconds);
  SF_INFO info{};
  info.samplerate = static_cast<int>(s.sampleRate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(argv[5], SFM_WRITE, &info);
  if (out == nullptr) return 2;
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The keying in the first channel, silence in the others.
  std::vector<float> frames(audio.size() * static_cast<size_t>(channels), 0.0f);
  for (size_t i = 0; i < audio.size(); ++i) frames[i * static_cast<size_t>(channels)] = audio[i];
  sf_writef_float(out, frames.data(), static_cast<sf_count_t>(audio.size()));
  sf_close(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int status = mode == "keylog" ? keyLog(argc, argv) : mode == "wav" ? wav(argc, argv) : 2;
  if (status != 0) std::fprintf(stderr, "usage: hear_render keylog|wav ...\n");
  return status;
}

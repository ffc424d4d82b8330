// Recordings through libsndfile: any format and rate it reads, the first channel.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/capture/capture.h"

namespace dotward::linux_machine {

namespace {

// Reads up to `frames` frames of the first channel into `out`; the count read.
sf_count_t readFirstChannel(SNDFILE* file, int channels, sf_count_t frames, std::vector<float>& out,
                            std::vector<float>& interleaved) {
  interleaved.resize(static_cast<size_t>(frames * channels));
  const sf_count_t got = sf_readf_float(file, interleaved.data(), frames);
  out.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
  for (size_t i = 0; i < out.size(); ++i) out[i] = interleaved[i * static_cast<size_t>(channels)];
  return got;
}

// "" or how a WAV file is shorter than its header says: libsndfile reads such a file up to
// where it ends, and notes the sizes in its log ("data : 137280 (should be 19956)"). A
// length of 0 or near 2^31 and more is a writer's "unknown" (a stream), not a cut.
std::string cutOff(SNDFILE* file) {
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  const char* data = std::strstr(log, "\ndata : ");
  unsigned long long announced = 0, there = 0;
  if (data == nullptr ||
      std::sscanf(data, "\ndata : %llu (should be %llu)", &announced, &there) != 2)
    return "";
  if (announced == 0 || announced >= 0x7FFF0000ull || there >= announced) return "";
  return std::to_string(announced) + " bytes of samples announced, " + std::to_string(there) +
         " there";
}

// Opens `path` for reading, or says why not, naming it.
SNDFILE* openSound(const std::string& path, SF_INFO& info, std::string& problem) {
  info = SF_INFO{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    problem = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    problem = path + ": " + std::strerror(EISDIR);
    return nullptr;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    problem = path + ": not a recording libsndfile reads (" + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    problem = path + ": a recording with no channel or no rate";
    return nullptr;
  }
  if (std::string cut = cutOff(file); !cut.empty()) {
    sf_close(file);
    problem = path + ": cut off: " + cut;
    return nullptr;
  }
  return file;
}

struct FilePlayback : AudioInput {
  std::string path;
  Pacing& pacing;
  SNDFILE* file = nullptr;
  SF_INFO info{};
  bool opened = false, done = false;
  double startS = 0;
  sf_count_t given = 0;
  std::vector<float> interleaved;

  FilePlayback(std::string p, Pacing& pc) : path(std::move(p)), pacing(pc) {
    std::string ignored;
    file = openSound(path, info, ignored);
  }
  ~FilePlayback() override {
    if (file != nullptr) sf_close(file);
  }
  double rate() override { return file != nullptr ? info.samplerate : 8000; }

  AudioRead read(AudioBlock& block, std::string& problem) override {
    block.samples.clear();
    if (file == nullptr) {
      if (!opened) {
        opened = true;
        SNDFILE* again = openSound(path, info, problem);
        if (again == nullptr) {
          block.startS = pacing.now();
          return AudioRead::lost;
        }
        file = again;
      } else {
        pacing.sleepUntil(pacing.now() + 0.1);
        block.startS = pacing.now();
        return AudioRead::quiet;
      }
    }
    if (!opened) {
      opened = true;
      startS = pacing.now();
    }
    const double blockS = 0.1;
    const sf_count_t frames = static_cast<sf_count_t>(info.samplerate * blockS);
    const double due = startS + static_cast<double>(given + frames) / info.samplerate;
    pacing.sleepUntil(due);
    if (done) {
      block.startS = pacing.now();
      return AudioRead::quiet;
    }
    const sf_count_t got =
        readFirstChannel(file, info.channels, frames, block.samples, interleaved);
    block.startS = startS + static_cast<double>(given) / info.samplerate;
    given += std::max<sf_count_t>(got, 0);
    if (got < frames) done = true;
    return block.samples.empty() ? AudioRead::quiet : AudioRead::audio;
  }
};

}  // namespace

std::string readRecording(const std::string& path, Recording& out) {
  out = Recording{};
  SF_INFO info;
  std::string problem;
  SNDFILE* file = openSound(path, info, problem);
  if (file == nullptr) return problem;
  out.rate = info.samplerate;
  out.samples.clear();
  std::vector<float> block, interleaved;
  for (;;) {
    const sf_count_t got = readFirstChannel(file, info.channels, 65536, block, interleaved);
    if (got <= 0) break;
    out.samples.insert(out.samples.end(), block.begin(), block.end());
  }
  // libsndfile reads a cut-off file up to where it ends; its error says when it stopped
  // early for another reason.
  const int error = sf_error(file);
  sf_close(file);
  if (error != SF_ERR_NO_ERROR) {
    problem = path + ": " + sf_error_number(error);
    out.samples.clear();
    return problem;
  }
  if (info.frames > 0 && static_cast<sf_count_t>(out.samples.size()) < info.frames) {
    const size_t there = out.samples.size();
    out.samples.clear();
    return path + ": cut off: " + std::to_string(info.frames) + " samples announced, " +
           std::to_string(there) + " there";
  }
  if (out.samples.empty()) return path + ": a recording with no samples";
  return "";
}

std::unique_ptr<AudioInput> makeFilePlayback(const std::string& path, Pacing& pacing) {
  return std::make_unique<FilePlayback>(path, pacing);
}

std::string filePlaybackProblem(const std::string& path) {
  SF_INFO info;
  std::string problem;
  SNDFILE* file = openSound(path, info, problem);
  if (file != nullptr) sf_close(file);
  return problem;
}

}  // namespace dotward::linux_machine

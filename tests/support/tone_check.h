// Checks rendered speaker samples against a timeline, sample by sample, with a model of
// the sound computed independently in long double: each tone from the sample nearest
// its start period to the sample nearest its end, raised-cosine edges, continuous phase,
// and exact zeros wherever nothing audible sounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/sound/tone_renderer.h"

namespace dotward::test {

using linux_machine::TimedTone;

// The sample nearest period `period`.
uint64_t expectedEdge(uint64_t period, uint32_t rate);

// "" when the samples are the timeline's sound, else where and how they differ.
std::string toneMismatch(const std::vector<int16_t>& samples,
                         const std::vector<TimedTone>& timeline, uint32_t rate);

// The same for a timeline whose origin is unknown (a sound card's stream): finds the
// shift, in whole periods, that makes the samples match, if any.
std::optional<uint64_t> findShiftedTimeline(const std::vector<int16_t>& samples,
                                            const std::vector<TimedTone>& timeline, uint32_t rate);

}  // namespace dotward::test

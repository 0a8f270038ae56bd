#pragma once
// Measures decoded sound: the frequency of a sine from its zero crossings, and the loudest sample.
#include <cstdint>
#include <vector>

namespace vantor::test {

// Frequency in Hz of channel `channel` of interleaved 16-bit samples (`channels` per frame) at
// `sample_rate`, from the number of rising zero crossings over the whole buffer. 0 for silence.
double ZeroCrossingFrequency(const std::vector<std::int16_t>& interleaved, int channels, int channel, int sample_rate);

// Largest absolute sample value of one channel.
int PeakLevel(const std::vector<std::int16_t>& interleaved, int channels, int channel);

}  // namespace vantor::test

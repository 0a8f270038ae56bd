#pragma once
// Measures decoded sound: the frequency of a sine from its zero crossings, the loudest sample, and the
// part of a recording that is not silence.
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::test {

// Frequency in Hz of channel `channel` of interleaved 16-bit samples (`channels` per frame) at
// `sample_rate`, from the number of rising zero crossings over the whole buffer. 0 for silence.
double ZeroCrossingFrequency(const std::vector<std::int16_t>& interleaved, int channels, int channel, int sample_rate);

// Largest absolute sample value of one channel.
int PeakLevel(const std::vector<std::int16_t>& interleaved, int channels, int channel);

// The 16-bit native-endian samples of a headerless file (what SDL's "disk" audio driver writes).
std::vector<std::int16_t> ReadRawSamples(const std::string& path);

// The samples between the first and the last one that is not zero, widened to whole frames of
// `channels` samples.
std::vector<std::int16_t> Sounding(const std::vector<std::int16_t>& interleaved, int channels);

}  // namespace vantor::test

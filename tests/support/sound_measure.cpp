/*
 * Reads raw 16-bit samples from a file, trims the silence around them, and measures the pitch and
 * peak of one channel. Samples are interleaved throughout, so each function steps or aligns by the
 * channel count.
 */
#include "support/sound_measure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vantor::test {

double ZeroCrossingFrequency(const std::vector<std::int16_t>& interleaved, int channels, int channel, int sample_rate) {
  const std::size_t frames = interleaved.size() / channels;
  // Count rising crossings between the first and the last one, so that partial periods at the ends
  // do not bias the figure.
  long first = -1, last = -1, crossings = 0;
  for (std::size_t i = 1; i < frames; ++i) {
    const int prev = interleaved[(i - 1) * channels + channel];
    const int cur = interleaved[i * channels + channel];
    if (prev < 0 && cur >= 0) {
      if (first < 0) first = long(i);
      else ++crossings;
      last = long(i);
    }
  }
  // Fewer than two rising crossings span no full period; returning here also avoids dividing by
  // zero.
  if (crossings == 0) return 0.0;
  // Crossings at frames 100, 200 and 300 make two periods over 200 frames, which at 44100 Hz is
  // 441 Hz.
  return double(crossings) * sample_rate / double(last - first);
}

int PeakLevel(const std::vector<std::int16_t>& interleaved, int channels, int channel) {
  int peak = 0;
  for (std::size_t i = channel; i < interleaved.size(); i += channels) peak = std::max(peak, std::abs(int(interleaved[i])));
  return peak;
}

std::vector<std::int16_t> ReadRawSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd byte at the end is dropped.
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::vector<std::int16_t> Sounding(const std::vector<std::int16_t>& s, int channels) {
  std::size_t first = 0, last = s.size();
  while (first < s.size() && s[first] == 0) ++first;
  while (last > first && s[last - 1] == 0) --last;
  // Widens the range to whole frames so that channels keep their places: in stereo, first 5
  // becomes 4 and last 9 becomes 10.
  first -= first % channels;
  last += (channels - last % channels) % channels;
  return std::vector<std::int16_t>(s.begin() + first, s.begin() + std::min(last, s.size()));
}

}  // namespace vantor::test

/*
 * Formats playback state as text and keeps none of it; StatusLine builds on TimeText, which builds
 * on ClockText.
 */
#include "status_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantor::tools {

std::string ClockText(std::int64_t us) {
  // Part seconds are dropped, so 3999999 reads 00:00:03.
  const long long s = std::max<std::int64_t>(us, 0) / 1000000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// Clamping comes first, so 200 gives 100; 96 gives 75.
int VolumePercent(int volume) { return int(std::lround(std::clamp(volume, 0, 128) * 100 / 128.0)); }

std::string TimeText(std::int64_t position, std::int64_t duration) {
  return duration > 0 ? ClockText(position) + " / " + ClockText(duration) : ClockText(position);
}

std::string StatusLine(std::int64_t position, std::int64_t duration, bool paused, int volume, bool mute) {
  std::string line = "AV: " + TimeText(position, duration);
  // The check also keeps the division from a zero divisor; the clamp holds a position past the end
  // at 100%.
  if (duration > 0)
    line += " (" + std::to_string(int(std::clamp(position, std::int64_t(0), duration) * 100 / duration)) + "%)";
  if (paused) line += " (Paused)";
  line += mute ? " (Muted)" : " Volume: " + std::to_string(VolumePercent(volume)) + "%";
  return line;
}

}  // namespace vantor::tools

#pragma once
// What vantor-play tells a person: the status line on a terminal and the texts of the on-screen
// display. Times are microseconds from the media's start.
#include <cstdint>
#include <string>

namespace vantor::tools {

// "HH:MM:SS" (a negative time reads 00:00:00).
std::string ClockText(std::int64_t us);
// The component's volume (0..128) in percent, as --volume takes it.
int VolumePercent(int volume);
// "00:00:03 / 00:00:10", or the position alone when the duration is not known (0 or less).
std::string TimeText(std::int64_t position, std::int64_t duration);
// The terminal's status line: "AV: 00:00:03 / 00:00:10 (30%)", then " (Paused)" while paused, and
// " Volume: 75%" or " (Muted)".
std::string StatusLine(std::int64_t position, std::int64_t duration, bool paused, int volume, bool mute);

}  // namespace vantor::tools

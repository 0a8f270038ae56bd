#pragma once
// vantor-play's `s`: the picture shown, as a PNG file named after the media and the picture's time.
#include <cstdint>
#include <string>

namespace vantor::tools {

// "<media's base name>_HH-MM-SS.mmm.png" in `dir` (the working folder when empty); a URL without a
// file name gives "vantor-play".
std::string ScreenshotPath(const std::string& dir, const std::string& media, std::int64_t us);

}  // namespace vantor::tools

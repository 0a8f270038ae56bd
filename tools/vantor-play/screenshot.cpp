/*
 * Joins folder, media stem and formatted time into a path, without creating anything on disk.
 */
#include "screenshot.h"

#include <filesystem>

#include "time_name.h"

namespace vantor::tools {

std::string ScreenshotPath(const std::string& dir, const std::string& media, std::int64_t us) {
  std::string stem = std::filesystem::path(media).stem().string();
  // A path ending in a slash has no stem.
  if (stem.empty()) stem = "vantor-play";
  return (std::filesystem::path(dir.empty() ? "." : dir) / (stem + "_" + TimeForFileName(us) + ".png")).string();
}

}  // namespace vantor::tools

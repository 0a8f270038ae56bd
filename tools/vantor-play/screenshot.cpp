#include "screenshot.h"

#include <cstdio>
#include <filesystem>

namespace vantor::tools {

std::string ScreenshotPath(const std::string& dir, const std::string& media, std::int64_t us) {
  std::string stem = std::filesystem::path(media).stem().string();
  if (stem.empty()) stem = "vantor-play";
  if (us < 0) us = 0;
  const std::int64_t ms = us / 1000;
  char time[48];
  std::snprintf(time, sizeof time, "_%02lld-%02lld-%02lld.%03lld.png", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return (std::filesystem::path(dir.empty() ? "." : dir) / (stem + time)).string();
}

}  // namespace vantor::tools

// A picture's time as it goes into a file name, "HH-MM-SS.mmm" (no colons, which some file systems
// refuse); shared by the tools that write pictures so that their names sort and read alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantor::tools {

inline std::string TimeForFileName(std::int64_t us) {
  if (us < 0) us = 0;
  const std::int64_t ms = us / 1000;
  char text[40];
  std::snprintf(text, sizeof text, "%02lld-%02lld-%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace vantor::tools

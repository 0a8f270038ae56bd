#include "support/media.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantor::test {

std::string MediaPath(const std::string& name) {
  std::string path = std::string(VANTOR_MEDIA_DIR) + "/" + name;
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE()
        << "generated media file is missing: " << path
        << " (made at build time by vantor-make-media; remove the media folder and build again)";
  }
  return path;
}

namespace {

// Block interiors only: compression smears the edges between blocks, and 4:2:0 chroma can bleed
// into the outer pixels.
constexpr int kInsetX = 2;
constexpr int kInsetY = 4;

// Means at or below kBlack read as 0, at or above kWhite as 1; anything between is no counter.
constexpr int kBlack = 80;
constexpr int kWhite = 176;

template <typename LumaAt>
int ReadCounter(int width, LumaAt luma_at) {
  if (width < kCounterWidth) return -1;
  int value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    int sum = 0;
    int count = 0;
    for (int y = kInsetY; y < kCounterBarHeight - kInsetY; ++y) {
      for (int x = bit * kCounterBlockWidth + kInsetX; x < (bit + 1) * kCounterBlockWidth - kInsetX;
           ++x) {
        sum += luma_at(x, y);
        ++count;
      }
    }
    const int mean = sum / count;
    if (mean > kBlack && mean < kWhite) return -1;
    value = (value << 1) | (mean >= kWhite ? 1 : 0);
  }
  return value;
}

}  // namespace

int ReadFrameCounter(const uint8_t* rgb24, int linesize, int width) {
  return ReadCounter(width, [&](int x, int y) {
    const uint8_t* p = rgb24 + y * linesize + x * 3;
    return (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
  });
}

int ReadFrameCounterLuma(const uint8_t* luma, int linesize, int width) {
  return ReadCounter(width, [&](int x, int y) { return int(luma[y * linesize + x]); });
}

}  // namespace vantor::test

// The generated media are present and the bad ones are bad in the intended way; the frame-counter
// reader reads back what the generator draws. Decoding checks through the pack come with its loader.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/media.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MediaFixtures, EveryGeneratedFileIsThere) {
  const std::vector<const char*> media = {kH264AacMp4.name,     kMpeg4Mp2Avi.name,  kTaggedMkv.name,
                                          kProgramTs.name,      kMono8kWav.name,    kStereo48kWav.name,
                                          kStereo44kWav.name,   kStereoMp3.name,    kSixChannelFlac.name,
                                          kFloatPlanarM4a.name, kRateChangeTs.name, kStillPng.name,
                                          kStillJpeg.name,      kOddSizeMkv.name,   kSizeChangeTs.name,
                                          kVideoOnlyMp4.name,   kRotatedMp4.name,   kSubtitlesMkv.name};
  for (const char* name : media) {
    const std::string path = MediaPath(name);
    ASSERT_TRUE(fs::exists(path)) << name;
    EXPECT_GT(fs::file_size(path), 0u) << name;
    EXPECT_FALSE(fs::exists(path + ".part")) << "unfinished output left beside " << name;
  }
}

TEST(MediaFixtures, ContainersStartWithTheirSignatures) {
  struct Case {
    const char* name;
    size_t offset;
    std::string magic;
  };
  const Case cases[] = {
      {kH264AacMp4.name, 4, "ftyp"},     {kMpeg4Mp2Avi.name, 0, "RIFF"},
      {kMpeg4Mp2Avi.name, 8, "AVI "},    {kTaggedMkv.name, 0, "\x1A\x45\xDF\xA3"},
      {kProgramTs.name, 0, "\x47"},      {kMono8kWav.name, 8, "WAVE"},
      {kSixChannelFlac.name, 0, "fLaC"}, {kStillPng.name, 1, "PNG"},
      {kStillJpeg.name, 0, "\xFF\xD8"},
  };
  for (const Case& c : cases) {
    const std::string bytes = ReadAll(MediaPath(c.name));
    ASSERT_GE(bytes.size(), c.offset + c.magic.size()) << c.name;
    EXPECT_EQ(bytes.substr(c.offset, c.magic.size()), c.magic) << c.name;
  }
}

TEST(MediaFixtures, BadInputsAreBadAsIntended) {
  EXPECT_EQ(fs::file_size(MediaPath(kEmptyMp4)), 0u);

  EXPECT_EQ(ReadAll(MediaPath(kTextMp4)), kTextMp4Content);

  const std::string whole = ReadAll(MediaPath(kTruncatedMp4Source));
  const std::string cut = ReadAll(MediaPath(kTruncatedMp4));
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(cut.size(), whole.size() / 2);
  EXPECT_EQ(whole.compare(0, cut.size(), cut), 0) << "the cut copy must be a prefix of the original";
  // The index is at the front, so the cut file keeps it whole and loses only media data.
  EXPECT_NE(cut.find("moov"), std::string::npos);
}

TEST(MediaFixtures, MissingMediaFailsTheTestWithItsPath) {
  // MediaPath must report a missing file as a test failure, not hand back a path silently.
  EXPECT_NONFATAL_FAILURE(MediaPath("no_such_file.mp4"), "no_such_file.mp4");
}

// Draws the pattern the generator draws: bars on top, `colour` below, into RGB24 and into luma.
struct Picture {
  int width, height;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> luma;
};

Picture Draw(int width, int height, int counter, Rgb colour, uint8_t black = 0, uint8_t white = 255) {
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3),
            std::vector<uint8_t>(size_t(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = colour;
      if (y < kCounterBarHeight && x < kCounterWidth) {
        const bool one = (counter >> (kCounterBits - 1 - x / kCounterBlockWidth)) & 1;
        c = one ? Rgb{white, white, white} : Rgb{black, black, black};
      }
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
      p.luma[size_t(y) * width + x] = uint8_t((c.r * 77 + c.g * 150 + c.b * 29) >> 8);
    }
  }
  return p;
}

TEST(FrameCounter, ReadsBackEveryKindOfValue) {
  for (int value : {0, 1, 2, 50, 99, 1234, 0x5555, 0xAAAA, 0x8000, 0xFFFF}) {
    for (const Rgb& colour : kSegmentColours) {
      const Picture p = Draw(320, 240, value, colour);
      EXPECT_EQ(ReadFrameCounter(p.rgb.data(), p.width * 3, p.width), value);
      EXPECT_EQ(ReadFrameCounterLuma(p.luma.data(), p.width, p.width), value);
    }
  }
}

TEST(FrameCounter, HonoursRowStrideAndLimitedRange) {
  // Decoded pictures have padded rows and, from video codecs, limited-range luma (16 .. 235).
  const Picture p = Draw(641, 481, 4321, {0, 0, 255}, 16, 235);
  const int stride = 704;
  std::vector<uint8_t> padded(size_t(stride) * p.height, 0x7F);
  for (int y = 0; y < p.height; ++y) {
    std::copy_n(&p.luma[size_t(y) * p.width], p.width, &padded[size_t(y) * stride]);
  }
  EXPECT_EQ(ReadFrameCounterLuma(padded.data(), stride, p.width), 4321);
}

TEST(FrameCounter, ToleratesCompressionNoiseButNotMissingBars) {
  Picture p = Draw(320, 240, 0x0F0F, {255, 0, 0});
  // Smeared block edges, as a codec leaves them: the block interiors decide.
  for (int y = 0; y < kCounterBarHeight; ++y) {
    for (int bit = 1; bit < kCounterBits; ++bit) {
      p.luma[size_t(y) * p.width + bit * kCounterBlockWidth] = 128;
    }
  }
  EXPECT_EQ(ReadFrameCounterLuma(p.luma.data(), p.width, p.width), 0x0F0F);

  // A picture without bars (solid grey) or too narrow for them has no counter.
  const std::vector<uint8_t> grey(320 * 240, 128);
  EXPECT_EQ(ReadFrameCounterLuma(grey.data(), 320, 320), -1);
  const Picture narrow = Draw(kCounterWidth - 1, 120, 7, {0, 255, 0});
  EXPECT_EQ(ReadFrameCounter(narrow.rgb.data(), narrow.width * 3, narrow.width), -1);
}

}  // namespace
}  // namespace vantor::test

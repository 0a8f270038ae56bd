// TBitmap::LoadFromFile over damaged BMP files: every header field set to awkward values, random bytes
// in the headers, cuts at every length of the headers. Each load must end with either a consistent
// bitmap whose pixels all came from the file, or false with a reason and the old picture kept.
//
// The committed set is fixed; VANTOR_BAD_BMP_SEEDS=N adds N seeded random-header variants per source
// file for a larger local run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

void Set16(std::string& s, std::size_t at, std::uint16_t v) {
  if (at + 2 > s.size()) return;
  s[at] = char(v & 255);
  s[at + 1] = char(v >> 8);
}
void Set32(std::string& s, std::size_t at, std::uint32_t v) {
  if (at + 4 > s.size()) return;
  for (int i = 0; i < 4; ++i) s[at + i] = char(std::uint8_t(v >> (8 * i)));
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 > s.size()) return 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(s[at + i]);
  return v;
}

std::string Saved(TPixelFormat format, int width, int height) {
  TBitmap bmp;
  bmp.SetPixelFormat(format);
  bmp.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bmp.SetPixel(x, y, {std::uint8_t(x * 40), std::uint8_t(y * 60), std::uint8_t(x ^ y)});
  std::ostringstream out;
  EXPECT_TRUE(bmp.SaveToStream(out));
  return out.str();
}

// The same picture with a 124-byte header (the masks of a bit-field file move into it).
std::string WithLongHeader(std::string file) {
  const bool bitfields = Get32(file, 30) == 3;
  const std::size_t grow = 124 - 40 - (bitfields ? 12 : 0);
  file.insert(14 + 40 + (bitfields ? 12 : 0), grow, '\0');
  Set32(file, 14, 124);
  Set32(file, 10, Get32(file, 10) + std::uint32_t(grow));
  Set32(file, 2, std::uint32_t(file.size()));
  return file;
}

std::string TopDown(std::string file) {
  const std::int32_t h = std::int32_t(Get32(file, 22));
  Set32(file, 22, std::uint32_t(-h));
  return file;
}

struct Source {
  std::string name;
  std::string bytes;
};

std::vector<Source> Sources() {
  std::vector<Source> s;
  const std::pair<TPixelFormat, const char*> formats[] = {
      {pf8bit, "8"}, {pf15bit, "15"}, {pf16bit, "16"}, {pf24bit, "24"}, {pf32bit, "32"}};
  for (const auto& [format, name] : formats) {
    const std::string small = Saved(format, 5, 3);
    s.push_back({std::string(name) + "-bit 5x3", small});
    s.push_back({std::string(name) + "-bit 5x3 top-down", TopDown(small)});
    s.push_back({std::string(name) + "-bit 5x3 long header", WithLongHeader(small)});
    s.push_back({std::string(name) + "-bit 1x1", Saved(format, 1, 1)});
  }
  return s;
}

struct Field {
  const char* name;
  std::size_t at;
  int width;  // bytes
};
constexpr Field kFields[] = {
    {"bfSize", 2, 4},          {"bfOffBits", 10, 4},    {"biSize", 14, 4},     {"biWidth", 18, 4},
    {"biHeight", 22, 4},       {"biPlanes", 26, 2},     {"biBitCount", 28, 2}, {"biCompression", 30, 4},
    {"biSizeImage", 34, 4},    {"biClrUsed", 46, 4},    {"biClrImportant", 50, 4}, {"mask red", 54, 4},
    {"mask green", 58, 4},     {"mask blue", 62, 4},
};

std::vector<std::uint32_t> AwkwardValues(std::uint32_t original) {
  std::vector<std::uint32_t> v = {0,      1,      2,       3,       4,       8,          12,         15,
                                  16,     24,     32,      40,      52,      56,         64,         108,
                                  124,    255,    256,     257,     0x7FFF,  0xFFFF,     0x10000,    0x10001,
                                  1u << 20, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF0000,
                                  0x7C00, 0x03E0, 0x001F, 0xF800,  0x07E0,  0xFF0000,   0xFF00,     0xFF};
  v.push_back(original + 1);
  v.push_back(original - 1);
  v.push_back(original * 2);
  v.push_back(original / 2);
  return v;
}

// splitmix64, for the seeded variants.
std::uint64_t Mix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class BadBitmapFiles : public ::testing::Test {
protected:
  void SetUp() override {
    kept_.SetPixelFormat(pf24bit);
    kept_.SetSize(2, 2);
    kept_.Fill({9, 8, 7});
  }

  // Loads the bytes through a file and checks the outcome; the bitmap is reloaded afresh on success.
  void Check(const std::string& what, const std::string& bytes) {
    const std::string path = dir_.file("bad.bmp");
    test::WriteFile(path, bytes);
    ++count_;
    if (!kept_.LoadFromFile(path)) {
      EXPECT_FALSE(kept_.LastErrMsg().empty()) << what;
      ASSERT_EQ(kept_.Width(), 2) << what << ": a failed load changed the picture";
      ASSERT_EQ(kept_.PixelFormat(), pf24bit) << what;
      ASSERT_EQ(kept_.Pixel(1, 1), (TPixelRGB{9, 8, 7})) << what;
      return;
    }
    ++loaded_;
    // A loaded bitmap is whole: its rows are where its size says, and the file held every byte of them.
    const int w = kept_.Width(), h = kept_.Height();
    EXPECT_GE(w, 0) << what;
    EXPECT_GE(h, 0) << what;
    const std::size_t expected = w > 0 && h > 0 ? std::size_t(BytesPerScanline(w, kept_.BitsPerPixel())) * h : 0;
    EXPECT_EQ(kept_.ImageSize(), expected) << what;
    EXPECT_LE(kept_.ImageSize(), bytes.size()) << what << ": more pixels than the file holds";
    for (int y = 0; y < h; y += std::max(1, h / 8))
      for (int x = 0; x < w; x += std::max(1, w / 8)) (void)kept_.Pixel(x, y);
    if (w > 0 && h > 0) (void)kept_.Pixel(w - 1, h - 1);
    // Back to the known picture for the next case.
    kept_.SetPixelFormat(pf24bit);
    kept_.SetSize(2, 2);
    kept_.Fill({9, 8, 7});
  }

  test::TempDir dir_;
  TBitmap kept_;
  int count_ = 0;
  int loaded_ = 0;
};

TEST_F(BadBitmapFiles, EveryHeaderFieldAtAwkwardValues) {
  for (const Source& src : Sources())
    for (const Field& f : kFields) {
      if (f.at + f.width > src.bytes.size()) continue;
      const std::uint32_t original = f.width == 2 ? (Get32(src.bytes, f.at) & 0xFFFF) : Get32(src.bytes, f.at);
      for (std::uint32_t v : AwkwardValues(original)) {
        std::string bytes = src.bytes;
        if (f.width == 2)
          Set16(bytes, f.at, std::uint16_t(v));
        else
          Set32(bytes, f.at, v);
        Check(src.name + ", " + f.name + " = " + std::to_string(v), bytes);
      }
    }
  // The undamaged sources load, so the cases above are one change away from a good file.
  for (const Source& src : Sources()) {
    const int before = loaded_;
    Check(src.name + " undamaged", src.bytes);
    EXPECT_EQ(loaded_, before + 1) << src.name;
  }
}

TEST_F(BadBitmapFiles, CutsAtEveryHeaderLengthAndInThePixels) {
  for (const Source& src : Sources()) {
    const std::size_t offBits = Get32(src.bytes, 10);
    for (std::size_t n = 0; n < src.bytes.size(); n += n < offBits + 8 ? 1 : 7)
      Check(src.name + " cut to " + std::to_string(n) + " bytes", src.bytes.substr(0, n));
  }
}

TEST_F(BadBitmapFiles, RandomBytesInTheHeaders) {
  const char* env = std::getenv("VANTOR_BAD_BMP_SEEDS");
  const int seeds = env && *env ? std::atoi(env) : 40;
  for (const Source& src : Sources()) {
    const std::size_t span = std::min<std::size_t>(src.bytes.size(), Get32(src.bytes, 10));
    for (int seed = 1; seed <= seeds; ++seed) {
      std::uint64_t state = std::uint64_t(seed);
      std::string bytes = src.bytes;
      const int flips = 1 + int(Mix(state) % 6);
      for (int i = 0; i < flips; ++i) bytes[Mix(state) % span] = char(Mix(state) & 255);
      Check(src.name + " random header bytes, seed " + std::to_string(seed), bytes);
    }
  }
}


// A header that claims a huge picture over a few bytes of data is refused before any pixel memory is
// taken for it (an 8000 x 8000 24-bit claim would be 192 MB).
TEST_F(BadBitmapFiles, HugeClaimOverTinyDataIsRefusedBeforeAllocating) {
  std::string bytes = Saved(pf24bit, 2, 2);
  Set32(bytes, 18, 8000);
  Set32(bytes, 22, 8000);
  const std::string path = dir_.file("huge_claim.bmp");
  test::WriteFile(path, bytes);
  TBitmap bmp;
  bmp.SetSize(2, 2);
  EXPECT_FALSE(bmp.LoadFromFile(path));
  EXPECT_EQ(bmp.LastErrMsg(), "BMP holds less pixel data than its header claims");
  EXPECT_EQ(bmp.Width(), 2);
}

}  // namespace
}  // namespace vantor

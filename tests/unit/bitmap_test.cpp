/*
 * Pins down how TBitmap lays out pixels in memory, what it writes to and accepts from BMP data,
 * and what survives a resize, a format change, a copy or a refused call. PatternColor gives a
 * colour for a position, FillPattern paints a bitmap with it, and ExpectSamePixels compares two
 * bitmaps through Pixel. SaveToString turns a bitmap into BMP bytes, which the tests inspect or
 * patch at fixed offsets with Get16, Get32 and Set32 and then load again. The lock test uses a
 * second thread, because the holding thread can take the lock again.
 */
#include "platform/bitmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/exception.h"

namespace vantor {
namespace {

// Little-endian: bytes 00 F8 give 0xF800. The casts to uint8_t stop a signed char from spreading
// its sign bit into the high byte. There is no bounds check, so at + 1 must lie inside the string.
std::uint16_t Get16(const std::string& s, std::size_t at) {
  return std::uint16_t(std::uint8_t(s[at]) | (std::uint8_t(s[at + 1]) << 8));
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
  return std::uint32_t(Get16(s, at)) | (std::uint32_t(Get16(s, at + 2)) << 16);
}
// Lowest byte first: -4 passed as uint32_t is stored as FC FF FF FF. The four bytes must already
// exist, as the string is not grown.
void Set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(std::uint8_t(v >> (8 * i)));
}

// A palette whose entries are all different, for the 8-bit format.
TPalette TestPalette() {
  TPalette p;
  // The first value is i itself, so no two entries are equal; the third wraps, for example 200 * 7
  // = 1400 gives 120.
  for (int i = 0; i < 256; ++i) p[i] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t((i * 7) & 255), 0};
  return p;
}

// Distinct colours per position, so that a shifted or swapped row shows.
TPixelRGB PatternColor(TPixelFormat format, int x, int y) {
  // An 8-bit pixel can show only palette colours, so the pattern picks an entry: (5, 5) gives 35 +
  // 155 = 190.
  if (format == pf8bit) {
    const TRGBQuad q = TestPalette()[(x * 7 + y * 31) & 255];
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
  }
  // Values wrap modulo 256, also below zero: at (20, 0) the blue value is 255 - 260 = -5, stored
  // as 251.
  return {std::uint8_t(x * 37 + y * 11), std::uint8_t(x * 5 + y * 59), std::uint8_t(255 - x * 13 - y * 3)};
}

void FillPattern(TBitmap& bmp) {
  // The palette goes in before the pixels, since the pattern colours are taken from it.
  if (bmp.PixelFormat() == pf8bit) bmp.SetPalette(TestPalette());
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) bmp.SetPixel(x, y, PatternColor(bmp.PixelFormat(), x, y));
}

// A size mismatch returns here before pixels outside the smaller bitmap are read. ASSERT leaves
// this helper alone; the calling test goes on.
void ExpectSamePixels(const TBitmap& a, const TBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << "at " << x << "," << y;
}

std::string SaveToString(TBitmap& bmp) {
  std::ostringstream out;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(bmp.SaveToStream(out)) << bmp.LastErrMsg();
  return out.str();
}

struct StrideCase {
  TPixelFormat format;
  int width;
  int stride;
};

// The stride is the row's bytes rounded up to a multiple of 4: 641 pixels at 24 bits take 1923
// bytes, so 1924. A 15-bit pixel occupies two bytes, so 641 of them take 1282, padded to 1284.
TEST(BitmapTest, RowsArePaddedTo32BitsAndStoredBottomUp) {
  const StrideCase cases[] = {
      {pf8bit, 1, 4},     {pf8bit, 641, 644},    {pf15bit, 3, 8},    {pf15bit, 641, 1284},
      {pf16bit, 641, 1284}, {pf24bit, 1, 4},     {pf24bit, 5, 16},   {pf24bit, 641, 1924},
      {pf32bit, 3, 12},   {pf32bit, 641, 2564},
  };
  for (const StrideCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << c.width);
    TBitmap bmp;
    bmp.SetPixelFormat(c.format);
    bmp.SetSize(c.width, 7);
    EXPECT_EQ(bmp.RowStride(), c.stride);
    EXPECT_EQ(bmp.ImageSize(), std::size_t(c.stride) * 7);
    EXPECT_EQ(bmp.ScanLine(0), bmp.Bits() + 6 * c.stride);  // top row stored last
    EXPECT_EQ(bmp.ScanLine(6), bmp.Bits());
    EXPECT_EQ(bmp.ScanLine(2) - bmp.ScanLine(3), c.stride);
    EXPECT_THROW(bmp.ScanLine(7), Exception);
    EXPECT_THROW(bmp.ScanLine(-1), Exception);
  }
}

// Multi-byte pixels are stored low byte first. Full red in 15 bits is 31 << 10 = 0x7C00, so 00 7C;
// in 16 bits it is 31 << 11 = 0xF800, so 00 F8. The 24 and 32-bit formats store blue, green, red,
// and the fourth byte is 0xFF.
TEST(BitmapTest, PixelBytesFollowEachFormat) {
  struct Case {
    TPixelFormat format;
    TPixelRGB color;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {pf15bit, {255, 0, 0}, {0x00, 0x7C}},
      {pf15bit, {0, 0, 255}, {0x1F, 0x00}},
      {pf16bit, {255, 0, 0}, {0x00, 0xF8}},
      {pf16bit, {0, 255, 0}, {0xE0, 0x07}},
      {pf24bit, {1, 2, 3}, {3, 2, 1}},
      {pf32bit, {1, 2, 3}, {3, 2, 1, 0xFF}},
  };
  for (const Case& c : cases) {
    TBitmap bmp;
    bmp.SetPixelFormat(c.format);
    bmp.SetSize(2, 2);
    bmp.SetPixel(1, 0, c.color);
    // Pixel (1, 0) is the second in the top row, so it starts one pixel size after the row does.
    const std::uint8_t* p = bmp.ScanLine(0) + c.bytes.size();
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + c.bytes.size()), c.bytes) << "format " << c.format;
    EXPECT_EQ(bmp.Pixel(1, 0), c.color);
  }
}

TEST(BitmapTest, BmpWriteAndReadBackPerFormat) {
  struct Case {
    TPixelFormat format;
    unsigned bitCount;
    unsigned compression;
    std::uint32_t extra;  // bytes between the info header and the pixels
  };
  // The 8-bit file carries 256 palette entries of 4 bytes, and the 16-bit one three 4-byte masks,
  // announced by compression 3. The 15-bit file needs no masks, because 5-5-5 is what an
  // uncompressed 16-bit BMP means.
  const Case cases[] = {
      {pf8bit, 8, 0, 1024}, {pf15bit, 16, 0, 0}, {pf16bit, 16, 3, 12}, {pf24bit, 24, 0, 0}, {pf32bit, 32, 0, 0},
  };
  for (const Case& c : cases) {
    for (int width : {1, 3, 641}) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << width);
      const int height = 5;
      TBitmap bmp;
      bmp.SetPixelFormat(c.format);
      bmp.SetSize(width, height);
      FillPattern(bmp);
      const std::string file = SaveToString(bmp);
      // The file header takes 14 bytes and the info header 40, so 8-bit pixels start at 54 + 1024
      // = 1078.
      const std::uint32_t offBits = 14 + 40 + c.extra;
      const int stride = bmp.RowStride();

      // Fatal on a mismatch, because the reads below use fixed offsets that must lie inside the
      // file.
      ASSERT_EQ(file.size(), offBits + std::size_t(stride) * height);
      EXPECT_EQ(file.substr(0, 2), "BM");
      EXPECT_EQ(Get32(file, 2), file.size());  // bfSize
      EXPECT_EQ(Get32(file, 10), offBits);
      EXPECT_EQ(Get32(file, 14), 40u);  // biSize
      EXPECT_EQ(std::int32_t(Get32(file, 18)), width);
      EXPECT_EQ(std::int32_t(Get32(file, 22)), height);  // positive: bottom-up
      EXPECT_EQ(Get16(file, 26), 1u);
      EXPECT_EQ(Get16(file, 28), c.bitCount);
      EXPECT_EQ(Get32(file, 30), c.compression);
      EXPECT_EQ(Get32(file, 34), std::uint32_t(stride) * height);
      EXPECT_EQ(Get32(file, 46), c.format == pf8bit ? 256u : 0u);
      if (c.format == pf16bit) {
        EXPECT_EQ(Get32(file, 54), 0xF800u);
        EXPECT_EQ(Get32(file, 58), 0x07E0u);
        EXPECT_EQ(Get32(file, 62), 0x001Fu);
      }
      if (c.format == pf8bit) {
        // Entry 200 starts at 54 + 800 = 854 and is stored blue, green, red.
        const TRGBQuad q = TestPalette()[200];
        EXPECT_EQ(std::uint8_t(file[54 + 4 * 200]), q.rgbBlue);
        EXPECT_EQ(std::uint8_t(file[54 + 4 * 200 + 1]), q.rgbGreen);
        EXPECT_EQ(std::uint8_t(file[54 + 4 * 200 + 2]), q.rgbRed);
      }
      // The file's first row is the bottom picture row; row padding is zero.
      const int pixelBytes = width * int(c.bitCount) / 8;
      for (int fileRow = 0; fileRow < height; ++fileRow) {
        const char* row = file.data() + offBits + std::size_t(fileRow) * stride;
        EXPECT_EQ(std::memcmp(row, bmp.ScanLine(height - 1 - fileRow), pixelBytes), 0) << "file row " << fileRow;
        for (int i = pixelBytes; i < stride; ++i) EXPECT_EQ(row[i], 0) << "padding of file row " << fileRow;
      }

      TBitmap back;
      std::istringstream in(file);
      ASSERT_TRUE(back.LoadFromStream(in)) << back.LastErrMsg();
      EXPECT_EQ(back.PixelFormat(), c.format);
      ExpectSamePixels(bmp, back);
      // Comparing the raw memory also covers row padding and the fourth byte of 32-bit pixels,
      // which Pixel does not return.
      EXPECT_EQ(std::memcmp(back.Bits(), bmp.Bits(), bmp.ImageSize()), 0);
    }
  }
}

TEST(BitmapTest, ReadsTopDownFiles) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(5, 4);
  FillPattern(bmp);
  std::string file = SaveToString(bmp);
  // Turn it into a top-down file: negative height, rows in top-first order.
  const int stride = bmp.RowStride();
  Set32(file, 22, std::uint32_t(-4));
  // A 24-bit file has no palette or masks, so its rows start at 54. Each is 16 bytes (15 plus
  // padding), and the file keeps its length.
  for (int r = 0; r < 4; ++r) std::memcpy(file.data() + 54 + r * stride, bmp.ScanLine(r), stride);
  TBitmap back;
  std::istringstream in(file);
  ASSERT_TRUE(back.LoadFromStream(in)) << back.LastErrMsg();
  ExpectSamePixels(bmp, back);
}

// The good file is 8-bit so that it has a colour table to damage; it is 1078 + 3 * 4 = 1090 bytes
// long.
TEST(BitmapTest, RejectsMalformedFilesAndKeepsItsPicture) {
  TBitmap source;
  source.SetPixelFormat(pf8bit);
  source.SetSize(4, 3);
  const std::string good = SaveToString(source);
  auto with32 = [&](std::size_t at, std::uint32_t v) {
    std::string s = good;
    Set32(s, at, v);
    return s;
  };
  auto with16 = [&](std::size_t at, std::uint16_t v) {
    std::string s = good;
    s[at] = char(v & 255);
    s[at + 1] = char(v >> 8);
    return s;
  };
  // Each entry breaks one thing. The height 0x80000000 is the smallest int, which has no positive
  // counterpart, so it cannot be treated as an ordinary top-down height; 300 colours exceed the
  // 256 an 8-bit index can reach.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"wrong magic", "XY" + good.substr(2)},
      {"truncated header", good.substr(0, 30)},
      {"truncated colour table", good.substr(0, 54 + 100)},
      {"truncated pixels", good.substr(0, good.size() - 1)},
      {"huge width", with32(18, 1u << 20)},
      {"huge height", with32(22, 0x80000000u)},
      {"4-bit", with16(28, 4)},
      {"RLE", with32(30, 1)},
      {"colour table too long", with32(46, 300)},
      {"data offset inside the header", with32(10, 20)},
      {"unknown header size", with32(14, 12)},
  };
  // One bitmap goes through all cases, with a format, size and colour unlike the source, so any
  // part taken over from a refused file shows.
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(2, 2);
  bmp.Fill({9, 8, 7});
  for (const auto& [name, bytes] : cases) {
    std::istringstream in(bytes);
    EXPECT_FALSE(bmp.LoadFromStream(in)) << name;
    EXPECT_FALSE(bmp.LastErrMsg().empty()) << name;
    EXPECT_EQ(bmp.Width(), 2) << name;
    EXPECT_EQ(bmp.PixelFormat(), pf24bit) << name;
    EXPECT_EQ(bmp.Pixel(1, 1), (TPixelRGB{9, 8, 7})) << name;
  }
}

TEST(BitmapTest, ResizeKeepsTheTopLeftPartAndFormatChangeClears) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(4, 3);
  FillPattern(bmp);
  // Widens and shortens in one call. The stride goes from 12 to 20 bytes, so the kept rows have to
  // be moved one by one, not copied as a block.
  bmp.SetSize(6, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bmp.Pixel(x, y), PatternColor(pf24bit, x, y));
    for (int x = 4; x < 6; ++x) EXPECT_EQ(bmp.Pixel(x, y), (TPixelRGB{0, 0, 0}));
  }
  bmp.SetWidth(0);
  EXPECT_EQ(bmp.Bits(), nullptr);
  EXPECT_THROW(bmp.ScanLine(0), Exception);
  // The height is still 2, so this allocates again; the pixels given up at width 0 come back
  // black.
  bmp.SetWidth(3);
  EXPECT_EQ(bmp.Pixel(0, 0), (TPixelRGB{0, 0, 0}));

  bmp.Fill({10, 20, 30});
  // Three pixels need a 12-byte stride at 24 bits too, so the memory size stays the same and the
  // pixels must still be cleared.
  bmp.SetPixelFormat(pf32bit);
  EXPECT_EQ(bmp.RowStride(), 12);
  EXPECT_EQ(bmp.Pixel(2, 1), (TPixelRGB{0, 0, 0}));

  try {
    bmp.SetPixelFormat(pf4bit);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported pixel format 2");
  }
  EXPECT_THROW(bmp.SetSize(-1, 2), Exception);

  // Rows whose byte count an int cannot hold are refused, not wrapped into a stride with no memory
  // behind the pixels; the bitmap keeps its size, format and pixels.
  bmp.SetPixel(2, 1, {1, 2, 3});
  EXPECT_THROW(bmp.SetSize(1 << 30, 1), Exception);         // 32 bits: 2^32 bytes, a stride of 0
  EXPECT_THROW(bmp.SetSize((1 << 29) + 1, 1), Exception);   // a negative stride
  bmp.SetPixelFormat(pf8bit);
  bmp.SetSize(1 << 30, 0);  // one byte per pixel fits, and no rows means no memory
  // The row length is checked even with no rows: 2^30 pixels of 4 bytes do not fit in an int.
  EXPECT_THROW(bmp.SetPixelFormat(pf32bit), Exception);
  EXPECT_EQ(bmp.PixelFormat(), pf8bit);
  // Back to a small size first, as the 32-bit format would be refused at the current width.
  bmp.SetSize(3, 2);
  bmp.SetPixelFormat(pf32bit);
  bmp.SetPixel(2, 1, {1, 2, 3});
  EXPECT_THROW(bmp.SetWidth(1 << 30), Exception);
  EXPECT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.RowStride(), 12);
  EXPECT_EQ(bmp.Pixel(2, 1), (TPixelRGB{1, 2, 3}));
}

TEST(BitmapTest, AssignCopiesIndependently) {
  TBitmap a;
  a.SetPixelFormat(pf8bit);
  a.SetSize(9, 4);
  FillPattern(a);
  TBitmap b;
  b.Assign(a);
  EXPECT_EQ(b.PixelFormat(), pf8bit);
  ExpectSamePixels(a, b);
  // Palette entry 190 replaces entry 0 in the copy; the original keeps entry 0 if the two share no
  // pixel memory.
  b.SetPixel(0, 0, PatternColor(pf8bit, 5, 5));
  EXPECT_EQ(a.Pixel(0, 0), PatternColor(pf8bit, 0, 0));
}

TEST(BitmapTest, CanvasLockIsRecursiveAndTryLockSeesOtherHolders) {
  TBitmap bmp;
  // Tries the lock on a new thread and releases it there if it was taken. The join comes before
  // the result is read.
  auto tryFromOtherThread = [&] {
    std::atomic<bool> got {false};
    std::thread t([&] {
      got = bmp.TryLock();
      if (got) bmp.Unlock();
    });
    t.join();
    return got.load();
  };
  bmp.Lock();
  EXPECT_TRUE(bmp.TryLock());  // recursive on the holding thread
  EXPECT_FALSE(tryFromOtherThread());
  // Two holds are open, from Lock and TryLock, so one Unlock must not let the other thread in yet.
  bmp.Unlock();
  EXPECT_FALSE(tryFromOtherThread());
  bmp.Unlock();
  EXPECT_TRUE(tryFromOtherThread());
}

TEST(BitmapTest, SaveAndLoadFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantor_bitmap_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "picture.bmp").string();
  TBitmap bmp;
  // 16-bit, so the colour masks also pass through a real file.
  bmp.SetPixelFormat(pf16bit);
  bmp.SetSize(13, 6);
  FillPattern(bmp);
  ASSERT_TRUE(bmp.SaveToFile(name)) << bmp.LastErrMsg();
  TBitmap back;
  ASSERT_TRUE(back.LoadFromFile(name)) << back.LastErrMsg();
  EXPECT_EQ(back.PixelFormat(), pf16bit);
  ExpectSamePixels(bmp, back);
  std::filesystem::remove_all(dir);

  // The directory is gone by now, so both saving and loading must return false.
  EXPECT_FALSE(bmp.SaveToFile((dir / "missing" / "x.bmp").string()));
  EXPECT_FALSE(back.LoadFromFile((dir / "missing.bmp").string()));
}

}  // namespace
}  // namespace vantor

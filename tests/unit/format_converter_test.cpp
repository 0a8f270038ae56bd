#include "support/format_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/exception.h"
#include "support/guarded_memory.h"

namespace vantor {
namespace {

class FormatConverterTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }
};

// A picture allocated by the libraries (planes padded and aligned as the scaler likes them).
struct OwnedPicture {
  TAVPicture pic;
  OwnedPicture(int w, int h, AVPixelFormat fmt) {
    int lines[4] = {};
    std::uint8_t* planes[4] = {};
    EXPECT_GE(avutil::av_image_alloc(planes, lines, w, h, fmt, 32), 0);
    for (int i = 0; i < 4; ++i) pic.data[i] = planes[i], pic.linesize[i] = lines[i];
  }
  ~OwnedPicture() { avutil::av_freep(&pic.data[0]); }
  OwnedPicture(const OwnedPicture&) = delete;
  OwnedPicture& operator=(const OwnedPicture&) = delete;
};

struct Size {
  int w, h;
};
// Odd heights take the scaler's general path; even heights its direct YUV-to-RGB one, whose vector
// code works in runs of 8 pixels (641 and 642: rows that end inside a run).
const Size kBlockSizes[] = {{641, 481}, {640, 480}, {642, 480}, {641, 480}, {97, 33}};

// Six solid blocks, three across and two down, so that flipped, shifted or smeared rows show.
const TPixelRGB kBlockColors[6] = {
    {220, 40, 40}, {40, 200, 60}, {30, 50, 210}, {240, 240, 240}, {20, 20, 20}, {200, 180, 40},
};
int BlockOf(int x, int y, int w, int h) { return (y * 2 / h) * 3 + x * 3 / w; }

// Within `margin` pixels of a block border the scaler blends neighbours (chroma subsampling,
// bicubic taps); the image's own edges do not count as borders.
bool NearBlockBorder(int x, int y, int w, int h, int margin) {
  const int b = BlockOf(x, y, w, h);
  for (int d = -margin; d <= margin; ++d) {
    if (x + d >= 0 && x + d < w && BlockOf(x + d, y, w, h) != b) return true;
    if (y + d >= 0 && y + d < h && BlockOf(x, y + d, w, h) != b) return true;
  }
  return false;
}

struct YUV {
  int y, u, v;
};
// Limited-range BT.601, the scaler's default for these pictures.
YUV ToYUV(TPixelRGB c) {
  const double r = c.R, g = c.G, b = c.B;
  return {int(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255)),
          int(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255)),
          int(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255))};
}

void FillBlocksYUV420P(TAVPicture& p, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.data[0][y * p.linesize[0] + x] = std::uint8_t(ToYUV(kBlockColors[BlockOf(x, y, w, h)]).y);
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < (w + 1) / 2; ++x) {
      const YUV c = ToYUV(kBlockColors[BlockOf(2 * x, 2 * y, w, h)]);
      p.data[1][y * p.linesize[1] + x] = std::uint8_t(c.u);
      p.data[2][y * p.linesize[2] + x] = std::uint8_t(c.v);
    }
}

struct FormatCase {
  int bitsPixel;
  TPixelFormat bmpFormat;
  int storageBits;
  AVPixelFormat avFormat;
  int pixelTolerance[3];  // R, G, B, per pixel: quantisation plus the scaler's dithering
  int meanTolerance;      // per block and channel
};
const FormatCase kFormats[] = {
    {8, pf8bit, 8, AV_PIX_FMT_BGR8, {48, 48, 96}, 12},
    {15, pf15bit, 16, AV_PIX_FMT_RGB555LE, {12, 12, 12}, 8},
    {16, pf16bit, 16, AV_PIX_FMT_RGB565LE, {12, 8, 12}, 8},
    {24, pf24bit, 24, AV_PIX_FMT_BGR24, {4, 4, 4}, 3},
    {32, pf32bit, 32, AV_PIX_FMT_BGRA, {4, 4, 4}, 3},
};

// The six blocks of FillBlocksYUV420P, converted into `bmp`: each pixel and each block's mean within
// the format's tolerance, no row cut short, row padding zero.
void ExpectBlocks(const TBitmap& bmp, const FormatCase& c, int w, int h) {
  ASSERT_EQ(bmp.Width(), w);
  ASSERT_EQ(bmp.Height(), h);
  double sum[6][3] = {};
  int count[6] = {};
  int bad = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (NearBlockBorder(x, y, w, h, 4)) continue;
      const int b = BlockOf(x, y, w, h);
      const TPixelRGB got = bmp.Pixel(x, y), want = kBlockColors[b];
      const int diff[3] = {std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)};
      for (int k = 0; k < 3; ++k) {
        if (diff[k] > c.pixelTolerance[k] && bad++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << " off by " << diff[k];
      }
      sum[b][0] += got.R, sum[b][1] += got.G, sum[b][2] += got.B;
      ++count[b];
    }
  }
  EXPECT_EQ(bad, 0);
  for (int b = 0; b < 6; ++b) {
    ASSERT_GT(count[b], 0);
    const int want[3] = {kBlockColors[b].R, kBlockColors[b].G, kBlockColors[b].B};
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(sum[b][k] / count[b], want[k], c.meanTolerance) << "block " << b << " channel " << k;
  }
  // No row is cut: the right-most column holds its block's colour on the top and bottom rows.
  for (int y : {0, h - 1}) {
    const TPixelRGB got = bmp.Pixel(w - 1, y), want = kBlockColors[BlockOf(w - 1, y, w, h)];
    EXPECT_NEAR(got.R, want.R, c.pixelTolerance[0]) << "row " << y;
    EXPECT_NEAR(got.G, want.G, c.pixelTolerance[1]) << "row " << y;
    EXPECT_NEAR(got.B, want.B, c.pixelTolerance[2]) << "row " << y;
  }
  // The bitmap's row padding stays zero.
  const int pixelBytes = w * c.storageBits / 8;
  int paddingBytes = 0;
  for (int y = 0; y < h; ++y)
    for (int i = pixelBytes; i < bmp.RowStride(); ++i) paddingBytes += bmp.ScanLine(y)[i] != 0;
  EXPECT_EQ(paddingBytes, 0);
}

TEST_F(FormatConverterTest, SettersSelectTheFormatTable) {
  TFormatConverter conv;
  EXPECT_EQ(conv.BMPPixFmt(), pf32bit);
  EXPECT_EQ(conv.BitsPixel(), 32);
  EXPECT_EQ(conv.sws_flags(), 4);
  for (const FormatCase& c : kFormats) {
    conv.SetBitsPixel(c.bitsPixel == 32 ? 8 : 32);
    conv.SetBitsPixel(c.bitsPixel);
    EXPECT_EQ(conv.BMPPixFmt(), c.bmpFormat) << c.bitsPixel;
    EXPECT_EQ(conv.BitsPixel(), c.storageBits) << c.bitsPixel;
    EXPECT_EQ(conv.AVPixFmt(), c.avFormat) << c.bitsPixel;
    EXPECT_EQ(conv.Bitmap()->PixelFormat(), c.bmpFormat) << c.bitsPixel;
  }
  // 15 bits are stored in 16, so asking for 16 afterwards changes nothing.
  conv.SetBitsPixel(15);
  conv.SetBitsPixel(16);
  EXPECT_EQ(conv.BitsPixel(), 16);
  EXPECT_EQ(conv.BMPPixFmt(), pf15bit);
  EXPECT_EQ(conv.Bitmap()->PixelFormat(), pf15bit);
  conv.SetBMPPixFmt(pf16bit);
  EXPECT_EQ(conv.AVPixFmt(), AV_PIX_FMT_RGB565LE);

  try {
    conv.SetBitsPixel(12);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
  }
  try {
    conv.SetBMPPixFmt(TBMPPixelFormat(2));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid PixelFormat 2");
  }
  EXPECT_THROW(conv.SetBMPPixFmt(pfCustom), Exception);
  EXPECT_EQ(conv.BMPPixFmt(), pf16bit);
}

TEST_F(FormatConverterTest, SolidBlocksKeepTheirColoursInEveryFormat) {
  for (const FormatCase& c : kFormats) {
    for (Size size : kBlockSizes) {
      const int w = size.w, h = size.h;
      SCOPED_TRACE(testing::Message() << c.bitsPixel << " bits, " << w << "x" << h);
      OwnedPicture yuv(w, h, AV_PIX_FMT_YUV420P);
      FillBlocksYUV420P(yuv.pic, w, h);
      TFormatConverter conv;
      conv.SetBitsPixel(c.bitsPixel);
      ASSERT_TRUE(conv.PictureToRGB(&yuv.pic, AV_PIX_FMT_YUV420P, w, h, true)) << conv.LastErrMsg();

      const TBitmap& bmp = *conv.Bitmap();
      ASSERT_EQ(bmp.Width(), w);
      ASSERT_EQ(bmp.Height(), h);
      ASSERT_EQ(bmp.PixelFormat(), c.bmpFormat);
      EXPECT_EQ(conv.RGBPictureRef(), conv.RGBPicture());
      EXPECT_EQ(conv.DIB()->bmWidth, w);
      EXPECT_EQ(conv.DIB()->bmHeight, h);
      EXPECT_EQ(conv.DIB()->bmWidthBytes, bmp.RowStride());
      EXPECT_EQ(conv.DIB()->bmBitsPixel, c.storageBits);
      EXPECT_EQ(conv.DIB()->bmBits, conv.RGBPicture()->data[0]);

      ExpectBlocks(bmp, c, w, h);
    }
  }
}

// The conversion into a caller's bitmap gives the picture that converting into the converter's own
// picture and copying that gives (up to the scaler's dithering, whose pattern follows the rows), the
// right way up, whatever the bitmap held before (another format and size, or the same ones full of
// another colour), for every format and the scaler's every path.
TEST_F(FormatConverterTest, PictureGoesStraightIntoACallersBitmap) {
  for (const FormatCase& c : kFormats) {
    for (Size size : kBlockSizes) {
      for (bool sameShapeBefore : {false, true}) {
        const int w = size.w, h = size.h;
        SCOPED_TRACE(testing::Message() << c.bitsPixel << " bits, " << w << "x" << h
                                        << (sameShapeBefore ? ", bitmap of that shape before" : ""));
        OwnedPicture yuv(w, h, AV_PIX_FMT_YUV420P);
        FillBlocksYUV420P(yuv.pic, w, h);
        TFormatConverter twoPass;
        twoPass.SetBitsPixel(c.bitsPixel);
        ASSERT_TRUE(twoPass.PictureToRGB(&yuv.pic, AV_PIX_FMT_YUV420P, w, h, true)) << twoPass.LastErrMsg();

        TBitmap bmp;
        bmp.SetPixelFormat(sameShapeBefore ? c.bmpFormat : c.bmpFormat == pf32bit ? pf24bit : pf32bit);
        bmp.SetSize(sameShapeBefore ? w : w / 2 + 3, sameShapeBefore ? h : h + 5);
        bmp.Fill({1, 2, 3});
        TFormatConverter conv;
        conv.SetBitsPixel(c.bitsPixel);
        ASSERT_TRUE(conv.PictureToBitmap(&yuv.pic, AV_PIX_FMT_YUV420P, w, h, bmp)) << conv.LastErrMsg();
        ASSERT_EQ(bmp.PixelFormat(), c.bmpFormat);
        ExpectBlocks(bmp, c, w, h);
        int bad = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const TPixelRGB got = bmp.Pixel(x, y), want = twoPass.Bitmap()->Pixel(x, y);
            if ((std::abs(got.R - want.R) > c.pixelTolerance[0] || std::abs(got.G - want.G) > c.pixelTolerance[1] ||
                 std::abs(got.B - want.B) > c.pixelTolerance[2]) &&
                bad++ < 5)
              ADD_FAILURE() << "pixel " << x << "," << y;
          }
        EXPECT_EQ(bad, 0);
        if (c.bmpFormat == pf8bit) {
          EXPECT_EQ(std::memcmp(bmp.Palette().data(), BGR8Palette().data(), sizeof(TPalette)), 0);
        }
        // The picture went to the caller only: the converter describes none.
        EXPECT_EQ(conv.RGBPictureRef(), nullptr);
        EXPECT_EQ(conv.DIB()->bmBits, nullptr);
        EXPECT_FALSE(conv.RGBToBitmap());
      }
    }
  }

  // Rows already in the bitmap's layout are copied, top row first; padded rows are converted.
  for (int linesize : {2560, 2576}) {
    SCOPED_TRACE(linesize);
    std::vector<std::uint8_t> buffer(std::size_t(linesize) * 480);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i * 7 + i / 977);
    TAVPicture src;
    src.data[0] = buffer.data();
    src.linesize[0] = linesize;
    TFormatConverter conv;
    TBitmap bmp;
    ASSERT_TRUE(conv.PictureToBitmap(&src, AV_PIX_FMT_BGRA, 640, 480, bmp)) << conv.LastErrMsg();
    int differentRows = 0;
    for (int y = 0; y < 480; ++y)
      differentRows += std::memcmp(bmp.ScanLine(y), buffer.data() + std::size_t(y) * linesize, 2560) != 0;
    EXPECT_EQ(differentRows, 0);
  }

  // Failures say why, as for PictureToRGB.
  TFormatConverter conv;
  OwnedPicture yuv(64, 48, AV_PIX_FMT_YUV420P);
  TBitmap bmp;
  EXPECT_FALSE(conv.PictureToBitmap(&yuv.pic, int(AV_PIX_FMT_VAAPI), 64, 48, bmp));
  EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  EXPECT_FALSE(conv.PictureToBitmap(&yuv.pic, AV_PIX_FMT_YUV420P, 0, 0, bmp));
  EXPECT_EQ(conv.LastErrMsg(), "Invalid picture size");
  EXPECT_EQ(bmp.Width(), 0);
}

// Pure red coded under each matrix and range: the converter must read it back as red with the
// matrix and range the picture declares, and take BT.709 for unspecified HD sizes.
TEST_F(FormatConverterTest, YuvIsReadWithThePicturesMatrixAndRange) {
  constexpr int kSpc709 = 1, kSpc601 = 6, kSpcUnspecified = 2;
  constexpr int kRangeLimited = 1, kRangeFull = 2, kRangeUnspecified = 0;
  struct Case {
    const char* what;
    int w, h;
    int space, range;
    YUV red;
  } cases[] = {
      {"BT.601 limited", 320, 240, kSpc601, kRangeLimited, {81, 90, 240}},
      {"BT.709 limited", 1280, 720, kSpc709, kRangeLimited, {63, 102, 240}},
      {"BT.709 limited at a small size", 320, 240, kSpc709, kRangeLimited, {63, 102, 240}},
      {"BT.601 full", 320, 240, kSpc601, kRangeFull, {76, 85, 255}},
      {"unspecified SD means BT.601", 320, 240, kSpcUnspecified, kRangeUnspecified, {81, 90, 240}},
      {"unspecified HD means BT.709", 1280, 720, kSpcUnspecified, kRangeUnspecified, {63, 102, 240}},
  };
  TFormatConverter conv;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedPicture src(c.w, c.h, AV_PIX_FMT_YUV420P);
    std::memset(src.pic.data[0], c.red.y, std::size_t(src.pic.linesize[0]) * c.h);
    std::memset(src.pic.data[1], c.red.u, std::size_t(src.pic.linesize[1]) * c.h / 2);
    std::memset(src.pic.data[2], c.red.v, std::size_t(src.pic.linesize[2]) * c.h / 2);
    ASSERT_TRUE(conv.PictureToRGB(&src.pic, AV_PIX_FMT_YUV420P, c.w, c.h, true, c.space, c.range)) << conv.LastErrMsg();
    const TPixelRGB p = conv.Bitmap()->Pixel(c.w / 2, c.h / 2);
    EXPECT_NEAR(p.R, 255, 3);
    EXPECT_NEAR(p.G, 0, 3);
    EXPECT_NEAR(p.B, 0, 3);
  }
}

TEST_F(FormatConverterTest, MatchingLayoutIsUsedInPlace) {
  struct Case {
    int bitsPixel;
    AVPixelFormat format;
    int w, h, linesize;
    bool inPlace;
  };
  const Case cases[] = {
      {32, AV_PIX_FMT_BGRA, 640, 480, 2560, true},
      {32, AV_PIX_FMT_BGRA, 641, 480, 2564, false},   // odd width
      {32, AV_PIX_FMT_BGRA, 640, 481, 2560, false},   // odd height
      {32, AV_PIX_FMT_BGRA, 640, 480, 2576, false},   // padded rows
      {24, AV_PIX_FMT_BGR24, 640, 480, 1920, true},
      {24, AV_PIX_FMT_BGR24, 642, 480, 1926, false},  // rows not a whole number of 32-bit words
      {16, AV_PIX_FMT_RGB565LE, 320, 240, 640, true},
      {32, AV_PIX_FMT_RGBA, 640, 480, 2560, false},   // other format
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitsPixel << " bits " << c.w << "x" << c.h << " linesize " << c.linesize);
    std::vector<std::uint8_t> buffer(std::size_t(c.linesize) * c.h + 64);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i * 7 + i / 977);
    TAVPicture src;
    src.data[0] = buffer.data();
    src.linesize[0] = c.linesize;

    TFormatConverter conv;
    conv.SetBitsPixel(c.bitsPixel);
    ASSERT_TRUE(conv.PictureToRGB(&src, c.format, c.w, c.h, true)) << conv.LastErrMsg();
    if (c.inPlace) {
      EXPECT_EQ(conv.RGBPictureRef()->data[0], buffer.data());
      EXPECT_EQ(conv.DIB()->bmBits, buffer.data());
      EXPECT_EQ(conv.RGBPicture()->data[0], nullptr);
    } else {
      EXPECT_EQ(conv.RGBPictureRef(), conv.RGBPicture());
      EXPECT_NE(conv.RGBPictureRef()->data[0], buffer.data());
      EXPECT_NE(conv.RGBPictureRef()->data[0], nullptr);
    }
    // Either way, same-format rows arrive unchanged in the bitmap, top row first.
    if (c.format == conv.AVPixFmt()) {
      const int pixelBytes = c.w * conv.BitsPixel() / 8;
      int differentRows = 0;
      for (int y = 0; y < c.h; ++y)
        differentRows += std::memcmp(conv.Bitmap()->ScanLine(y), buffer.data() + std::size_t(y) * c.linesize, pixelBytes) != 0;
      EXPECT_EQ(differentRows, 0);
    }
  }
}

TEST_F(FormatConverterTest, InPlacePictureReceivesTheEditedBitmap) {
  std::vector<std::uint8_t> buffer(640 * 4 * 480, 0x11);
  TAVPicture src;
  src.data[0] = buffer.data();
  src.linesize[0] = 640 * 4;
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToRGB(&src, AV_PIX_FMT_BGRA, 640, 480, true));
  conv.Bitmap()->SetPixel(3, 0, {1, 2, 3});
  conv.Bitmap()->SetPixel(0, 479, {4, 5, 6});
  ASSERT_TRUE(conv.BitmapToRGB()) << conv.LastErrMsg();
  EXPECT_EQ(buffer[12], 3);
  EXPECT_EQ(buffer[14], 1);
  EXPECT_EQ(buffer[479 * 2560], 6);
  EXPECT_EQ(buffer[479 * 2560 + 2], 4);
}

TEST_F(FormatConverterTest, PictureRoundTripThroughTheBitmap) {
  const int w = 641, h = 481;
  const int tolerance[] = {40, 8, 8, 3, 3};  // per sample, by format as in kFormats
  for (int f = 0; f < 5; ++f) {
    const FormatCase& c = kFormats[f];
    SCOPED_TRACE(testing::Message() << c.bitsPixel << " bits");
    OwnedPicture src(w, h, AV_PIX_FMT_YUV420P);
    FillBlocksYUV420P(src.pic, w, h);
    TFormatConverter conv;
    conv.SetBitsPixel(c.bitsPixel);
    ASSERT_TRUE(conv.PictureToRGB(&src.pic, AV_PIX_FMT_YUV420P, w, h, true)) << conv.LastErrMsg();
    // Spoil the RGB picture so that only what the bitmap gives back can produce the result.
    std::memset(conv.RGBPicture()->data[0], 0, std::size_t(conv.DIB()->bmWidthBytes) * h);
    ASSERT_TRUE(conv.BitmapToRGB()) << conv.LastErrMsg();
    OwnedPicture dst(w, h, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(conv.RGBToPicture(&dst.pic, AV_PIX_FMT_YUV420P, w, h)) << conv.LastErrMsg();

    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (NearBlockBorder(x, y, w, h, 6)) continue;
        const int want = ToYUV(kBlockColors[BlockOf(x, y, w, h)]).y;
        const int got = dst.pic.data[0][y * dst.pic.linesize[0] + x];
        if (std::abs(got - want) > tolerance[f] && bad++ < 5) ADD_FAILURE() << "Y at " << x << "," << y << ": " << got << " vs " << want;
      }
    for (int y = 0; y < (h + 1) / 2; ++y)
      for (int x = 0; x < (w + 1) / 2; ++x) {
        if (NearBlockBorder(2 * x, 2 * y, w, h, 8)) continue;
        const YUV want = ToYUV(kBlockColors[BlockOf(2 * x, 2 * y, w, h)]);
        const int u = dst.pic.data[1][y * dst.pic.linesize[1] + x], v = dst.pic.data[2][y * dst.pic.linesize[2] + x];
        if ((std::abs(u - want.u) > tolerance[f] || std::abs(v - want.v) > tolerance[f]) && bad++ < 5)
          ADD_FAILURE() << "UV at " << x << "," << y << ": " << u << "," << v << " vs " << want.u << "," << want.v;
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(FormatConverterTest, DrawingOnTheBitmapReachesThePicture) {
  const int w = 641, h = 481;
  OwnedPicture src(w, h, AV_PIX_FMT_YUV420P);
  FillBlocksYUV420P(src.pic, w, h);
  TFormatConverter conv;
  conv.SetBitsPixel(24);
  ASSERT_TRUE(conv.PictureToRGB(&src.pic, AV_PIX_FMT_YUV420P, w, h, true));
  const TPixelRGB magenta {230, 30, 230};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) conv.Bitmap()->SetPixel(x, y, magenta);
  ASSERT_TRUE(conv.BitmapToRGB());
  OwnedPicture dst(w, h, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(conv.RGBToPicture(&dst.pic, AV_PIX_FMT_YUV420P, w, h));
  const YUV want = ToYUV(magenta);
  EXPECT_NEAR(dst.pic.data[0][50 * dst.pic.linesize[0] + 50], want.y, 3);
  EXPECT_NEAR(dst.pic.data[1][25 * dst.pic.linesize[1] + 25], want.u, 3);
  EXPECT_NEAR(dst.pic.data[2][25 * dst.pic.linesize[2] + 25], want.v, 3);
  // The bottom-left corner keeps its block's colour.
  EXPECT_NEAR(dst.pic.data[0][(h - 10) * dst.pic.linesize[0] + 10], ToYUV(kBlockColors[3]).y, 3);
}

TEST_F(FormatConverterTest, BufferGrowsButNeverShrinks) {
  TFormatConverter conv;
  conv.SetBitsPixel(24);
  auto convert = [&](int w, int h) {
    OwnedPicture p(w, h, AV_PIX_FMT_YUV420P);
    FillBlocksYUV420P(p.pic, w, h);
    return conv.PictureToRGB(&p.pic, AV_PIX_FMT_YUV420P, w, h, true);
  };
  ASSERT_TRUE(convert(641, 481));
  const std::uint8_t* first = conv.RGBPicture()->data[0];
  const int size = conv.RGBBufSize();
  EXPECT_GE(size, 1924 * 481);
  ASSERT_TRUE(convert(321, 241));
  EXPECT_EQ(conv.RGBPicture()->data[0], first);
  EXPECT_EQ(conv.RGBBufSize(), size);
  EXPECT_EQ(conv.Bitmap()->Width(), 321);
  EXPECT_EQ(conv.DIB()->bmWidthBytes, 964);
  EXPECT_EQ(conv.Bitmap()->Pixel(320, 240), conv.Bitmap()->Pixel(310, 230));
  ASSERT_TRUE(convert(1281, 721));
  EXPECT_GE(conv.RGBBufSize(), 3844 * 721);
}

TEST_F(FormatConverterTest, FailuresAreReportedAndLeaveNoCurrentPicture) {
  TFormatConverter conv;
  OwnedPicture yuv(64, 48, AV_PIX_FMT_YUV420P);
  FillBlocksYUV420P(yuv.pic, 64, 48);

  // Nothing converted yet: the row copies and the way back are refused.
  EXPECT_FALSE(conv.RGBToBitmap());
  EXPECT_FALSE(conv.BitmapToRGB());
  EXPECT_FALSE(conv.RGBToPicture(&yuv.pic, AV_PIX_FMT_YUV420P, 64, 48));

  for (int badFormat : {int(AV_PIX_FMT_VAAPI), 100000, -1}) {
    ASSERT_TRUE(conv.PictureToRGB(&yuv.pic, AV_PIX_FMT_YUV420P, 64, 48, true));
    EXPECT_FALSE(conv.PictureToRGB(&yuv.pic, badFormat, 64, 48, true)) << badFormat;
    EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the toRGB conversion context");
    EXPECT_EQ(conv.RGBPictureRef(), nullptr);
  }

  ASSERT_TRUE(conv.PictureToRGB(&yuv.pic, AV_PIX_FMT_YUV420P, 64, 48, true));
  OwnedPicture out(64, 48, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(conv.RGBToPicture(&out.pic, AV_PIX_FMT_VAAPI, 64, 48));
  EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
  EXPECT_TRUE(conv.RGBToPicture(&out.pic, AV_PIX_FMT_YUV420P, 64, 48)) << conv.LastErrMsg();

  // A handler that resized the bitmap does not get its rows written past the picture.
  conv.Bitmap()->SetSize(128, 96);
  EXPECT_FALSE(conv.BitmapToRGB());
  ASSERT_TRUE(conv.RGBToBitmap());
  EXPECT_EQ(conv.Bitmap()->Width(), 64);
  EXPECT_TRUE(conv.BitmapToRGB());

  EXPECT_FALSE(conv.PictureToRGB(&yuv.pic, AV_PIX_FMT_YUV420P, 0, 0, true));
  EXPECT_EQ(conv.Bitmap()->Width(), 0);
  EXPECT_EQ(conv.RGBPictureRef(), nullptr);

  // A format change forgets the current picture.
  ASSERT_TRUE(conv.PictureToRGB(&yuv.pic, AV_PIX_FMT_YUV420P, 64, 48, true));
  conv.SetBitsPixel(16);
  EXPECT_EQ(conv.RGBPictureRef(), nullptr);
  EXPECT_EQ(conv.DIB()->bmBits, nullptr);
  EXPECT_FALSE(conv.RGBToBitmap());
}

// Every width through the converter's three conversions, for each bitmap format: into its own RGB
// picture, whose buffer ends at an inaccessible page (the scaler's vector code is not instrumented,
// so AddressSanitizer would not see it run past); into a bitmap; and back into the caller's picture,
// whose planes end at such pages. A picture 360 pixels wide was written 32 bytes past its buffer.
TEST_F(FormatConverterTest, EveryWidthStaysInsideItsBuffers) {
  std::vector<int> widths;
  for (int w = 2; w <= 64; ++w) widths.push_back(w);
  for (int w : {202, 203, 352, 360, 854, 1918}) widths.push_back(w);
  for (const int bits : {32, 24, 16, 15, 8}) {
    test::GuardedAVAllocations guarded;
    {
      TFormatConverter conv;
      conv.SetBitsPixel(bits);
      for (const int w : widths) {
        for (const int h : {16, 17}) {
          SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(w) + " x " + std::to_string(h));
          OwnedPicture src(w, h, AV_PIX_FMT_YUV420P);
          FillBlocksYUV420P(src.pic, w, h);
          bool converted = false;
          ASSERT_TRUE(test::RunsInsideGuards([&] {
            converted = conv.PictureToRGB(&src.pic, AV_PIX_FMT_YUV420P, w, h, true);
          })) << "the RGB picture was written past its buffer";
          ASSERT_TRUE(converted) << conv.LastErrMsg();
          // The last pixel of the last row, where the scaler's last run ends, has its block's colour.
          if (w >= 24 && bits >= 24) {
            const TPixelRGB want = kBlockColors[BlockOf(w - 1, h - 1, w, h)];
            const TPixelRGB got = conv.Bitmap()->Pixel(w - 1, h - 1);
            EXPECT_NEAR(got.R, want.R, 12);
            EXPECT_NEAR(got.G, want.G, 12);
            EXPECT_NEAR(got.B, want.B, 12);
          }

          TBitmap bitmap;
          ASSERT_TRUE(conv.PictureToBitmap(&src.pic, AV_PIX_FMT_YUV420P, w, h, bitmap)) << conv.LastErrMsg();
          if (w >= 24 && bits >= 24) {
            const TPixelRGB want = kBlockColors[BlockOf(w - 1, h - 1, w, h)];
            EXPECT_NEAR(bitmap.Pixel(w - 1, h - 1).R, want.R, 12);
            EXPECT_NEAR(bitmap.Pixel(w - 1, 0).G, kBlockColors[BlockOf(w - 1, 0, w, h)].G, 12);
          }

          // Back into a picture of the caller's whose every plane ends where its last row does.
          ASSERT_TRUE(conv.PictureToRGB(&src.pic, AV_PIX_FMT_YUV420P, w, h, true));
          int lines[4] = {};
          ASSERT_GE(avutil::av_image_fill_linesizes(lines, AV_PIX_FMT_YUV420P, w), 0);
          const int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
          std::vector<std::unique_ptr<test::GuardedBlock>> planes;
          TAVPicture dst;
          for (int p = 0; p < 3; ++p) {
            planes.push_back(std::make_unique<test::GuardedBlock>(std::size_t(rows[p]) * lines[p]));
            dst.data[p] = planes.back()->data();
            dst.linesize[p] = lines[p];
          }
          ASSERT_TRUE(test::RunsInsideGuards([&] {
            converted = conv.RGBToPicture(&dst, AV_PIX_FMT_YUV420P, w, h);
          })) << "the caller's picture was written past its end";
          EXPECT_TRUE(converted) << conv.LastErrMsg();
        }
      }
    }
    EXPECT_EQ(test::GuardedAVAllocations::DamagedBlocks(), 0) << bits << " bits";
  }
}

}  // namespace
}  // namespace vantor

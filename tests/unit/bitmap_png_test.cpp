/*
 * Encodes TBitmap pictures as PNG and reads them back with the libav PNG decoder, so an encoding
 * mistake shows as a wrong pixel. The fixture loads avcodec and avutil through FFLoader before a
 * test body runs, and DecodePNG calls into them. The tests fill a bitmap with position-dependent
 * colours, encode it, and compare the result with bmp.Pixel or with the bytes from another way of
 * saving.
 */
#include "support/bitmap_png.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "loader/av_api.h"
#include "loader/ff_loader.h"

namespace vantor {
namespace {

class BitmapPNGTest : public testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so nothing calls into
    // libraries that did not load.
    ASSERT_TRUE(FFLoader->Load(TLibraries{avCodec, avUtil})) << FFLoader->LastErrMsg();
  }
};

// Decodes PNG bytes with the libraries' PNG decoder into an RGB24 frame.
struct DecodedPNG {
  int width = 0;
  int height = 0;
  int format = -1;
  // Top row first, pixel (x, y) at y * width + x; stays empty unless the frame is RGB24.
  std::vector<TPixelRGB> pixels;
};

// Appends to out.pixels, so out must be a fresh object; a reused one would keep the earlier
// picture at the front.
bool DecodePNG(const std::vector<std::uint8_t>& data, DecodedPNG& out) {
  const AVCodec* codec = avcodec::avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec::avcodec_alloc_context3(codec);
  AVPacket* pkt = avcodec::av_packet_alloc();
  AVFrame* frame = avutil::av_frame_alloc();
  // The chain stops at the first failure, so a null context, packet or frame never reaches the
  // calls that use it.
  bool ok = ctx && pkt && frame && avcodec::avcodec_open2(ctx, codec, nullptr) >= 0 &&
            avcodec::av_new_packet(pkt, int(data.size())) >= 0;
  if (ok) {
    std::memcpy(pkt->data, data.data(), data.size());
    ok = avcodec::avcodec_send_packet(ctx, pkt) >= 0 && avcodec::avcodec_receive_frame(ctx, frame) >= 0;
  }
  if (ok) {
    out.width = frame->width;
    out.height = frame->height;
    out.format = frame->format;
    if (frame->format == AV_PIX_FMT_RGB24) {
      for (int y = 0; y < frame->height; ++y) {
        // Rows are linesize bytes apart, which can exceed 3 * width because of alignment, so the
        // width alone does not give the row start.
        const std::uint8_t* row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x) out.pixels.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
      }
    }
  }
  avutil::av_frame_free(&frame);
  avcodec::av_packet_free(&pkt);
  avcodec::avcodec_free_context(&ctx);
  return ok;
}

// Sums wrap modulo 256: pixel (10, 2) gets red 296 - 256 = 40, green 92 and blue 37.
void FillPattern(TBitmap& bmp) {
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x)
      bmp.SetPixel(x, y, {std::uint8_t(x * 29 + y * 3), std::uint8_t(y * 41 + x), std::uint8_t(x * y + 17)});
}

// The expected value is bmp.Pixel, not the colour that was set, because the formats below 24 bits
// cannot hold every colour exactly.
TEST_F(BitmapPNGTest, DecodedPixelsEqualTheBitmapInEveryFormat) {
  struct Size {
    int w, h;
  };
  for (TPixelFormat format : {pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    // At 24 bits all three widths leave row padding (641 pixels are 1923 bytes in a 1924-byte
    // row), which must not end up in the picture.
    for (Size size : {Size{1, 1}, Size{641, 3}, Size{17, 9}}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " size " << size.w << "x" << size.h);
      TBitmap bmp;
      bmp.SetPixelFormat(format);
      bmp.SetSize(size.w, size.h);
      FillPattern(bmp);
      std::vector<std::uint8_t> png;
      std::string err;
      ASSERT_TRUE(EncodeBitmapPNG(bmp, png, err)) << err;
      ASSERT_GT(png.size(), 8u);
      EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);

      DecodedPNG decoded;
      ASSERT_TRUE(DecodePNG(png, decoded));
      ASSERT_EQ(decoded.format, AV_PIX_FMT_RGB24);
      ASSERT_EQ(decoded.width, size.w);
      ASSERT_EQ(decoded.height, size.h);
      for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x)
          ASSERT_EQ(decoded.pixels[std::size_t(y) * size.w + x], bmp.Pixel(x, y)) << "at " << x << "," << y;
    }
  }
}

TEST_F(BitmapPNGTest, FileAndStreamHoldTheEncodedBytes) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(31, 7);
  FillPattern(bmp);
  std::vector<std::uint8_t> png;
  std::string err;
  ASSERT_TRUE(EncodeBitmapPNG(bmp, png, err)) << err;

  std::ostringstream stream;
  ASSERT_TRUE(SaveBitmapToPNGStream(bmp, stream, err)) << err;
  EXPECT_EQ(stream.str(), std::string(png.begin(), png.end()));

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantor_png_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "picture.png").string();
  ASSERT_TRUE(SaveBitmapToPNGFile(bmp, name, err)) << err;
  std::ifstream in(name, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, png);
  std::filesystem::remove_all(dir);

  // The directory has just been removed, so the file cannot be created and the call must fail with
  // a message.
  EXPECT_FALSE(SaveBitmapToPNGFile(bmp, (dir / "missing" / "x.png").string(), err));
  EXPECT_FALSE(err.empty());
}

// One writer for a series of pictures that change size, format and content, with a refused one in
// between: every file holds its own picture whole, none a part of the one before.
TEST_F(BitmapPNGTest, OneWriterForASeriesOfPictures) {
  // The order matters: same size with new content, a new format, a refusal, a new size, and last
  // the first size and format again, where leftovers of an earlier picture would show.
  struct Step {
    TPixelFormat format;
    int w, h;
    std::uint8_t shift;  // changes every pixel from the picture before
  } steps[] = {{pf32bit, 64, 48, 0}, {pf32bit, 64, 48, 101}, {pf24bit, 64, 48, 7}, {pf32bit, 0, 0, 0},
               {pf32bit, 33, 70, 3}, {pf8bit, 33, 70, 0},     {pf32bit, 64, 48, 55}};
  TPNGWriter writer;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "format " << step.format << " size " << step.w << "x" << step.h << " shift "
                                    << int(step.shift));
    TBitmap bmp;
    bmp.SetPixelFormat(step.format);
    bmp.SetSize(step.w, step.h);
    for (int y = 0; y < step.h; ++y)
      for (int x = 0; x < step.w; ++x)
        bmp.SetPixel(x, y, {std::uint8_t(x * 29 + y * 3 + step.shift), std::uint8_t(y * 41 + x - step.shift),
                            std::uint8_t(x * y + 17 + 2 * step.shift)});
    // Starts with junk to show that Encode replaces old contents, and clears them when it refuses.
    std::vector<std::uint8_t> png {1, 2, 3};
    std::string err;
    if (step.w == 0) {
      EXPECT_FALSE(writer.Encode(bmp, png, err));
      EXPECT_EQ(err, "Cannot save an empty bitmap as PNG");
      EXPECT_TRUE(png.empty());
      continue;
    }
    ASSERT_TRUE(writer.Encode(bmp, png, err)) << err;
    std::vector<std::uint8_t> alone;
    ASSERT_TRUE(EncodeBitmapPNG(bmp, alone, err)) << err;
    EXPECT_EQ(png, alone) << "the same file as from a writer of its own";
    DecodedPNG decoded;
    ASSERT_TRUE(DecodePNG(png, decoded));
    ASSERT_EQ(decoded.width, step.w);
    ASSERT_EQ(decoded.height, step.h);
    int bad = 0;
    for (int y = 0; y < step.h; ++y)
      for (int x = 0; x < step.w; ++x) bad += decoded.pixels[std::size_t(y) * step.w + x] != bmp.Pixel(x, y);
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(BitmapPNGTest, EmptyBitmapIsRefused) {
  TBitmap bmp;
  bmp.SetSize(5, 0);
  std::vector<std::uint8_t> png {1, 2, 3};
  std::string err;
  EXPECT_FALSE(EncodeBitmapPNG(bmp, png, err));
  EXPECT_EQ(err, "Cannot save an empty bitmap as PNG");
  EXPECT_TRUE(png.empty());
}

}  // namespace
}  // namespace vantor

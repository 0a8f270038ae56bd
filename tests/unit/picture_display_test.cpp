// The turn a player gives a stream's pictures, read from the decoder's file, and the bitmap turn that
// writes a picture the way it is shown (the thumbnailer example and vantor-frames use both).
#include "decoder/picture_display.h"

#include <gtest/gtest.h>

#include "loader/ff_loader.h"
#include "support/media.h"

namespace vantor {
namespace {

// A 3 x 2 picture whose pixels all differ: turned, each lands where a clockwise turn puts it.
TEST(PictureDisplay, TurnBitmapTurnsClockwiseInEveryFormat) {
  const TPixelRGB colours[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                   {{255, 255, 0}, {0, 255, 255}, {255, 0, 255}}};
  for (TPixelFormat format : {pf8bit, pf16bit, pf24bit, pf32bit}) {
    TBitmap source;
    source.SetPixelFormat(format);
    if (format == pf8bit) {
      TPalette palette{};
      for (int i = 0; i < 6; ++i)
        palette[i] = {colours[i / 3][i % 3].B, colours[i / 3][i % 3].G, colours[i / 3][i % 3].R, 0};
      source.SetPalette(palette);
    }
    source.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) source.SetPixel(x, y, colours[y][x]);
    for (int rotation : {0, 90, 180, 270}) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << ", " << rotation << " degrees");
      TBitmap turned;
      TurnBitmap(source, turned, rotation);
      EXPECT_EQ(turned.PixelFormat(), format);
      const bool quarter = rotation % 180 != 0;
      ASSERT_EQ(turned.Width(), quarter ? 2 : 3);
      ASSERT_EQ(turned.Height(), quarter ? 3 : 2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          int tx = x, ty = y;
          if (rotation == 90) tx = 1 - y, ty = x;
          if (rotation == 180) tx = 2 - x, ty = 1 - y;
          if (rotation == 270) tx = y, ty = 2 - x;
          EXPECT_EQ(turned.Pixel(tx, ty), colours[y][x]) << x << "," << y;
        }
    }
  }
}

TEST(PictureDisplay, DisplayRotationIsTheStreamsTurn) {
  ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
  TFFDecoder rotated, plain, none;
  ASSERT_TRUE(rotated.LoadFile(test::MediaPath(test::kRotatedMp4.name))) << rotated.LastErrMsg();
  ASSERT_TRUE(plain.LoadFile(test::MediaPath(test::kH264AacMp4.name))) << plain.LastErrMsg();
  EXPECT_EQ(DisplayRotation(rotated), test::kRotatedMp4ClockwiseDegrees);
  EXPECT_EQ(DisplayRotation(rotated, 0), test::kRotatedMp4ClockwiseDegrees);
  EXPECT_EQ(DisplayRotation(plain), 0);
  EXPECT_EQ(DisplayRotation(plain, 1), 0) << "a sound stream is not turned";
  EXPECT_EQ(DisplayRotation(plain, 7), 0) << "no such stream";
  EXPECT_EQ(DisplayRotation(none), 0) << "no file";
}

}  // namespace
}  // namespace vantor

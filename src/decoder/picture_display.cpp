/*
 * Works out the quarter turn a video stream asks for, and applies such a turn to a bitmap by
 * copying each pixel to its turned place. The two share no state: the angle from the first can be
 * passed straight to the second.
 */
#include "decoder/picture_display.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "loader/av_api.h"
#include "support/text_utils.h"

namespace vantor {

int DisplayRotation(const TFFDecoder& ADecoder, int AStreamIndex) {
  const AVFormatContext* ic = ADecoder.FileHandle();
  const int index = AStreamIndex >= 0 ? AStreamIndex : ADecoder.FirstVideoStreamIndex();
  if (!ic || index < 0 || unsigned(index) >= ic->nb_streams) return 0;
  const AVStream* st = ic->streams[index];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  const double theta = stream_rotation_angle(st);
  // Rounds to quarter turns, then wraps negatives: -90 gives -1, -1 % 4 + 4 is 3, and the result
  // is 270.
  return (int(std::lround(theta / 90.0)) % 4 + 4) % 4 * 90;
}

// ADest must be another bitmap than ASource, because it is resized before the source is read.
void TurnBitmap(const TBitmap& ASource, TBitmap& ADest, int ARotation) {
  const int w = ASource.Width(), h = ASource.Height();
  const bool quarter = ARotation == 90 || ARotation == 270;
  ADest.SetPixelFormat(ASource.PixelFormat());
  ADest.SetPalette(ASource.Palette());
  ADest.SetSize(quarter ? h : w, quarter ? w : h);
  const int bytes = ASource.BitsPerPixel() / 8;
  std::vector<std::uint8_t*> rows(std::size_t(ADest.Height()));
  for (int r = 0; r < ADest.Height(); ++r) rows[std::size_t(r)] = ADest.ScanLine(r);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = ASource.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      int dx = x, dy = y;
      // With h = 2, source pixel (0, 0) goes to (1, 0): top left becomes top right.
      if (ARotation == 90) dx = h - 1 - y, dy = x;
      else if (ARotation == 180) dx = w - 1 - x, dy = h - 1 - y;
      else if (ARotation == 270) dx = y, dy = w - 1 - x;
      std::memcpy(rows[std::size_t(dy)] + std::size_t(dx) * bytes, row + std::size_t(x) * bytes, std::size_t(bytes));
    }
  }
}

}  // namespace vantor

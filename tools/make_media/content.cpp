/*
 * Draws the pictures, sound and bitmap subtitle for generated media, each determined by its
 * arguments and the constants in the test namespace. Pictures start as zeroed RGB24 frames and
 * then get a flat colour with a binary counter across the top. Sound goes through FillSines, which
 * picks a sample type and hands the frame to one template that computes each sine value and stores
 * it as that type. No state is kept between calls, so a caller continues a stream by passing the
 * next picture index or first sample.
 */
#include "content.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vantor::make_media {

AVFrame* NewRgbFrame(int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    throw std::runtime_error("out of memory for a picture");
  }
  // Converters read past the last pixel (4:2:0 of an odd width, vector loads): keep that memory
  // defined, or the output bytes would depend on whatever the allocator handed out.
  std::memset(frame->buf[0]->data, 0, frame->buf[0]->size);
  return frame;
}

void DrawPicture(AVFrame* rgb, test::Rgb colour, int counter) {
  // The row padding gets the picture colour too: a 4:2:0 conversion of an odd width averages the
  // last column with the one after it.
  const int padded_width = rgb->linesize[0] / 3;
  // With a linesize of 64, padded_width is 21: 63 bytes are written and the end of the row is
  // never passed.
  for (int y = 0; y < rgb->height; ++y) {
    uint8_t* row = rgb->data[0] + y * rgb->linesize[0];
    for (int x = 0; x < padded_width; ++x) {
      test::Rgb c = colour;
      if (y < test::kCounterBarHeight && x < test::kCounterWidth) {
        // The leftmost block holds the highest of the kCounterBits bits, so counter 5 ends in
        // white, black, white. Higher bits are not drawn.
        const int bit = x / test::kCounterBlockWidth;
        const bool one = (counter >> (test::kCounterBits - 1 - bit)) & 1;
        c = one ? test::Rgb{255, 255, 255} : test::Rgb{0, 0, 0};
      }
      row[x * 3 + 0] = c.r;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.b;
    }
  }
}

void DrawVideoFrame(AVFrame* rgb, int index, int fps) {
  DrawPicture(rgb, test::SegmentColour(index, fps), index);
}

std::vector<double> StandardSines(int channels) {
  std::vector<double> freqs;
  for (int c = 0; c < channels; ++c) freqs.push_back(test::SineFrequency(channels, c));
  return freqs;
}

namespace {

template <typename T>
void Store(uint8_t* at, double v);

// Silence sits at 128; -1.0 gives 1 and 1.0 gives 255, so input within that range cannot wrap.
template <>
void Store<uint8_t>(uint8_t* at, double v) {
  *at = uint8_t(std::lround(128.0 + v * 127.0));
}
template <>
void Store<int16_t>(uint8_t* at, double v) {
  const int16_t s = int16_t(std::lround(v * 32767.0));
  std::memcpy(at, &s, sizeof s);
}
// A double holds 2147483647 exactly, so 1.0 lands on the largest int32_t instead of overflowing.
template <>
void Store<int32_t>(uint8_t* at, double v) {
  const int32_t s = int32_t(std::llround(v * 2147483647.0));
  std::memcpy(at, &s, sizeof s);
}
template <>
void Store<float>(uint8_t* at, double v) {
  const float s = float(v);
  std::memcpy(at, &s, sizeof s);
}

template <typename T>
void FillAs(AVFrame* frame, int64_t first_sample, const std::vector<double>& freqs) {
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
  for (int c = 0; c < channels; ++c) {
    // freqs needs an entry for every channel; at() throws std::out_of_range when it is shorter.
    const double step = 2.0 * std::numbers::pi * freqs.at(c) / frame->sample_rate;
    for (int i = 0; i < frame->nb_samples; ++i) {
      // Reduced by whole seconds so long files do not lose precision; exact for whole-hertz sines.
      const int64_t n = first_sample + i;
      const double v = test::kSineAmplitude * std::sin(step * double(n % frame->sample_rate));
      // Interleaved 16-bit stereo puts sample 3 of channel 1 at index 3 * 2 + 1 = 7, byte 14;
      // planar puts it at byte 6 of that channel's own plane.
      uint8_t* at = planar ? frame->extended_data[c] + i * sizeof(T)
                           : frame->extended_data[0] + (i * channels + c) * sizeof(T);
      Store<T>(at, v);
    }
  }
}

}  // namespace

// Planar formats are mapped to their packed twin here, so one case serves both layouts; FillAs
// looks up the layout itself.
void FillSines(AVFrame* frame, int64_t first_sample, const std::vector<double>& freqs) {
  switch (av_get_packed_sample_fmt(AVSampleFormat(frame->format))) {
    case AV_SAMPLE_FMT_U8:
      FillAs<uint8_t>(frame, first_sample, freqs);
      break;
    case AV_SAMPLE_FMT_S16:
      FillAs<int16_t>(frame, first_sample, freqs);
      break;
    case AV_SAMPLE_FMT_S32:
      FillAs<int32_t>(frame, first_sample, freqs);
      break;
    case AV_SAMPLE_FMT_FLT:
      FillAs<float>(frame, first_sample, freqs);
      break;
    default:
      throw std::runtime_error("sample format not handled by the sine generator");
  }
}

// Overwrites the struct without releasing it, so it must not own rectangles yet. The blocks come
// from FFmpeg's allocator because avsubtitle_free returns them to it.
void MakeBoxSubtitle(AVSubtitle* subtitle) {
  constexpr test::BoxFacts box = test::kSubtitleBox;
  constexpr int kBorder = 3;
  *subtitle = AVSubtitle{};
  subtitle->format = 0;  // bitmap
  subtitle->num_rects = 1;
  subtitle->rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
  AVSubtitleRect* rect = subtitle->rects[0] =
      static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  rect->type = SUBTITLE_BITMAP;
  rect->x = box.x;
  rect->y = box.y;
  rect->w = box.w;
  rect->h = box.h;
  rect->nb_colors = 4;
  rect->linesize[0] = box.w;
  rect->data[0] = static_cast<uint8_t*>(av_malloc(box.w * box.h));
  for (int y = 0; y < box.h; ++y) {
    for (int x = 0; x < box.w; ++x) {
      // In a box 100 wide, columns 0 to 2 and 97 to 99 are border.
      const bool edge = x < kBorder || y < kBorder || x >= box.w - kBorder || y >= box.h - kBorder;
      rect->data[0][y * box.w + x] = edge ? 2 : 1;
    }
  }
  // Palette entries are ARGB: transparent, white, black, unused.
  auto* palette = static_cast<uint32_t*>(av_mallocz(4 * sizeof(uint32_t)));
  palette[0] = 0x00000000;
  palette[1] = 0xFFFFFFFF;
  palette[2] = 0xFF000000;
  palette[3] = 0xFF808080;
  rect->data[1] = reinterpret_cast<uint8_t*>(palette);
  rect->linesize[1] = 4 * sizeof(uint32_t);
}

}  // namespace vantor::make_media

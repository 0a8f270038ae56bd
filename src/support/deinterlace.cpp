/*
 * Copies the even lines of each plane and rebuilds the odd ones from the source lines around them.
 * The frame call lays the destination planes out in the caller's buffer, then passes them to the
 * picture call, which checks format and size before any pixel is written and filters plane by
 * plane. No state is kept between calls.
 */
#include "support/deinterlace.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vantor {

namespace {

// Horizontal and vertical chroma shifts of the supported formats; false for the others.
bool chroma_shift(int pix_fmt, int& shift_x, int& shift_y, int& planes) {
  planes = 3;
  shift_x = shift_y = 0;
  switch (pix_fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: shift_x = shift_y = 1; return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: shift_x = 1; return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: return true;
    case AV_PIX_FMT_YUV411P: shift_x = 2; return true;
    case AV_PIX_FMT_GRAY8: planes = 1; return true;
    default: return false;
  }
}

// One rebuilt bottom-field line from the five lines centred on it: m2, m1 above, the line itself (c),
// p1, p2 below. Lines outside the plane repeat its first or last line.
void filter_line(std::uint8_t* dst, const std::uint8_t* m2, const std::uint8_t* m1, const std::uint8_t* c,
                 const std::uint8_t* p1, const std::uint8_t* p2, int width) {
  for (int x = 0; x < width; ++x) {
    // The weights add up to 8, so a flat area keeps its value: five samples of 100 give 800, and
    // (800 + 4) >> 3 is 100. The negative outer taps can push the result out of range: 255 in the
    // three middle lines and 0 outside gives 319, hence the clamp.
    const int sum = -m2[x] + 4 * m1[x] + 2 * c[x] + 4 * p1[x] - p2[x];
    dst[x] = static_cast<std::uint8_t>(std::clamp((sum + 4) >> 3, 0, 255));
  }
}

void deinterlace_plane(std::uint8_t* dst, int dst_wrap, const std::uint8_t* src, int src_wrap, int width,
                       int height) {
  auto line = [&](int y) { return src + static_cast<std::ptrdiff_t>(std::clamp(y, 0, height - 1)) * src_wrap; };
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_wrap;
    if (y % 2 == 0)
      std::memcpy(out, line(y), width);
    else
      filter_line(out, line(y - 2), line(y - 1), line(y), line(y + 1), line(y + 2), width);
  }
}

}  // namespace

int deinterlace_picture(std::uint8_t* const dst[], const int dst_linesize[], const std::uint8_t* const src[],
                        const int src_linesize[], int pix_fmt, int width, int height) {
  int shift_x = 0, shift_y = 0, planes = 0;
  if (!chroma_shift(pix_fmt, shift_x, shift_y, planes)) return -1;
  // Multiples of 4 make the chroma shifts exact, even the 4:1:1 width >> 2.
  if (width <= 0 || height <= 0 || (width & 3) || (height & 3)) return -1;
  for (int i = 0; i < planes; ++i) {
    const int w = i == 0 ? width : width >> shift_x;
    const int h = i == 0 ? height : height >> shift_y;
    deinterlace_plane(dst[i], dst_linesize[i], src[i], src_linesize[i], w, h);
  }
  return 0;
}

}  // namespace vantor

#include "loader/av_api.h"
#include "platform/cpu.h"

namespace vantor {

int deinterlace_frame(const AVFrame* src, AVFrame* dst, std::uint8_t* buffer) {
  // Must come before the copies below, since it resets the fields they set.
  avutil::av_frame_unref(dst);
  dst->format = src->format;
  dst->width = src->width;
  dst->height = src->height;
  dst->key_frame = src->key_frame;
  dst->interlaced_frame = src->interlaced_frame;
  dst->top_field_first = src->top_field_first;
  dst->pict_type = src->pict_type;
  dst->pts = src->pts;
  dst->pkt_dts = src->pkt_dts;
  dst->best_effort_timestamp = src->best_effort_timestamp;
  dst->pkt_pos = src->pkt_pos;
  dst->sample_aspect_ratio = src->sample_aspect_ratio;
  dst->colorspace = src->colorspace;
  dst->color_range = src->color_range;
  // Only sets pointers into the buffer, with unpadded rows; the frame does not own that memory, so
  // the buffer must outlive its use.
  avutil::av_image_fill_arrays(dst->data, dst->linesize, buffer, AVPixelFormat(src->format), src->width, src->height,
                               1);
  const int ret = deinterlace_picture(dst->data, dst->linesize, src->data, src->linesize, src->format, src->width,
                                      src->height);
  ClearMMXState();
  return ret;
}

}  // namespace vantor

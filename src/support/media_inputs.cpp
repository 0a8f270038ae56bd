/*
 * Classifies opened inputs, times blocking reads and builds codec contexts, keeping no state
 * between calls.
 */
#include "support/media_inputs.h"

#include <cstring>

#include "loader/av_api.h"

namespace vantor {

bool is_still_picture_input(const AVFormatContext* ic) {
  const char* name = ic && ic->iformat ? ic->iformat->name : nullptr;
  if (!name) return false;
  if (avutil::av_strcasecmp(name, "image2") == 0) return true;
  const size_t len = std::strlen(name);
  // The length test keeps the offset inside the name: "png_pipe" has 8 characters, so the
  // comparison starts at 3.
  return len > 5 && avutil::av_strcasecmp(name + len - 5, "_pipe") == 0;
}

bool read_timed_out(std::int64_t started_us, int timeout_ms, std::int64_t now_us) {
  if (timeout_ms <= 0) return false;
  // Widened before multiplying, because an int product would overflow above 2147483 ms.
  return now_us - started_us > std::int64_t(timeout_ms) * 1000;
}

AVCodecContext* codec_context_for_stream(const AVStream* st, const AVCodec* codec) {
  AVCodecContext* ctx = avcodec::avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (avcodec::avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
    avcodec::avcodec_free_context(&ctx);
    return nullptr;
  }
  // The codec parameters carry no time base, so it is copied separately.
  ctx->pkt_timebase = st->time_base;
  return ctx;
}

}  // namespace vantor

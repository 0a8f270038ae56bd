#pragma once
// Facts about opened inputs and codecs that the decoder component and the playback engine decide the
// same way: what counts as a still picture, when a blocking read has waited too long, and a codec
// context made from a stream's parameters.
#include <cstdint>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace vantor {

// A single picture without a time line: the "image2" demuxer, and the image pipe demuxers that this
// library generation uses for .png, .bmp and the like ("png_pipe" ...).
bool is_still_picture_input(const AVFormatContext* ic);

// Whether a library call that began at `started_us` (the same clock as `now_us`) has run longer than
// `timeout_ms`; a timeout of 0 or less never expires.
bool read_timed_out(std::int64_t started_us, int timeout_ms, std::int64_t now_us);

// A codec context for stream `st` (its parameters and packet time base), for `codec` or none; nullptr
// when it cannot be made. Free with avcodec_free_context.
AVCodecContext* codec_context_for_stream(const AVStream* st, const AVCodec* codec);

}  // namespace vantor

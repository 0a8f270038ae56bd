#pragma once
// Per-stream selection of codec options: which entries of an option store's codec dictionary apply
// to one stream, with stream specifiers after a colon ("b:v", "threads:a:0") and media-type prefix
// letters ("ab" as "b" for audio).
#include <cstdint>  // before the C headers: they need the C99 constant macros in C++

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodec;
struct AVDictionary;
struct AVFormatContext;
struct AVStream;

namespace vantor {

// A new dictionary (nullptr when empty) with the entries of `opts` that apply to stream `st` of `s`;
// the caller frees it. Without `codec` the encoder (output context) or decoder (input context) of
// `codec_id` is used. Raises Exception("invalid stream specification") for a malformed specifier.
AVDictionary* filter_codec_options(AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                                   const AVCodec* codec);

// One filtered dictionary per stream of `s` for the stream-information probe, in an array from the
// media libraries' allocator; nullptr for no streams or when the array cannot be allocated ("Could
// not alloc memory for stream options." is logged). Free with free_stream_info_options.
AVDictionary** stream_info_options(AVFormatContext* s, AVDictionary* codec_opts);

// Frees the first `count` dictionaries of an array from stream_info_options and the array itself.
void free_stream_info_options(AVDictionary** opts, unsigned count);

}  // namespace vantor

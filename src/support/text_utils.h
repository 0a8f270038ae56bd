#pragma once
// Small stateless routines that turn media values into the texts the player, the decoder component,
// the logger and the engine show or log, and two that compute numbers from media values (a frame
// interval and a stream's display rotation). None keeps state or takes a lock; any thread may call
// them. Texts are UTF-8. The error texts live in error_texts.h.
//
// The media-library routines they need are called through the loader's tables, so the libraries must
// be loaded (libavutil for the time, metadata and rotation texts, libavcodec for the codec names,
// libavformat for the rotation).
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVDictionary;
struct AVStream;

namespace vantor {

// --- Times and sizes (text_utils.cpp)

// "hh:mm:ss.zzz" of a time in microseconds, 5000 µs added first (0 reads "00:00:00.005"); hours are
// not wrapped. The no-value marker (AV_NOPTS_VALUE) reads "N/A"; a negative time reads "-" followed by
// the text of its magnitude.
std::string format_time_text(std::int64_t us);
// The same for a time counted in `time_base`, rescaled to microseconds first.
std::string format_time_text_in_base(std::int64_t time, AVRational time_base);
// Microseconds per frame at `frame_rate`; 40000 (25 frames per second) when it has a zero term.
std::int64_t frame_interval_us(AVRational frame_rate);
// "1.50 GB", "1.00 MB", "1.00 KB" above 1 GiB, 1 MiB, 1 KiB, else "<n> Byte".
std::string format_size_text(std::int64_t bytes);

// The text before the first `separator` in `source` (all of it when there is none; an empty separator
// is never found). With `cut` set, `source` keeps only what follows the separator (or becomes empty).
std::string take_token(std::string& source, std::string_view separator, bool cut);

// The value of `key` (exact match) in `dict`, or `default_text` when absent.
std::string metadata_text(const AVDictionary* dict, const char* key, std::string_view default_text);

// --- Codec and stream texts (stream_texts.cpp)

// "name(long name)" of the decoder (or, with `encoder`, the encoder) for the context's codec id; with
// no such codec "mpeg2ts", the codec tag as four characters "abcd / 0x64636261", or "0x%04x" of it.
std::string codec_name_text(const AVCodecContext* ctx, bool encoder);
std::string codec_name_text(const AVCodecParameters* par, bool encoder);

// "Intra", "Predicted" ... for AV_PICTURE_TYPE_I ... AV_PICTURE_TYPE_BI; "Unknown" otherwise.
std::string picture_type_name(int picture_type);

// Clockwise angle in degrees, in about [-0.9, 359.1), by which the stream's pictures must be turned
// for display: from the "rotate" tag, else from the display-matrix side data. Logs a warning through
// the libraries' log call when the angle is not close to a multiple of 90.
double stream_rotation_angle(const AVStream* st);

}  // namespace vantor

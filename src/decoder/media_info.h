#pragma once
// The records the decoder component hands out by value: the file's own information, one record per
// kind of stream, and a copy of a program record. Texts are UTF-8. Times are in the stream's or the
// file's own units, except in fields whose names end in Scaled, which hold microseconds.
#include <cstdint>
#include <string>

struct AVDictionary;
struct AVFormatContext;

namespace vantor {

// The media libraries' missing-value marker (AV_NOPTS_VALUE).
inline constexpr std::int64_t kNoPtsValue = INT64_MIN;

// A fraction with the layout of the media libraries' AVRational. Hosts include these records without
// the libraries' headers; inside the pack it converts to and from AVRational (or any record with int
// fields num and den) implicitly, so the media libraries' calls take it as it is.
struct TRational {
  int num = 0;
  int den = 1;
  constexpr TRational() = default;
  constexpr TRational(int ANum, int ADen) : num(ANum), den(ADen) {}
  template <class R, class = decltype(R{}.num + R{}.den)>
  constexpr TRational(const R& r) : num(r.num), den(r.den) {}
  template <class R, class = decltype(R{}.num + R{}.den)>
  constexpr operator R() const { return R{num, den}; }
};

struct TFileStreamInfo {
  std::int64_t StartTime = kNoPtsValue;  // microseconds; kNoPtsValue when unknown
  std::int64_t Duration = -1;            // microseconds; -1 when unknown
  std::int32_t BitRate = -1;             // bits per second
  std::int32_t Year = -1;
  std::int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  std::int64_t StartTime = -1;        // stream time base
  std::int64_t StartTimeScaled = -1;  // microseconds
  std::int64_t Duration = -1;         // stream time base
  std::int64_t DurationScaled = -1;   // microseconds
  std::int32_t BitRate = -1;
  std::int32_t Channels = -1;
  std::int32_t SampleRate = -1;
  std::int32_t SampleFormat = -1;  // AVSampleFormat number
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  std::int64_t StartTime = -1;
  std::int64_t StartTimeScaled = -1;
  std::int64_t Duration = -1;
  std::int64_t DurationScaled = -1;
  std::int32_t BitRate = -1;
  std::int32_t Height = -1;
  std::int32_t Width = -1;
  float SampleAspectRatio = -1.0f;
  float DisplayAspectRatio = -1.0f;
  TRational SAR {0, 1};
  TRational DAR {0, 1};
  std::int32_t PixFmt = -1;  // AVPixelFormat number
  TRational FrameRate {0, 1};
};

struct TSubtitleStreamInfo {
  std::string Language;
  std::string CodecName;
  std::int32_t SubFormat = -1;  // 0 picture subtitles, 1 text subtitles, -1 unknown
};

// A copy of the media library's program record (AVProgram). `stream_index` and `metadata` point into
// the format context and stay valid while the file that gave them stays open.
struct TProgramInfo {
  std::int32_t id = -1;
  std::int32_t flags = -1;
  std::int32_t discard = -16;  // AVDISCARD_NONE: discard nothing
  const unsigned* stream_index = nullptr;
  unsigned nb_stream_indexes = 0;
  const AVDictionary* metadata = nullptr;
  std::int32_t program_num = 0;
  std::int32_t pmt_pid = 0;
  std::int32_t pcr_pid = 0;
  std::int32_t pmt_version = 0;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t pts_wrap_reference = 0;
  std::int32_t pts_wrap_behavior = 0;
};

// The size of the input in bytes: 0 for formats that need no file, else the I/O context's size
// (negative counts as 0); when that gives nothing and the context's file name names an existing
// file, that file's size on disk.
std::int64_t input_file_size(const AVFormatContext* ic);

// A metadata value read as a plain decimal number (optional sign, digits only, fitting 32 bits);
// 0 when absent or anything else.
std::int32_t metadata_int(const AVDictionary* dict, const char* key);

}  // namespace vantor

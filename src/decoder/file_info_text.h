#pragma once
// The decoder component's information text: the container, its tags, chapters and programs and one
// line per stream, in the manner of the media libraries' own format dump. Numbers with decimals are
// written with the decimal separator of the process's numeric locale (the host sets it).
//
// Stateless; the libraries must be loaded. Any thread, as long as nobody changes the context meanwhile.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;

namespace vantor {

// The decoder-side codec context of a stream (nullptr when there is none).
using TStreamCodecFn = std::function<AVCodecContext*(int index)>;

// All lines of the text for an open input, without line ends.
std::vector<std::string> DumpFormat(AVFormatContext* ic, const TStreamCodecFn& codecOf);
// The line of stream `index`, then its metadata block, appended to `lines`.
void DumpStream(std::vector<std::string>& lines, AVFormatContext* ic, int index, const AVCodecContext* codec);
// The metadata block with the given indent, appended to `lines`: nothing for no dictionary or one
// that holds only "language"; "language" itself is never listed.
void DumpMetadata(std::vector<std::string>& lines, const AVDictionary* m, const std::string& indent);
// ", 29.97 fps", ", 25 tbr", ", 90k tbn".
std::string FormatRateText(double value, const char* unit);
// "1.500000" of a time in `time_base`; empty for the missing-value marker.
std::string FormatStartText(std::int64_t time, AVRational time_base);

}  // namespace vantor

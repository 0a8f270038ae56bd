#pragma once
// Opening inputs for the media libraries, with the "unicode:utf8:" form served by the pack itself.
//
// FFmpeg 5.1 does not let a program register a URL protocol, so a "unicode:utf8:" name is opened here:
// the file is opened with the system's own calls and handed to the libraries as a custom AVIOContext.
// Every opening of an input in the pack goes through open_input_file and every closing through
// close_input_file, which frees that I/O context (the libraries never free custom I/O).
//
// Threads: any thread; each open input has its own descriptor and I/O context, used by whichever thread
// drives that format context.
#include <cstdint>

struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;

namespace vantor {

// avformat_open_input with the "unicode:utf8:" form served by the pack. `*ctx` may be null or a context
// from avformat_alloc_context (with its interrupt callback); like avformat_open_input, a failure frees
// it and sets *ctx to null. A name in the form opens the file behind it read-only and passes the real
// path to the libraries for probing by extension; every other name goes to avformat_open_input
// unchanged. A null `url` (a name media_file_name refused) gives AVERROR(ENAMETOOLONG). Returns 0 or a
// negative AVERROR code (a missing file: AVERROR(ENOENT)).
int open_input_file(AVFormatContext** ctx, const char* url, const AVInputFormat* fmt, AVDictionary** options);

// avformat_close_input, then frees the I/O context, its buffer and the descriptor when the input was
// opened from the "unicode:utf8:" form. Sets *ctx to null; a null context is ignored.
void close_input_file(AVFormatContext** ctx);

// The file operations behind the form (also those of the protocol record registered with libraries
// that allow it). The opaque value is the descriptor. Results are byte counts or positions, or
// negative AVERROR codes; reading at the end of the file gives AVERROR_EOF.
namespace wide_path_file {
// Opens the path after the "unicode:" and "utf8:" parts of `url`. AVIO_FLAG_READ | AVIO_FLAG_WRITE
// and AVIO_FLAG_WRITE create or truncate the file; anything else opens it for reading.
int open(const char* url, int avioFlags, void** opaque);
int read(void* opaque, std::uint8_t* buf, int size);
int write(void* opaque, std::uint8_t* buf, int size);
// whence: SEEK_SET, SEEK_CUR, SEEK_END (AVSEEK_FORCE ignored), or AVSEEK_SIZE for the 64-bit size.
std::int64_t seek(void* opaque, std::int64_t pos, int whence);
int close(void* opaque);
}  // namespace wide_path_file

}  // namespace vantor

#pragma once
// File names for the media libraries, and the "unicode:utf8:" form for names the libraries' own file
// access cannot take.
//
// Texts here are UTF-8 throughout, and UTF-8 is also the narrow "code page" the media libraries get:
// converting a name to it and back is the identity for every well-formed UTF-8 text. The one kind of
// name the code page cannot hold is one that is not well-formed UTF-8 (Linux file names are arbitrary
// bytes); only such still-image names are put into the "unicode:utf8:" form, and open_input_file
// (wide_path_io.h) serves that form byte for byte. Every other name reaches the libraries unchanged.
//
// Threads: any thread. The registered flag is written by the loader's post-load step and read by the
// opening threads (atomic). The name buffer is per thread.
#include <cstddef>
#include <string>

#include "loader/my_utils.h"

namespace vantor {

// The URL prefix of the wide-path form; the path follows it in UTF-8.
inline constexpr char kWidePathPrefix[] = "unicode:utf8:";
inline constexpr std::size_t kWidePathPrefixLength = sizeof(kWidePathPrefix) - 1;
// Size of the buffer media_file_name returns, terminating zero included.
inline constexpr std::size_t kMediaFileNameSize = 2048;

// The loader's post-load step for libavformat. Registers the "unicode" protocol with the libraries when
// they export both ffurl_protocol_next and ffurl_register_protocol (once: a protocol already listed
// under that name is not registered again). FFmpeg 5.1 exports neither; then the form is served by
// open_input_file itself, which needs avio_alloc_context and avio_context_free. The result (either way
// the form can be opened) becomes the registered flag.
bool register_wide_path_protocol();
// The registered flag: false until register_wide_path_protocol succeeds, then true for good.
bool wide_path_protocol_registered();

// The narrow name to hand to open_input_file: a still-image name that needs_wide_path becomes
// "unicode:utf8:" + name while the form is registered; every other name stays as it is. The result
// lives in a per-thread buffer of kMediaFileNameSize bytes, overwritten by the next call on the same
// thread. A result that does not fit (terminating zero included) is refused: the error is logged, the
// buffer is cleared and the result is nullptr, which open_input_file answers with
// AVERROR(ENAMETOOLONG) ("File name too long").
const char* media_file_name(const TPathFileName& name);

// The name a media library reports (a context's url) as the user's file name: a still-image name in
// the "unicode:utf8:" form loses the prefix while the form is registered; others are unchanged.
TPathFileName display_file_name(const std::string& name);

// The codec (an AVCodecID value) of the still-image format named by the extension of `name`, 0 when the
// extension is not one of them. Uses ff_guess_image2_codec when the libraries export it, else its own
// table; extensions compare without regard to ASCII case.
int guess_image_codec(const std::string& name);

// True when `name` must take the "unicode:utf8:" form: it is not a URL of the schemes unicode, stream,
// gopher, http, pipe, rtp, tcp or udp, and it is not well-formed UTF-8 (see the top of this file).
bool needs_wide_path(const TPathFileName& name);

// True when `name` starts with the "unicode:utf8:" prefix.
bool is_wide_path_url(const char* name);

}  // namespace vantor

#include "support/wide_path_protocol.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "support/logger.h"
#include "support/wide_path_io.h"

namespace vantor {

namespace {

// Written by register_wide_path_protocol (the loader's thread), read by every opening thread.
std::atomic<bool> gRegistered {false};

// ---- the protocol record for libraries that let programs register protocols -------------------------
// Those libraries (the generation before protocols became a fixed internal list) take a descriptor and a
// connection of the layout below; only the members filled or read here are named. FFmpeg 5.1 exports
// no registration call, so this record is only ever handed to such older libraries.
struct LegacyURLContext {
  const void* av_class;
  const void* prot;
  void* priv_data;  // no private data of the protocol's own: the descriptor is stored here directly
  char* filename;
  int flags;
};

struct LegacyURLProtocol {
  const char* name;
  int (*url_open)(LegacyURLContext* h, const char* url, int flags);
  void* url_open2;
  int (*url_read)(LegacyURLContext* h, unsigned char* buf, int size);
  int (*url_write)(LegacyURLContext* h, const unsigned char* buf, int size);
  std::int64_t (*url_seek)(LegacyURLContext* h, std::int64_t pos, int whence);
  int (*url_close)(LegacyURLContext* h);
  LegacyURLProtocol* next;  // linked in by the libraries
  void* url_read_pause;
  void* url_read_seek;
  void* url_get_file_handle;
  void* url_get_multi_file_handle;
  void* url_shutdown;
  int priv_data_size;
  const void* priv_data_class;
  int flags;
  void* url_check;
  void* later_members[8];  // members added later in that generation; all absent
};

int LegacyOpen(LegacyURLContext* h, const char* url, int flags) {
  void* opaque = nullptr;
  const int result = wide_path_file::open(url, flags, &opaque);
  if (result == 0) h->priv_data = opaque;
  return result;
}
int LegacyRead(LegacyURLContext* h, unsigned char* buf, int size) { return wide_path_file::read(h->priv_data, buf, size); }
int LegacyWrite(LegacyURLContext* h, const unsigned char* buf, int size) {
  return wide_path_file::write(h->priv_data, const_cast<unsigned char*>(buf), size);
}
std::int64_t LegacySeek(LegacyURLContext* h, std::int64_t pos, int whence) {
  return wide_path_file::seek(h->priv_data, pos, whence);
}
int LegacyClose(LegacyURLContext* h) { return wide_path_file::close(h->priv_data); }

LegacyURLProtocol gUnicodeProtocol {"unicode", LegacyOpen, nullptr, LegacyRead, LegacyWrite, LegacySeek, LegacyClose};

bool RegisterWithLibraries() {
  for (const void* p = avformat::ffurl_protocol_next(nullptr); p; p = avformat::ffurl_protocol_next(p)) {
    const char* name = static_cast<const LegacyURLProtocol*>(p)->name;
    if (name && std::strcmp(name, gUnicodeProtocol.name) == 0) return true;
  }
  return avformat::ffurl_register_protocol(&gUnicodeProtocol) >= 0;
}

[[maybe_unused]] const bool kAfterLoadInstalled = [] {
  TFFLoader::SetAfterLoad(avFormat, [] { register_wide_path_protocol(); });
  return true;
}();

// ---- names ------------------------------------------------------------------------------------------

struct ImageExtension {
  const char* ext;
  AVCodecID codec;
};

// Still-image formats by extension, as the libraries' image reader knows them.
constexpr ImageExtension kImageExtensions[] = {
    {"jpeg", AV_CODEC_ID_MJPEG},       {"jpg", AV_CODEC_ID_MJPEG},         {"jps", AV_CODEC_ID_MJPEG},
    {"ljpg", AV_CODEC_ID_LJPEG},       {"jls", AV_CODEC_ID_JPEGLS},        {"png", AV_CODEC_ID_PNG},
    {"pns", AV_CODEC_ID_PNG},          {"mng", AV_CODEC_ID_APNG},          {"ppm", AV_CODEC_ID_PPM},
    {"pnm", AV_CODEC_ID_PGM},          {"pgm", AV_CODEC_ID_PGM},           {"pgmyuv", AV_CODEC_ID_PGMYUV},
    {"pbm", AV_CODEC_ID_PBM},          {"pam", AV_CODEC_ID_PAM},           {"mpg1-img", AV_CODEC_ID_MPEG1VIDEO},
    {"mpg2-img", AV_CODEC_ID_MPEG2VIDEO}, {"mpg4-img", AV_CODEC_ID_MPEG4}, {"ffv1-img", AV_CODEC_ID_FFV1},
    {"y", AV_CODEC_ID_RAWVIDEO},       {"raw", AV_CODEC_ID_RAWVIDEO},      {"bmp", AV_CODEC_ID_BMP},
    {"gif", AV_CODEC_ID_GIF},          {"tga", AV_CODEC_ID_TARGA},         {"tiff", AV_CODEC_ID_TIFF},
    {"tif", AV_CODEC_ID_TIFF},         {"sgi", AV_CODEC_ID_SGI},           {"ptx", AV_CODEC_ID_PTX},
    {"pcx", AV_CODEC_ID_PCX},          {"pix", AV_CODEC_ID_BRENDER_PIX},   {"sun", AV_CODEC_ID_SUNRAST},
    {"ras", AV_CODEC_ID_SUNRAST},      {"rs", AV_CODEC_ID_SUNRAST},        {"im1", AV_CODEC_ID_SUNRAST},
    {"im8", AV_CODEC_ID_SUNRAST},      {"im24", AV_CODEC_ID_SUNRAST},      {"im32", AV_CODEC_ID_SUNRAST},
    {"sunras", AV_CODEC_ID_SUNRAST},   {"j2c", AV_CODEC_ID_JPEG2000},      {"j2k", AV_CODEC_ID_JPEG2000},
    {"jp2", AV_CODEC_ID_JPEG2000},     {"jpc", AV_CODEC_ID_JPEG2000},      {"dpx", AV_CODEC_ID_DPX},
    {"exr", AV_CODEC_ID_EXR},          {"pic", AV_CODEC_ID_PICTOR},        {"yuv10", AV_CODEC_ID_AVRP},
    {"xbm", AV_CODEC_ID_XBM},          {"xface", AV_CODEC_ID_XFACE},       {"xwd", AV_CODEC_ID_XWD},
};
static_assert(std::size(kImageExtensions) == 48);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsWellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra;
    std::uint32_t cp, min;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else return false;
    if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool register_wide_path_protocol() {
  bool result;
  if (avformat::ffurl_protocol_next && avformat::ffurl_register_protocol)
    result = RegisterWithLibraries();
  else  // served by open_input_file through a custom I/O context
    result = avformat::avformat_open_input && avformat::avio_alloc_context && avformat::avio_context_free;
  if (result) gRegistered = true;  // once registered, the form stays available for the process's life
  return result;
}

bool wide_path_protocol_registered() { return gRegistered; }

bool is_wide_path_url(const char* name) {
  return name && std::strncmp(name, kWidePathPrefix, kWidePathPrefixLength) == 0;
}

int guess_image_codec(const std::string& name) {
  if (avformat::ff_guess_image2_codec) return avformat::ff_guess_image2_codec(name.c_str());
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  for (const ImageExtension& row : kImageExtensions)
    if (EqualsIgnoringAsciiCase(ext, row.ext)) return row.codec;
  return 0;
}

bool needs_wide_path(const TPathFileName& name) {
  if (const auto colon = name.find(':'); colon != std::string::npos) {
    const std::string scheme = ":" + name.substr(0, colon) + ":";
    if (std::string_view(":unicode:stream:gopher:http:pipe:rtp:tcp:udp:").find(scheme) != std::string_view::npos)
      return false;
  }
  // The code page is UTF-8: a name survives the trip to it and back unless it is not UTF-8 at all.
  return !IsWellFormedUtf8(name);
}

const char* media_file_name(const TPathFileName& name) {
  // Per thread: the demultiplexing threads and the decoder component open files at the same time.
  thread_local char buffer[kMediaFileNameSize];
  std::memset(buffer, 0, sizeof buffer);
  const bool wide = guess_image_codec(name) != 0 && wide_path_protocol_registered() && needs_wide_path(name);
  const std::size_t size = (wide ? kWidePathPrefixLength : 0) + name.size();
  if (size >= kMediaFileNameSize) {
    GetLogger()->Log(nullptr, llError, "File name too long (%zu bytes, at most %zu can be opened): %s", size,
                     kMediaFileNameSize - 1, name.c_str());
    return nullptr;
  }
  char* out = buffer;
  if (wide) out = std::copy_n(kWidePathPrefix, kWidePathPrefixLength, out);
  std::memcpy(out, name.data(), name.size());
  return buffer;
}

TPathFileName display_file_name(const std::string& name) {
  if (guess_image_codec(name) != 0 && wide_path_protocol_registered() && name.size() > kWidePathPrefixLength &&
      is_wide_path_url(name.c_str()))
    return name.substr(kWidePathPrefixLength);
  return name;
}

}  // namespace vantor

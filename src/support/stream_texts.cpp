#include <cmath>
#include <cstdio>
#include <cstring>

#include "loader/av_api.h"
#include "support/text_utils.h"

namespace vantor {

namespace {

// Drops control characters and blanks at both ends.
std::string Trimmed(const char* s) {
  std::string_view v(s);
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ') v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
  return std::string(v);
}

std::string CodecNameText(AVCodecID id, std::uint32_t tag, bool encoder) {
  const AVCodec* codec = encoder ? avcodec::avcodec_find_encoder(id) : avcodec::avcodec_find_decoder(id);
  if (codec) {
    std::string name = codec->name ? codec->name : "";
    if (codec->long_name) {
      const std::string long_name = Trimmed(codec->long_name);
      if (!long_name.empty()) name += "(" + long_name + ")";
    }
    return name;
  }
  if (id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // The older libraries kept a free-form codec name in the context and it came next; FFmpeg 5.1 has no
  // such field, so the codec tag decides.
  char buf[32];
  const unsigned char b[4] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                              static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24)};
  bool printable = true;
  for (unsigned char c : b) printable = printable && c >= 32 && c <= 126;
  if (printable)
    std::snprintf(buf, sizeof buf, "%c%c%c%c / 0x%04X", b[0], b[1], b[2], b[3], tag);
  else
    std::snprintf(buf, sizeof buf, "0x%04x", tag);
  return buf;
}

}  // namespace

std::string codec_name_text(const AVCodecContext* ctx, bool encoder) {
  return CodecNameText(ctx->codec_id, ctx->codec_tag, encoder);
}

std::string codec_name_text(const AVCodecParameters* par, bool encoder) {
  return CodecNameText(par->codec_id, par->codec_tag, encoder);
}

std::string picture_type_name(int picture_type) {
  switch (picture_type) {
    case AV_PICTURE_TYPE_I: return "Intra";
    case AV_PICTURE_TYPE_P: return "Predicted";
    case AV_PICTURE_TYPE_B: return "Bi-dir predicted";
    case AV_PICTURE_TYPE_S: return "S(GMC)-VOP MPEG4";
    case AV_PICTURE_TYPE_SI: return "Switching Intra";
    case AV_PICTURE_TYPE_SP: return "Switching Predicted";
    case AV_PICTURE_TYPE_BI: return "BI type";
    default: return "Unknown";
  }
}

double stream_rotation_angle(const AVStream* st) {
  double theta = 0;
  if (const AVDictionaryEntry* e = avutil::av_dict_get(st->metadata, "rotate", nullptr, 0);
      e && e->value && *e->value && std::strcmp(e->value, "0") != 0) {
    char* tail = nullptr;
    theta = avutil::av_strtod(e->value, &tail);
    if (tail && *tail) theta = 0;
  }
  if (theta == 0) {
    size_t size = 0;
    const std::uint8_t* matrix = avformat::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A display matrix is nine 32-bit values; a shorter block from a damaged file is not read.
    if (matrix && size >= 9 * sizeof(std::int32_t))
      theta = -avutil::av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  }
  // A singular matrix gives NaN and a tag such as "inf" parses; neither describes a turn.
  if (!std::isfinite(theta)) theta = 0;
  theta -= 360 * std::floor(theta / 360 + 0.0025);
  if (std::fabs(theta - 90 * std::round(theta / 90)) > 2) {
    avutil::av_log(nullptr, AV_LOG_WARNING,
                   "Odd rotation angle.\n"
                   "Please send a sample of this file to the FFmpeg developers (ffmpeg-devel@ffmpeg.org) so "
                   "that they can look into it.\n");
  }
  return theta;
}

}  // namespace vantor

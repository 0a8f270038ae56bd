// Per-stream codec option selection for codec opening and the stream-information probe.
#include "support/codec_options.h"

#include <string>

#include "loader/av_api.h"
#include "platform/exception.h"
#include "support/logger.h"

namespace vantor {

// Each entry passes two tests: its specifier, if any, must match the stream, then its name must be
// known to the codec. For an audio stream "b:a" is stored as "b", "b:v" is skipped and "ab"
// becomes "b".
AVDictionary* filter_codec_options(AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                                   const AVCodec* codec) {
  AVDictionary* ret = nullptr;
  int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  const AVClass* cc = avcodec::avcodec_get_class();

  // May still be null when no such codec is built in; the name test below then lets each matching
  // entry through.
  if (!codec) codec = s->oformat ? avcodec::avcodec_find_encoder(codec_id) : avcodec::avcodec_find_decoder(codec_id);

  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }

  auto is_codec_option = [&](const char* name) {
    return avutil::av_opt_find(&cc, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
  };

  const AVDictionaryEntry* t = nullptr;
  while ((t = avutil::av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    // The key is copied rather than cut in place: the dictionary is the caller's.
    std::string key = t->key;
    const size_t colon = key.find(':');
    if (colon != std::string::npos) {
      // 1 is a match, 0 another stream, negative a malformed specifier.
      const int match = avformat::avformat_match_stream_specifier(s, st, t->key + colon + 1);
      if (match == 0) continue;
      if (match != 1) {
        // The caller never receives ret when this throws, so it is freed here.
        avutil::av_dict_free(&ret);
        throw Exception("invalid stream specification");
      }
      key.resize(colon);
    }

    if (is_codec_option(key.c_str()) || !codec ||
        (codec->priv_class &&
         avutil::av_opt_find(const_cast<const AVClass**>(&codec->priv_class), key.c_str(), nullptr, flags,
                             AV_OPT_SEARCH_FAKE_OBJ)))
      avutil::av_dict_set(&ret, key.c_str(), t->value, 0);
    else if (prefix && key[0] == prefix && is_codec_option(key.c_str() + 1))
      avutil::av_dict_set(&ret, key.c_str() + 1, t->value, 0);
  }
  return ret;
}

AVDictionary** stream_info_options(AVFormatContext* s, AVDictionary* codec_opts) {
  if (!s->nb_streams) return nullptr;
  // With 8-byte pointers the largest count accepted, 268435454, needs 2147483632 bytes, just below
  // INT_MAX.
  AVDictionary** opts = nullptr;
  // The tools' array allocator refuses counts whose byte size would not fit an int.
  if (s->nb_streams < 268435455u)
    opts = static_cast<AVDictionary**>(avutil::av_mallocz(s->nb_streams * sizeof(AVDictionary*)));
  if (!opts) {
    GetLogger()->Log(nullptr, llError, "Could not alloc memory for stream options.\n");
    return nullptr;
  }
  // Counts finished entries, so the handler frees exactly those; the call that threw has already
  // freed its own.
  unsigned done = 0;
  try {
    for (; done < s->nb_streams; ++done)
      opts[done] = filter_codec_options(codec_opts, s->streams[done]->codecpar->codec_id, s, s->streams[done], nullptr);
  } catch (...) {
    free_stream_info_options(opts, done);
    throw;
  }
  return opts;
}

// `count` must be the stream count at allocation: probing can add streams, and the current
// nb_streams could then run past the array.
void free_stream_info_options(AVDictionary** opts, unsigned count) {
  if (!opts) return;
  for (unsigned i = 0; i < count; ++i) avutil::av_dict_free(&opts[i]);
  avutil::av_free(opts);
}

}  // namespace vantor

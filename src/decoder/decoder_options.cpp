#include "decoder/decoder_options.h"

#include "loader/av_api.h"
#include "loader/ff_loader.h"

namespace vantor {

TDecoderOptions::TDecoderOptions() = default;

TDecoderOptions::~TDecoderOptions() { Free(); }

void TDecoderOptions::Free() {
  // Without the utility library nothing can have been stored.
  if (!avutil::av_dict_free) return;
  avutil::av_dict_free(&Fformat_opts);
  avutil::av_dict_free(&Fcodec_opts);
}

void TDecoderOptions::init_opts() {
  Free();
  Fsws_flags = 4;
  FInitialized = true;
}

int TDecoderOptions::opt_default(const std::string& opt, const std::string& arg) {
  // A stream specifier ("b:v") belongs to the codec layer; the base name decides the layer.
  const std::string name = opt.substr(0, opt.find(':'));
  const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  bool consumed = false;
  const AVClass* cc = avcodec::avcodec_get_class();
  if (avutil::av_opt_find(&cc, name.c_str(), nullptr, 0, search) ||
      ((name[0] == 'v' || name[0] == 'a' || name[0] == 's') &&
       avutil::av_opt_find(&cc, name.c_str() + 1, nullptr, 0, search))) {
    avutil::av_dict_set(&Fcodec_opts, opt.c_str(), arg.c_str(), 0);
    consumed = true;
  }
  const AVClass* fc = avformat::avformat_get_class();
  if (avutil::av_opt_find(&fc, name.c_str(), nullptr, 0, search)) {
    avutil::av_dict_set(&Fformat_opts, opt.c_str(), arg.c_str(), 0);
    consumed = true;
  }
  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

AVDictionary** TDecoderOptions::stream_info_options(AVFormatContext* ic) {
  if (!ic->nb_streams) return nullptr;
  auto** opts = static_cast<AVDictionary**>(avutil::av_mallocz(ic->nb_streams * sizeof(AVDictionary*)));
  if (!opts) return nullptr;
  for (unsigned i = 0; i < ic->nb_streams; ++i) opts[i] = filter_codec_options(ic, ic->streams[i], nullptr);
  return opts;
}

void TDecoderOptions::free_stream_info_options(AVDictionary** opts, unsigned count) {
  if (!opts) return;
  for (unsigned i = 0; i < count; ++i) avutil::av_dict_free(&opts[i]);
  avutil::av_free(opts);
}

AVDictionary* TDecoderOptions::filter_codec_options(AVFormatContext*, AVStream*, const AVCodec*) {
  AVDictionary* result = nullptr;
  avutil::av_dict_copy(&result, Fcodec_opts, 0);
  return result;
}

int TDecoderOptions::FetchSwsFlags() { return -1; }

}  // namespace vantor

/*
 * Forwards option calls to the held store, or passes its codec options to the namespace's
 * per-stream filter functions.
 */
#include "decoder/decoder_options.h"

#include "loader/av_api.h"
#include "support/codec_options.h"

namespace vantor {

TDecoderOptions::TDecoderOptions() = default;
TDecoderOptions::~TDecoderOptions() = default;

void TDecoderOptions::init_opts() { FStore.init_opts(); }

int TDecoderOptions::opt_default(const std::string& opt, const std::string& arg) { return FStore.opt_default(opt, arg); }

AVDictionary** TDecoderOptions::stream_info_options(AVFormatContext* ic) {
  // The qualified name is needed: the member of the same name hides the free function.
  return vantor::stream_info_options(ic, FStore.codec_opts());
}

void TDecoderOptions::free_stream_info_options(AVDictionary** opts, unsigned count) {
  vantor::free_stream_info_options(opts, count);
}

AVDictionary* TDecoderOptions::filter_codec_options(AVFormatContext* ic, AVStream* st, const AVCodec* codec) {
  // The codec id comes from the stream's parameters, not from codec, so st must not be null.
  return vantor::filter_codec_options(FStore.codec_opts(), st->codecpar->codec_id, ic, st, codec);
}

}  // namespace vantor

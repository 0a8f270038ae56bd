// The bare cost of playing a file: demultiplex, decode both streams, convert each picture to the
// display size and each sound frame to the device's interleaved 16-bit stereo, as fast as it goes,
// with the libraries alone. Prints the CPU time (user + system) per media second, the figure
// bench/playback.sh sets the player against.
//
// Without WxH the picture is converted at its own size to YUV 4:2:0, as a hardware overlay takes
// it. With WxH it is converted to 32-bit RGB at that size with the nearest-pixel scaler, as the
// player puts a picture on a screen surface when there is no hardware overlay.
//
//   bench_bare_playback_loop FILE [WxH]
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

#include "loader/av_api.h"
#include "loader/ff_loader.h"

using namespace vantor;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

AVCodecContext* OpenDecoder(AVFormatContext* ic, int index) {
  if (index < 0) return nullptr;
  const AVCodec* codec = avcodec::avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec::avcodec_alloc_context3(codec);
  avcodec::avcodec_parameters_to_context(ctx, ic->streams[index]->codecpar);
  ctx->thread_count = 0;  // as many as the machine has, like the player's decoders
  if (avcodec::avcodec_open2(ctx, codec, nullptr) < 0) avcodec::avcodec_free_context(&ctx);
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  int displayW = 0, displayH = 0;
  if (argc < 2 || (argc > 2 && (std::sscanf(argv[2], "%dx%d", &displayW, &displayH) != 2 || displayW <= 0 ||
                                displayH <= 0))) {
    std::fprintf(stderr, "usage: bench_bare_playback_loop FILE [WxH]\n");
    return 2;
  }
  if (!FFLoader->Load(PlayerLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader->LastErrMsg().c_str());
    return 1;
  }
  const double cpu0 = CpuSeconds();
  AVFormatContext* ic = nullptr;
  if (avformat::avformat_open_input(&ic, argv[1], nullptr, nullptr) < 0 ||
      avformat::avformat_find_stream_info(ic, nullptr) < 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const int vi = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, vi, nullptr, 0);
  AVCodecContext* vdec = OpenDecoder(ic, vi);
  AVCodecContext* adec = OpenDecoder(ic, ai);
  AVPacket* pkt = avcodec::av_packet_alloc();
  AVFrame* frame = avutil::av_frame_alloc();
  AVFrame* picture = avutil::av_frame_alloc();
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  std::uint8_t* sound = nullptr;
  int soundSize = 0;
  std::int64_t pictures = 0, samples = 0;

  auto drain = [&](AVCodecContext* dec) {
    while (avcodec::avcodec_receive_frame(dec, frame) >= 0) {
      if (dec == vdec) {
        if (!sws) {
          const bool screen = displayW > 0;
          picture->width = screen ? displayW : frame->width;
          picture->height = screen ? displayH : frame->height;
          picture->format = screen ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
          sws = swscale::sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), picture->width,
                                        picture->height, AVPixelFormat(picture->format),
                                        screen ? SWS_POINT : SWS_BICUBIC, nullptr, nullptr, nullptr);
          avutil::av_frame_get_buffer(picture, 0);
        }
        swscale::sws_scale(sws, frame->data, frame->linesize, 0, frame->height, picture->data, picture->linesize);
        ++pictures;
      } else {
        if (!swr) {
          AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
          swresample::swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                          AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
          swresample::swr_init(swr);
        }
        const int need = frame->nb_samples * 4 + 256;
        if (need > soundSize) {
          avutil::av_freep(&sound);
          sound = static_cast<std::uint8_t*>(avutil::av_malloc(size_t(need)));
          soundSize = need;
        }
        std::uint8_t* out[1] = {sound};
        samples += swresample::swr_convert(swr, out, frame->nb_samples + 64,
                                           const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      }
      avutil::av_frame_unref(frame);
    }
  };
  while (avformat::av_read_frame(ic, pkt) >= 0) {
    AVCodecContext* dec = pkt->stream_index == vi ? vdec : pkt->stream_index == ai ? adec : nullptr;
    if (dec && avcodec::avcodec_send_packet(dec, pkt) >= 0) drain(dec);
    avcodec::av_packet_unref(pkt);
  }
  for (AVCodecContext* dec : {vdec, adec})
    if (dec) {
      avcodec::avcodec_send_packet(dec, nullptr);
      drain(dec);
    }
  const double duration = ic->duration > 0 ? double(ic->duration) / AV_TIME_BASE : 0;
  const double cpu = CpuSeconds() - cpu0;
  std::printf("bare pictures=%lld samples=%lld media_s=%.3f cpu_s=%.3f cpu_per_media_s=%.4f\n",
              static_cast<long long>(pictures), static_cast<long long>(samples), duration, cpu,
              duration > 0 ? cpu / duration : 0.0);
  swscale::sws_freeContext(sws);
  swresample::swr_free(&swr);
  avutil::av_freep(&sound);
  avutil::av_frame_free(&picture);
  avutil::av_frame_free(&frame);
  avcodec::av_packet_free(&pkt);
  avcodec::avcodec_free_context(&vdec);
  avcodec::avcodec_free_context(&adec);
  avformat::avformat_close_input(&ic);
  return 0;
}

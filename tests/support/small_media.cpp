/*
 * Encodes generated pictures and sine tones into a media file. WriteSmallMedia creates each stream
 * with AddStream, fills in the encoder settings, opens them with OpenStream, and writes tags,
 * chapters and the header before any frame. Each frame then passes through Drain, which moves
 * finished packets from the encoder to the muxer, and a null frame flushes each encoder before the
 * trailer. Errors travel as text, and an empty string means success.
 */
#include "support/small_media.h"

#include <cmath>
#include <memory>

#include "loader/av_api.h"
#include "support/error_texts.h"

namespace vantor::test {

namespace {

// The stream belongs to the format context, while the encoder is freed separately. next_pts counts
// in the encoder's time base: frames for video, samples for audio.
struct Output {
  AVStream* st = nullptr;
  AVCodecContext* enc = nullptr;
  std::int64_t next_pts = 0;
  int index = 0;  // which stream of its kind, for the tone's pitch
};

std::string Err(const std::string& what, int code) { return error_text(what, code); }

// Sends one frame and writes every packet the encoder has ready, which may be none. EAGAIN means
// it wants more input; after a null frame the loop runs on to EOF instead.
std::string Drain(AVFormatContext* oc, Output& o, const AVFrame* frame) {
  int r = avcodec::avcodec_send_frame(o.enc, frame);
  if (r < 0) return Err("send_frame", r);
  AVPacket* pkt = avcodec::av_packet_alloc();
  for (;;) {
    r = avcodec::avcodec_receive_packet(o.enc, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      avcodec::av_packet_free(&pkt);
      return Err("receive_packet", r);
    }
    // Encoder and stream time bases can differ once the header is written: from 1/25 to 1/1000,
    // pts 3 becomes 120.
    avcodec::av_packet_rescale_ts(pkt, o.enc->time_base, o.st->time_base);
    pkt->stream_index = o.st->index;
    r = avformat::av_interleaved_write_frame(oc, pkt);
    if (r < 0) {
      avcodec::av_packet_free(&pkt);
      return Err("write_frame", r);
    }
  }
  avcodec::av_packet_free(&pkt);
  return {};
}

// Only allocates; the caller must set size, format and rate before OpenStream, because
// avcodec_open2 reads them.
std::string AddStream(AVFormatContext* oc, const std::string& codecName, Output& o) {
  const AVCodec* codec = avcodec::avcodec_find_encoder_by_name(codecName.c_str());
  if (!codec) return "no encoder " + codecName;
  o.st = avformat::avformat_new_stream(oc, nullptr);
  o.enc = avcodec::avcodec_alloc_context3(codec);
  if (!o.st || !o.enc) return "out of memory";
  return {};
}

std::string OpenStream(AVFormatContext* oc, Output& o) {
  // Some containers keep codec headers in the file header rather than in the packets. The flag
  // must be set before the encoder is opened, and the resulting extradata is copied to the stream
  // below.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) o.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec::avcodec_open2(o.enc, o.enc->codec, nullptr);
  if (r < 0) return Err("open encoder", r);
  r = avcodec::avcodec_parameters_from_context(o.st->codecpar, o.enc);
  if (r < 0) return Err("parameters", r);
  o.st->time_base = o.enc->time_base;
  return {};
}

}  // namespace

std::string WriteSmallMedia(const std::string& path, const SmallMediaSpec& spec) {
  AVFormatContext* oc = nullptr;
  int r = avformat::avformat_alloc_output_context2(&oc, nullptr, spec.format.c_str(), path.c_str());
  if (r < 0 || !oc) return Err("output " + spec.format, r);
  // Closes the file, if open, and frees the context with its streams and chapters on every return
  // from here on.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(oc, [](AVFormatContext* c) {
    if (c->pb) avformat::avio_closep(&c->pb);
    avformat::avformat_free_context(c);
  });
  std::vector<Output> outs;
  std::string e;

  if (!spec.video_codec.empty()) {
    Output o;
    if (!(e = AddStream(oc, spec.video_codec, o)).empty()) return e;
    o.enc->width = spec.width;
    o.enc->height = spec.height;
    o.enc->time_base = AVRational {1, spec.fps};
    o.enc->framerate = AVRational {spec.fps, 1};
    o.enc->pix_fmt = o.enc->codec->pix_fmts ? o.enc->codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    o.enc->gop_size = 5;
    // Set on both encoder and stream so that the two agree.
    if (spec.sar_num) o.st->sample_aspect_ratio = o.enc->sample_aspect_ratio = AVRational {spec.sar_num, spec.sar_den};
    outs.push_back(o);
  }
  int a = 0;
  for (const std::string& lang : spec.audio_languages) {
    Output o;
    o.index = a++;
    if (!(e = AddStream(oc, spec.audio_codec, o)).empty()) return e;
    o.enc->sample_rate = spec.sample_rate;
    o.enc->sample_fmt = o.enc->codec->sample_fmts ? o.enc->codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    avutil::av_channel_layout_default(&o.enc->ch_layout, spec.channels);
    // With this time base a pts is simply a sample number.
    o.enc->time_base = AVRational {1, spec.sample_rate};
    o.enc->bit_rate = 128000;
    if (!lang.empty()) avutil::av_dict_set(&o.st->metadata, "language", lang.c_str(), 0);
    outs.push_back(o);
  }
  for (auto& o : outs) {
    e = OpenStream(oc, o);
    if (!e.empty()) break;
  }
  auto freeEncoders = [&outs] {
    for (auto& o : outs) avcodec::avcodec_free_context(&o.enc);
  };
  if (!e.empty()) {
    freeEncoders();
    return e;
  }
  for (const auto& [k, v] : spec.metadata) avutil::av_dict_set(&oc->metadata, k.c_str(), v.c_str(), 0);
  for (std::size_t i = 0; i < spec.chapters.size(); ++i) {
    // The format context releases chapters with FFmpeg's own allocator, so both the chapter and
    // the pointer array must come from the av_ functions.
    auto* ch = static_cast<AVChapter*>(avutil::av_mallocz(sizeof(AVChapter)));
    ch->id = std::int64_t(i + 1);
    ch->time_base = AVRational {1, 1000};
    ch->start = spec.chapters[i].start_ms;
    ch->end = spec.chapters[i].end_ms;
    avutil::av_dict_set(&ch->metadata, "title", spec.chapters[i].title.c_str(), 0);
    oc->chapters = static_cast<AVChapter**>(avutil::av_realloc(oc->chapters, (oc->nb_chapters + 1) * sizeof(AVChapter*)));
    oc->chapters[oc->nb_chapters++] = ch;
  }

  // Muxers with AVFMT_NOFILE do their own output and must not be given an opened file.
  if (!(oc->oformat->flags & AVFMT_NOFILE) && (r = avformat::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    freeEncoders();
    return Err("open " + path, r);
  }
  if ((r = avformat::avformat_write_header(oc, nullptr)) < 0) {
    freeEncoders();
    return Err("header", r);
  }

  AVFrame* frame = avutil::av_frame_alloc();
  // Streams are encoded one after another; av_interleaved_write_frame buffers packets and orders
  // them by time.
  for (auto& o : outs) {
    const bool video = o.enc->codec_type == AVMEDIA_TYPE_VIDEO;
    // Rounds up to whole frames, taking 1024 samples where the encoder sets no frame size, as PCM
    // does. By default 0.4 s at 44100 Hz is 17640 samples, or 17.2 frames, so 18 are written and
    // the tone lasts about 0.418 s.
    const int count = video ? spec.frames
                            : int(std::ceil(spec.audio_seconds * spec.sample_rate /
                                            (o.enc->frame_size > 0 ? o.enc->frame_size : 1024)));
    for (int n = 0; n < count && e.empty(); ++n) {
      // Drops the previous buffers, which the encoder may still reference, so each picture or
      // block gets its own. This also resets the frame's fields, hence they are set again every
      // time.
      avutil::av_frame_unref(frame);
      if (video) {
        frame->format = o.enc->pix_fmt;
        frame->width = o.enc->width;
        frame->height = o.enc->height;
      } else {
        frame->format = o.enc->sample_fmt;
        frame->sample_rate = o.enc->sample_rate;
        avutil::av_channel_layout_copy(&frame->ch_layout, &o.enc->ch_layout);
        frame->nb_samples = o.enc->frame_size > 0 ? o.enc->frame_size : 1024;
      }
      if ((r = avutil::av_frame_get_buffer(frame, 0)) < 0) {
        e = Err("frame buffer", r);
        break;
      }
      if (video) {
        // A gradient that moves with the frame number, in every plane.
        for (int p = 0; p < 4 && frame->data[p]; ++p) {
          // Planes after the first get half the rows, rounded up: a height of 48 gives 24.
          const int rows = p == 0 ? frame->height : (frame->height + 1) / 2;
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < frame->linesize[p]; ++x) frame->data[p][y * frame->linesize[p] + x] = std::uint8_t(x + y + n * 3);
        }
      } else {
        const int bps = avutil::av_get_bytes_per_sample(o.enc->sample_fmt);
        const bool planar = o.enc->sample_fmt >= AV_SAMPLE_FMT_U8P;
        const int chans = o.enc->ch_layout.nb_channels;
        for (int s = 0; s < frame->nb_samples; ++s) {
          // Time runs on from next_pts, so the sine continues without a jump between frames.
          const double t = double(o.next_pts + s) / o.enc->sample_rate;
          // Successive audio streams sound at 440, 660, 880 Hz and so on, which lets a test tell
          // them apart. The amplitude of 0.3 peaks near 9830 in 16-bit samples.
          const double v = 0.3 * std::sin(2 * M_PI * (440.0 + 220.0 * o.index) * t);
          for (int c = 0; c < chans; ++c) {
            // Planar formats keep one plane per channel, packed ones share the first. For 16-bit
            // stereo, sample 10 of channel 1 lies at byte 20 of plane 1, or at byte 42 of the
            // packed plane.
            std::uint8_t* dst = planar ? frame->data[c] + s * bps : frame->data[0] + (s * chans + c) * bps;
            if (o.enc->sample_fmt == AV_SAMPLE_FMT_FLTP || o.enc->sample_fmt == AV_SAMPLE_FMT_FLT) {
              *reinterpret_cast<float*>(dst) = float(v);
            } else if (bps == 2) {
              *reinterpret_cast<std::int16_t*>(dst) = std::int16_t(v * 32767);
            } else if (bps == 4) {
              *reinterpret_cast<std::int32_t*>(dst) = std::int32_t(v * 2147483647.0);
            } else {
              *dst = std::uint8_t(128 + v * 127);
            }
          }
        }
      }
      frame->pts = o.next_pts;
      o.next_pts += video ? 1 : frame->nb_samples;
      e = Drain(oc, o, frame);
    }
    // Flushes packets the encoder still holds back; without this the end of the stream could be
    // lost.
    if (e.empty()) e = Drain(oc, o, nullptr);
    if (!e.empty()) break;
  }
  avutil::av_frame_free(&frame);
  freeEncoders();
  if (!e.empty()) return e;
  if ((r = avformat::av_write_trailer(oc)) < 0) return Err("trailer", r);
  return {};
}

}  // namespace vantor::test

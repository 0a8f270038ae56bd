// The SDL audio device and its callback: resampling with a small drift correction against a
// non-audio master clock, tempo change for playback speeds other than 1 (tempo_change.cpp), volume
// and mute, and the audio clock kept on the sound now being heard.
#include "engine/audio_output.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "engine/audio_decoding.h"
#include "engine/audio_visual.h"
#include "engine/filter_graphs.h"
#include "engine/sync_control.h"
#include "engine/tempo_change.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/logger.h"

namespace vantor {

namespace {

constexpr int kSDLAudioMinBufferSize = 512;
constexpr int kSDLAudioMaxCallbacksPerSec = 30;
constexpr int kAudioDiffAvgNb = 20;
constexpr int kSampleCorrectionPercentMax = 10;
constexpr int kSilenceSize = 512;
const std::uint8_t kSilence[kSilenceSize] = {};

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

std::int64_t default_layout(int channels) { return avutil::av_get_default_channel_layout(channels); }

}  // namespace

void audio_report(TVideoState* is, const char* fmt, ...) {
  if (is->aout.audio_error_set) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(is->aout.audio_error, sizeof(is->aout.audio_error), fmt, ap);
  va_end(ap);
  is->aout.audio_error_set = true;
}

bool tempo_change_usable(TEngineContext* ctx, TVideoState* is) {
  const TEngineSettings& S = ctx->Settings;
  if (!S.UseSoundTouch) return false;
  if (S.SoundTouchVer >= 10800) return true;
  if (S.SoundTouchVer >= 10000) return is->aout.audio_tgt.channels == 1 || is->aout.audio_tgt.channels == 2;
  return false;
}

void store_visual_samples(TVideoState* is, const std::int16_t* samples, int size) {
  size /= int(sizeof(std::int16_t));
  int index = is->aout.sample_array_index.load(std::memory_order_relaxed);
  for (int i = 0; i < size; i++) {
    is->aout.sample_array[index].store(samples[i], std::memory_order_relaxed);
    if (++index >= kSampleArraySize) index = 0;
  }
  is->aout.sample_array_index.store(index, std::memory_order_release);
}

int audio_sync_adjust(TVideoState* is, int nb_samples) {
  int wanted = nb_samples;
  if (resolve_master_sync_type(is) == AV_SYNC_AUDIO_MASTER) return wanted;
  const double diff = clock_time(&is->clocks.audclk) - master_clock_time(is);
  if (!std::isnan(diff) && std::fabs(diff) < kNoSyncThreshold) {
    is->aout.audio_diff_cum = diff + is->aout.audio_diff_avg_coef * is->aout.audio_diff_cum;
    if (is->aout.audio_diff_avg_count < kAudioDiffAvgNb) {
      is->aout.audio_diff_avg_count++;
      return wanted;
    }
    const double avg_diff = is->aout.audio_diff_cum * (1.0 - is->aout.audio_diff_avg_coef);
    if (std::fabs(avg_diff) >= is->aout.audio_diff_threshold) {
      wanted = nb_samples + int(diff * is->aout.audio_src.freq);
      const int min_nb = nb_samples * (100 - kSampleCorrectionPercentMax) / 100;
      const int max_nb = nb_samples * (100 + kSampleCorrectionPercentMax) / 100;
      wanted = std::min(std::max(wanted, min_nb), max_nb);
    }
    // Trace level only: the audio thread must not wait for a log delivery on the main thread, and
    // trace lines are not delivered at the levels a host normally runs with.
    return wanted;
  }
  is->aout.audio_diff_avg_count = 0;
  is->aout.audio_diff_cum = 0;
  return wanted;
}

namespace {

// The next sample frame of the current serial, waiting at most half a device buffer from the start
// of the callback. nullptr with *status -1 (nothing in time, or aborted) or AVERROR_EOF (the stream
// has ended).
TQueuedFrame* next_sample_frame(TVideoState* is, std::int64_t callback_time, int* status) {
  TQueuedFrame* af;
  for (;;) {
    while (fq_remaining(&is->sampq) == 0) {
      // At the end of the stream nothing more comes: say so, so that the audio clock runs on
      // instead of being set to its last value again and again.
      if (is->audioq.eof) break;
      if (avutil::av_gettime_relative() - callback_time >
          std::int64_t(is->aout.audio_hw_buf_size) * 1000000 / is->aout.audio_tgt.bytes_per_sec / 2) {
        *status = -1;
        return nullptr;
      }
      avutil::av_usleep(1000);
    }
    if (!(af = fq_wait_readable(&is->sampq))) {
      *status = is->sampq.pktq->abort_request ? -1 : AVERROR_EOF;
      return nullptr;
    }
    fq_advance(&is->sampq);
    if (af->serial == is->audioq.serial) break;
  }
  // The first sound of a serial: where the host's position starts after an open or a flush.
  if (const int serial = af->serial; serial != is->aout.audio_landing_serial) {
    is->aout.audio_landing_serial = -1;
    is->aout.audio_landing = af->pts;
    is->aout.audio_landing_serial = serial;
  }
  return af;
}

// Converts the frame to the device's format: into audio_buf (audio_buf1, or the frame's own data when
// it already matches). Returns the bytes, or a negative error (reported).
int convert_sample_frame(TEngineContext* ctx, TVideoState* is, AVFrame* frame, int wanted_nb_samples) {
  const int data_size = avutil::av_samples_get_buffer_size(nullptr, frame->channels, frame->nb_samples,
                                                           AVSampleFormat(frame->format), 1);
  const std::int64_t dec_channel_layout =
      frame->channel_layout && frame->channels == avutil::av_get_channel_layout_nb_channels(frame->channel_layout)
          ? std::int64_t(frame->channel_layout)
          : default_layout(frame->channels);
  if (frame->format != is->aout.audio_src.fmt || dec_channel_layout != is->aout.audio_src.channel_layout ||
      frame->sample_rate != is->aout.audio_src.freq || (wanted_nb_samples != frame->nb_samples && !is->aout.swr_ctx)) {
    is->aout.swr_ctx.reset(swresample::swr_alloc_set_opts(nullptr, is->aout.audio_tgt.channel_layout, is->aout.audio_tgt.fmt,
                                                 is->aout.audio_tgt.freq, dec_channel_layout, AVSampleFormat(frame->format),
                                                 frame->sample_rate, 0, nullptr));
    if (!is->aout.swr_ctx || swresample::swr_init(is->aout.swr_ctx.get()) < 0) {
      audio_report(is,
                   "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                   "channels!",
                   frame->sample_rate, avutil::av_get_sample_fmt_name(AVSampleFormat(frame->format)), frame->channels,
                   is->aout.audio_tgt.freq, avutil::av_get_sample_fmt_name(is->aout.audio_tgt.fmt), is->aout.audio_tgt.channels);
      is->aout.swr_ctx.reset();
      return -1;
    }
    is->aout.audio_src.channel_layout = dec_channel_layout;
    is->aout.audio_src.channels = frame->channels;
    is->aout.audio_src.freq = frame->sample_rate;
    is->aout.audio_src.fmt = AVSampleFormat(frame->format);
  }
  if (!is->aout.swr_ctx) {
    is->aout.audio_buf = frame->data[0];
    return data_size;
  }
  const std::uint8_t** in = const_cast<const std::uint8_t**>(frame->extended_data);
  const int out_count = int(std::int64_t(wanted_nb_samples) * is->aout.audio_tgt.freq / frame->sample_rate + 256);
  const int out_size =
      avutil::av_samples_get_buffer_size(nullptr, is->aout.audio_tgt.channels, out_count, is->aout.audio_tgt.fmt, 0);
  if (out_size < 0) {
    audio_report(is, "av_samples_get_buffer_size() failed");
    return -1;
  }
  if (wanted_nb_samples != frame->nb_samples) {
    if (swresample::swr_set_compensation(
            is->aout.swr_ctx.get(), (wanted_nb_samples - frame->nb_samples) * is->aout.audio_tgt.freq / frame->sample_rate,
            wanted_nb_samples * is->aout.audio_tgt.freq / frame->sample_rate) < 0) {
      audio_report(is, "swr_set_compensation() failed");
      return -1;
    }
  }
  avutil::av_fast_malloc(&is->aout.audio_buf1, &is->aout.audio_buf1_size, out_size);
  if (!is->aout.audio_buf1) {
    audio_report(is, "av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  std::uint8_t** out = &is->aout.audio_buf1;
  const int len2 = swresample::swr_convert(is->aout.swr_ctx.get(), out, out_count, in, frame->nb_samples);
  if (len2 < 0) {
    audio_report(is, "swr_convert() failed");
    return -1;
  }
  if (len2 == out_count) {
    audio_report(is, "audio buffer is probably too small");
    if (swresample::swr_init(is->aout.swr_ctx.get()) < 0) is->aout.swr_ctx.reset();
  }
  is->aout.audio_buf = is->aout.audio_buf1;
  return len2 * is->aout.audio_tgt.channels * avutil::av_get_bytes_per_sample(is->aout.audio_tgt.fmt);
}

// A chunk the tempo changer gave (in audio_buf2): its clock is the media time of its last sample, what
// the changer still holds before the end of the sound put in.
int tempo_chunk(TVideoState* is, int size, double* pts) {
  is->aout.audio_buf = is->aout.audio_buf2;
  is->aout.audio_clock = is->aout.st_end_time - tempo_change_held(is);
  is->aout.audio_clock_speed = is->aout.st_tempo;
  *pts = is->aout.audio_clock;
  is->aout.audio_clock_serial = is->aout.st_serial;
  is->aout.audio_frame_available = 1;
  return size;
}

// Sound that started while the video decoder still filled its threads would run ahead of the first
// pictures, and they would arrive late and be dropped: the sound (and with it the audio clock) waits
// for the first picture shown. A video that shows none lets the sound go after a bounded silence.
bool waits_for_first_picture(TVideoState* is, int len) {
  if (!is->video_st || is->aout.first_picture_shown.load(std::memory_order_acquire)) return false;
  const std::int64_t most = std::int64_t(kFirstPictureWaitMax * is->aout.audio_tgt.bytes_per_sec);
  if (is->aout.first_picture_wait >= most) return false;
  is->aout.first_picture_wait += len;
  return true;
}

}  // namespace

int decode_audio_chunk(TEngineContext* ctx, TVideoState* is, double* pts) {
  if ((is->paused && is->seek_paused != 1) || is->audioq.abort_request) return -1;
  if (is->seek_paused == 1 && is->video_stream < 0) is->seek_paused = 2;
  const std::int64_t callback_time = is->aout.audio_callback_time;
  const bool tempo_usable = tempo_change_usable(ctx, is);
  // Round by round until there is a chunk to play: while the tempo changer fills up, the next frame
  // goes in at once rather than silence out.
  for (;;) {
    const double speed = is->clocks.extclk.speed;
    // Sound from before a seek never plays after it.
    if (is->aout.st_active && is->aout.st_serial != is->audioq.serial) tempo_change_clear(is);
    // At speed 1.0 the frames pass the changer by; what it holds goes out first.
    if (is->aout.st_active && (speed == 1.0 || !tempo_usable)) {
      const int size = tempo_change_drain(is);
      if (size != 0) return size < 0 ? size : tempo_chunk(is, size, pts);
    }
    int status = -1;
    TQueuedFrame* af = next_sample_frame(is, callback_time, &status);
    if (!af) {
      // The stream has ended: the changer gives back its last sound.
      if (status == AVERROR_EOF && is->aout.st_active && is->auddec.finished == is->audioq.serial) {
        const int size = tempo_change_drain(is);
        if (size != 0) return size < 0 ? size : tempo_chunk(is, size, pts);
      }
      return status;
    }
    AVFrame* frame = af->frame;
    const bool tempo = tempo_usable && speed != 1.0;
    int wanted_nb_samples;
    double chunk_speed = 1.0;
    if (resolve_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && speed != 1.0) {
      wanted_nb_samples = tempo ? frame->nb_samples : int(std::nearbyint(frame->nb_samples / speed));
      if (!tempo && wanted_nb_samples > 0) chunk_speed = double(frame->nb_samples) / wanted_nb_samples;
    } else {
      wanted_nb_samples = audio_sync_adjust(is, frame->nb_samples);
    }
    int size = convert_sample_frame(ctx, is, frame, wanted_nb_samples);
    if (size < 0) return size;
    const double end_time = std::isnan(af->pts) ? NAN : af->pts + double(frame->nb_samples) / frame->sample_rate;
    if (tempo) {
      if (is->aout.audio_tgt.fmt != AV_SAMPLE_FMT_S16) {
        audio_report(is, "Invalidate audio format for changing playback speed.");
        return -1;
      }
      size = tempo_change_put(is, is->aout.audio_buf, size, speed, af->serial, end_time);
      if (size < 0) return size;
      if (size == 0) continue;
      return tempo_chunk(is, size, pts);
    }
    is->aout.audio_clock = end_time;
    is->aout.audio_clock_speed = chunk_speed;
    *pts = is->aout.audio_clock;
    is->aout.audio_clock_serial = af->serial;
    is->aout.audio_frame_available = 1;
    return size;
  }
}

void audio_output_callback(void* opaque, Uint8* stream, int len) {
  auto* is = static_cast<TVideoState*>(opaque);
  if (!is->aout.audio_ready.load(std::memory_order_acquire)) {
    std::memset(stream, 0, std::size_t(len));
    return;
  }
  if (waits_for_first_picture(is, len)) {
    std::memset(stream, 0, std::size_t(len));
    return;
  }
  TEngineContext* ctx = is->ctx;
  is->aout.audio_callback_time = avutil::av_gettime_relative();
  int audio_size = 0;
  while (len > 0) {
    if (is->aout.audio_buf_index >= int(is->aout.audio_buf_size)) {
      double pts = NAN;
      audio_size = decode_audio_chunk(ctx, is, &pts);
      if (is->audioq.abort_request) return;
      if (audio_size < 0) {
        is->aout.audio_buf = const_cast<std::uint8_t*>(kSilence);
        is->aout.audio_buf_size = kSilenceSize / is->aout.audio_tgt.frame_size * is->aout.audio_tgt.frame_size;
      } else {
        // The application sees (and may change) exactly what is heard, before volume and mute.
        try {
          ctx->Host->HookAudio(is, pts, is->aout.audio_buf, audio_size);
        } catch (const std::exception& e) {
          audio_report(is, "Error occurs OnAudioHook: %s", e.what());
        } catch (...) {
          audio_report(is, "Error occurs OnAudioHook: unknown exception");
        }
        if (is->show_mode != SHOW_MODE_VIDEO)
          store_visual_samples(is, reinterpret_cast<const std::int16_t*>(is->aout.audio_buf), audio_size);
        is->aout.audio_buf_size = unsigned(audio_size);
      }
      is->aout.audio_buf_index = 0;
    }
    int n = int(is->aout.audio_buf_size) - is->aout.audio_buf_index;
    if (n > len) n = len;
    const int volume = ctx->AudioVolume;
    if (ctx->Mute || volume == 0)
      std::memset(stream, 0, std::size_t(n));
    else if (volume >= SDL_MIX_MAXVOLUME)
      std::memcpy(stream, is->aout.audio_buf + is->aout.audio_buf_index, std::size_t(n));
    else {
      std::memset(stream, 0, std::size_t(n));
      ctx->SDL.SDL_MixAudio(stream, is->aout.audio_buf + is->aout.audio_buf_index, Uint32(n), volume);
    }
    len -= n;
    stream += n;
    is->aout.audio_buf_index += n;
  }
  is->aout.audio_write_buf_size = int(is->aout.audio_buf_size) - is->aout.audio_buf_index;
  if (!std::isnan(is->aout.audio_clock) && audio_size != AVERROR_EOF) {
    // What the device still has to play is sound of the chunk's rate: at speed 1.5 a second of it
    // is 1.5 s of media.
    clock_set_at(&is->clocks.audclk,
                 is->aout.audio_clock - double(2 * is->aout.audio_hw_buf_size + is->aout.audio_write_buf_size) /
                                       is->aout.audio_tgt.bytes_per_sec * is->aout.audio_clock_speed,
                 is->aout.audio_clock_serial, is->aout.audio_callback_time / 1000000.0);
    clock_sync_to(&is->clocks.extclk, &is->clocks.audclk);
  }
}

int open_audio_device(TEngineContext* ctx, TVideoState* is, std::int64_t wanted_channel_layout,
                      int wanted_nb_channels, int wanted_sample_rate, TAudioParams* audio_hw_params) {
  static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
  static const int next_sample_rates[] = {0, 44100, 48000, 96000, 192000};
  int next_sample_rate_idx = int(sizeof(next_sample_rates) / sizeof(next_sample_rates[0])) - 1;
  if (const char* env = ctx->SDL.SDL_getenv("SDL_AUDIO_CHANNELS")) {
    wanted_nb_channels = std::atoi(env);
    wanted_channel_layout = default_layout(wanted_nb_channels);
  }
  if (!wanted_channel_layout || wanted_nb_channels != avutil::av_get_channel_layout_nb_channels(wanted_channel_layout)) {
    wanted_channel_layout = default_layout(wanted_nb_channels);
    wanted_channel_layout &= ~AV_CH_LAYOUT_STEREO_DOWNMIX;
  }
  wanted_nb_channels = avutil::av_get_channel_layout_nb_channels(wanted_channel_layout);
  SDL_AudioSpec wanted_spec{}, spec{};
  wanted_spec.channels = Uint8(wanted_nb_channels);
  wanted_spec.freq = wanted_sample_rate;
  if (wanted_spec.freq <= 0 || wanted_spec.channels <= 0) {
    ctx->Host->ReportError("Invalid sample rate or channel count!", false);
    return -1;
  }
  while (next_sample_rate_idx && next_sample_rates[next_sample_rate_idx] >= wanted_spec.freq) next_sample_rate_idx--;
  wanted_spec.format = AUDIO_S16SYS;
  wanted_spec.silence = 0;
  wanted_spec.samples = Uint16(std::max(kSDLAudioMinBufferSize,
                                        2 << log2_floor(unsigned(wanted_spec.freq / kSDLAudioMaxCallbacksPerSec))));
  wanted_spec.callback = audio_output_callback;
  wanted_spec.userdata = is;
  while (ctx->SDL.SDL_OpenAudio(&wanted_spec, &spec) < 0) {
    GetLogger()->Log(Sender(ctx), llWarning, "SDL_OpenAudio (%d channels, %d Hz): %s", wanted_spec.channels,
                     wanted_spec.freq, ctx->SDL.SDL_GetError());
    wanted_spec.channels = Uint8(next_nb_channels[std::min(7, int(wanted_spec.channels))]);
    if (!wanted_spec.channels) {
      wanted_spec.freq = next_sample_rates[next_sample_rate_idx--];
      wanted_spec.channels = Uint8(wanted_nb_channels);
      if (!wanted_spec.freq) {
        ctx->Host->ReportError("No more combinations to try, audio open failed", false);
        return -1;
      }
    }
    wanted_channel_layout = default_layout(wanted_spec.channels);
  }
  if (spec.format != AUDIO_S16SYS) {
    ctx->Host->ReportError("SDL advised audio format " + std::to_string(spec.format) + " is not supported!", false);
    return -1;
  }
  if (spec.channels != wanted_spec.channels) {
    wanted_channel_layout = default_layout(spec.channels);
    if (!wanted_channel_layout) {
      ctx->Host->ReportError("SDL advised channel count " + std::to_string(spec.channels) + " is not supported!",
                             false);
      ctx->SDL.SDL_CloseAudio();
      return -1;
    }
  }
  audio_hw_params->fmt = AV_SAMPLE_FMT_S16;
  audio_hw_params->freq = spec.freq;
  audio_hw_params->channel_layout = wanted_channel_layout;
  audio_hw_params->channels = spec.channels;
  audio_hw_params->frame_size =
      avutil::av_samples_get_buffer_size(nullptr, audio_hw_params->channels, 1, audio_hw_params->fmt, 1);
  audio_hw_params->bytes_per_sec = avutil::av_samples_get_buffer_size(nullptr, audio_hw_params->channels,
                                                                      audio_hw_params->freq, audio_hw_params->fmt, 1);
  if (audio_hw_params->bytes_per_sec <= 0 || audio_hw_params->frame_size <= 0) {
    ctx->Host->ReportError("av_samples_get_buffer_size failed", false);
    ctx->SDL.SDL_CloseAudio();
    return -1;
  }
  return int(spec.size);
}

int open_audio_component(TEngineContext* ctx, TVideoState* is, int stream_index, AVCodecContext* avctx) {
  const TEngineSettings& S = ctx->Settings;
  AVStream* st = is->demux.ic->streams[stream_index];
  int sample_rate, nb_channels;
  std::int64_t channel_layout;
  int ret;
  const int codec_channels = avctx->ch_layout.nb_channels;
  const std::int64_t codec_layout =
      avctx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? std::int64_t(avctx->ch_layout.u.mask) : 0;
  if (!S.DisableAudioFilter) {
    is->aout.audio_filter_src.freq = avctx->sample_rate;
    is->aout.audio_filter_src.channels = codec_channels;
    is->aout.audio_filter_src.channel_layout =
        codec_layout && avutil::av_get_channel_layout_nb_channels(codec_layout) == codec_channels ? codec_layout : 0;
    is->aout.audio_filter_src.fmt = avctx->sample_fmt;
    if ((ret = configure_audio_filters(ctx, is, S.AudioFilters.c_str(), false)) < 0) return ret;
    AVFilterLink* link = is->filters.out_audio_filter->inputs[0];
    sample_rate = link->sample_rate;
    nb_channels = link->ch_layout.nb_channels;
    channel_layout = link->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? std::int64_t(link->ch_layout.u.mask) : 0;
  } else {
    sample_rate = avctx->sample_rate;
    nb_channels = codec_channels;
    channel_layout = codec_layout;
  }
  if ((ret = open_audio_device(ctx, is, channel_layout, nb_channels, sample_rate, &is->aout.audio_tgt)) < 0) return ret;
  is->aout.audio_hw_buf_size = ret;
  is->aout.audio_src = is->aout.audio_tgt;
  is->aout.audio_out_freq = is->aout.audio_tgt.freq;
  is->aout.audio_out_channels = is->aout.audio_tgt.channels;
  is->aout.audio_buf_size = 0;
  is->aout.audio_buf_index = 0;
  is->aout.audio_diff_avg_coef = std::exp(std::log10(0.01) / kAudioDiffAvgNb);
  is->aout.audio_diff_avg_count = 0;
  is->aout.audio_diff_threshold = double(is->aout.audio_hw_buf_size) / is->aout.audio_tgt.bytes_per_sec;
  is->audio_stream = stream_index;
  is->audio_st = st;
  is->aout.AudioDuration =
      st->duration != AV_NOPTS_VALUE ? avutil::av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000}) : -1;
  if ((ret = dec_init(is, &is->auddec, avctx, &is->audioq, &is->demux.continue_read_thread)) < 0) return ret;
  if ((is->demux.ic->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
      !is->demux.ic->iformat->read_seek) {
    is->auddec.start_pts = st->start_time;
    is->auddec.start_pts_tb = st->time_base;
  }
  if ((ret = dec_start(&is->auddec, audio_thread, is)) < 0) return ret;
  is->aout.audio_ready.store(true, std::memory_order_release);
  ctx->SDL.SDL_PauseAudio(0);
  return is->aout.audio_hw_buf_size;
}

void close_audio_component(TEngineContext* ctx, TVideoState* is) {
  dec_abort(&is->auddec, &is->sampq);
  is->aout.audio_ready = false;
  // The callback has returned for good once the device is closed; only then go its buffers.
  ctx->SDL.SDL_CloseAudio();
  dec_destroy(&is->auddec);
  avutil::av_freep(&is->aout.audio_buf2);
  is->aout.audio_buf2_size = 0;
  is->aout.swr_ctx.reset();
  avutil::av_freep(&is->aout.audio_buf1);
  is->aout.audio_buf1_size = 0;
  is->aout.audio_buf = nullptr;
  tempo_change_free(is);
  is->aout.audio_clock_speed = 1.0;
  // The transform of the visualisation belongs to the play thread, which may be drawing now; it is
  // freed with the state (close_video_state).
}

}  // namespace vantor

// Opening the input of a playback: the format context with its interrupt check, the stream
// information, the first seek, and the streams the settings ask for.
#include "engine/input_open.h"

#include <climits>
#include <cstring>

#include "engine/demuxer.h"
#include "engine/exact_seek.h"
#include "engine/stream_component.h"
#include "engine/text_subtitles.h"
#include "engine/video_display.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/codec_options.h"
#include "support/error_texts.h"
#include "support/logger.h"
#include "support/media_inputs.h"
#include "support/options.h"
#include "support/wide_path_io.h"
#include "support/wide_path_protocol.h"

namespace vantor {

namespace {

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

}  // namespace

int io_interrupt_check(void* opaque) {
  auto* is = static_cast<TVideoState*>(opaque);
  TEngineContext* ctx = is->ctx;
  if (is->abort_request) {
    GetLogger()->Log(Sender(ctx), llInfo, "connecting/reading broken");
    return 1;
  }
  const std::int64_t last = ctx->LastRead;
  const int timeout = ctx->ReadTimeout;
  if (timeout > 0 && ctx->OpenCanceled) {
    GetLogger()->Log(Sender(ctx), llInfo, "connecting/reading canceled");
    return 1;
  }
  if (last == INT64_MAX || !read_timed_out(last, timeout, avutil::av_gettime_relative())) return 0;
  if (last != 0) is->demux.ReadTimedOut = 1;
  GetLogger()->Log(Sender(ctx), llInfo, last != 0 ? "connecting/reading timeout" : "connecting/reading canceled");
  return 1;
}

int is_live_source(const AVFormatContext* s) {
  if (s->iformat && s->iformat->name &&
      (!std::strcmp(s->iformat->name, "rtp") || !std::strcmp(s->iformat->name, "rtsp") ||
       !std::strcmp(s->iformat->name, "sdp")))
    return 1;
  if (s->pb && s->url && (!std::strncmp(s->url, "rtp:", 4) || !std::strncmp(s->url, "udp:", 4))) return 1;
  return 0;
}

void compute_default_window_size(TEngineContext* ctx, int width, int height, AVRational sar) {
  const SDL_Rect rect = fit_display_rect(0, 0, 32767, height, width, height, sar, 0);
  ctx->default_width = rect.w & ~1;
  ctx->default_height = rect.h & ~1;
}

namespace {

AVRational guess_sample_aspect_ratio(AVStream* st) {
  AVRational undef{0, 1};
  AVRational stream_sar = st->sample_aspect_ratio;
  if (stream_sar.num > 0 && stream_sar.den > 0) {
    avutil::av_reduce(&stream_sar.num, &stream_sar.den, stream_sar.num, stream_sar.den, INT_MAX);
    if (stream_sar.num > 0 && stream_sar.den > 0) return stream_sar;
  }
  AVRational codec_sar = st->codecpar->sample_aspect_ratio;
  if (codec_sar.num > 0 && codec_sar.den > 0) {
    avutil::av_reduce(&codec_sar.num, &codec_sar.den, codec_sar.num, codec_sar.den, INT_MAX);
    if (codec_sar.num > 0 && codec_sar.den > 0) return codec_sar;
  }
  return undef;
}

bool is_format(const AVFormatContext* ic, const char* name) {
  return ic->iformat && ic->iformat->name && !std::strcmp(ic->iformat->name, name);
}

// A failed open: on the opener's own thread, the cleanup the demultiplexing thread does on its way
// out after a failure. Returns `code`.
int open_failed(TEngineContext* ctx, TVideoState* is, int code) {
  if (is->demux.open_in_caller_thread) release_input(ctx, is, code);
  return code;
}

// Opens the format context with the host's format options (those left over are reported) and sets
// the interrupt check. The context in *result, or a negative error that has been reported.
int open_format_context(TEngineContext* ctx, TVideoState* is, AVFormatContext** result) {
  AVFormatContext* ic = avformat::avformat_alloc_context();
  if (!ic) {
    GetLogger()->Log(Sender(ctx), llFatal, "Could not allocate context.");
    return AVERROR(ENOMEM);
  }
  ic->interrupt_callback.callback = io_interrupt_check;
  ic->interrupt_callback.opaque = is;
  AVDictionary* format_opts = ctx->Options->format_opts();
  bool scan_all_pmts_set = false;
  if (!avutil::av_dict_get(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    avutil::av_dict_set(&format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scan_all_pmts_set = true;
  }
  ctx->LastRead = avutil::av_gettime_relative();
  const int ret = open_input_file(&ic, media_file_name(is->demux.filename), is->demux.iformat, &format_opts);
  ctx->LastRead = INT64_MAX;
  if (ret < 0) {
    ctx->Options->Setformat_opts(format_opts);
    ctx->Host->ReportError(error_text(is->demux.filename, ret));
    return -1;
  }
  if (scan_all_pmts_set) avutil::av_dict_set(&format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  ctx->Options->Setformat_opts(format_opts);
  const AVDictionaryEntry* t = nullptr;
  while ((t = avutil::av_dict_get(format_opts, "", t, AV_DICT_IGNORE_SUFFIX)))
    GetLogger()->Log(Sender(ctx), llError, "Option %s not found, ignored.", t->key);
  *result = ic;
  return 0;
}

bool find_stream_info(TEngineContext* ctx, TVideoState* is, AVFormatContext* ic) {
  AVDictionary** opts = stream_info_options(ic, ctx->Options->codec_opts());
  const unsigned orig_nb_streams = ic->nb_streams;
  ctx->LastRead = avutil::av_gettime_relative();
  const int err = avformat::avformat_find_stream_info(ic, opts);
  ctx->LastRead = INT64_MAX;
  free_stream_info_options(opts, orig_nb_streams);
  if (err < 0) {
    ctx->Host->ReportError(is->demux.filename + ": could not find codec parameters");
    return false;
  }
  return true;
}

// What the playback keeps of the input: its kind, start and length, how a seek is measured.
void take_input_properties(TEngineContext* ctx, TVideoState* is, AVFormatContext* ic) {
  if (ic->pb) {
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
  }
  if (ctx->seek_by_bytes < 0)
    ctx->seek_by_bytes = (ic->iformat->flags & AVFMT_TS_DISCONT) && std::strcmp("ogg", ic->iformat->name) ? 1 : 0;
  is->max_frame_duration = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
  is->demux.IsImage2 = is_still_picture_input(ic) ? 1 : 0;
  is->demux.IsDevice = is_format(ic, "vfwcap") || is_format(ic, "vfwcapture") || is_format(ic, "dshow") ||
                               is_format(ic, "video4linux2,v4l2") || is_format(ic, "x11grab")
                           ? 1
                           : 0;
  is->demux.StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  is->demux.FileDuration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
}

void seek_to_start_time(TEngineContext* ctx, TVideoState* is, AVFormatContext* ic) {
  const TEngineSettings& S = ctx->Settings;
  if (S.start_time == AV_NOPTS_VALUE) return;
  std::int64_t timestamp = S.start_time;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  ctx->LastRead = avutil::av_gettime_relative();
  // An exact start lands at or before its picture, and the decoding threads go on from there to it.
  std::int64_t seek_max = INT64_MAX;
  if (S.ExactStart) {
    seek_max = timestamp;
    exact_seek_begin_at_open(is, timestamp);
  }
  const int r = avformat::avformat_seek_file(ic, -1, INT64_MIN, timestamp, seek_max, 0);
  ctx->LastRead = INT64_MAX;
  if (r < 0)
    GetLogger()->Log(Sender(ctx), llWarning, "%s: could not seek to position %0.3f", is->demux.filename.c_str(),
                     double(timestamp) / 1000000);
}

// The stream of each media type to open (index type + 1; -1: none): the one the host's specifier
// names, else the library's best, subtitles only with video.
struct TChosenStreams {
  int index[AVMEDIA_TYPE_NB + 1];
  int& of(AVMediaType type) { return index[type + 1]; }
};

TChosenStreams choose_streams(TEngineContext* ctx, AVFormatContext* ic) {
  const TEngineSettings& S = ctx->Settings;
  TChosenStreams chosen;
  for (int& i : chosen.index) i = -1;
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVStream* st = ic->streams[i];
    const int type = st->codecpar->codec_type;
    st->discard = AVDISCARD_ALL;
    if (type >= 0 && type < AVMEDIA_TYPE_NB) {
      const std::string& spec = S.WantedStreamSpec[type + 1];
      if (!spec.empty() && chosen.index[type + 1] == -1 &&
          avformat::avformat_match_stream_specifier(ic, st, spec.c_str()) > 0)
        chosen.index[type + 1] = int(i);
    }
  }
  for (int type = 0; type < AVMEDIA_TYPE_NB; type++) {
    const std::string& spec = S.WantedStreamSpec[type + 1];
    if (!spec.empty() && chosen.index[type + 1] == -1) {
      GetLogger()->Log(Sender(ctx), llError, "Stream specifier %s does not match any %s stream", spec.c_str(),
                       avutil::av_get_media_type_string(AVMediaType(type)));
      chosen.index[type + 1] = INT_MAX;
    }
  }
  int& video_index = chosen.of(AVMEDIA_TYPE_VIDEO);
  int& audio_index = chosen.of(AVMEDIA_TYPE_AUDIO);
  int& subtitle_index = chosen.of(AVMEDIA_TYPE_SUBTITLE);
  if (!S.DisableVideo)
    video_index = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, video_index, -1, nullptr, 0);
  if (!S.DisableAudio)
    audio_index = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, audio_index, video_index, nullptr, 0);
  if (!S.DisableVideo && !S.DisableSubtitle)
    subtitle_index = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, subtitle_index,
                                                   audio_index >= 0 ? audio_index : video_index, nullptr, 0);
  return chosen;
}

// Opens the chosen streams and settles the show mode; false when neither sound nor picture opened
// (reported).
bool open_chosen_streams(TEngineContext* ctx, TVideoState* is, AVFormatContext* ic, TChosenStreams chosen) {
  const int video_index = chosen.of(AVMEDIA_TYPE_VIDEO);
  const int audio_index = chosen.of(AVMEDIA_TYPE_AUDIO);
  const int subtitle_index = chosen.of(AVMEDIA_TYPE_SUBTITLE);
  is->show_mode = ctx->Settings.ShowMode;
  if (video_index >= 0) {
    AVStream* st = ic->streams[video_index];
    if (st->codecpar->width)
      compute_default_window_size(ctx, st->codecpar->width, st->codecpar->height, guess_sample_aspect_ratio(st));
  }
  if (audio_index >= 0) open_stream_component(ctx, is, audio_index);
  int video_ret = -1;
  if (video_index >= 0) video_ret = open_stream_component(ctx, is, video_index);
  if (is->show_mode == SHOW_MODE_AUTO) is->show_mode = video_ret >= 0 ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
  // A subtitle file named for the open is the one shown; the file's own streams stay a switch away.
  const TEngineSettings& S = ctx->Settings;
  const bool subtitle_file = !S.DisableVideo && !S.DisableSubtitle && !S.SubtitleFile.empty() &&
                             text_subs_load_file(ctx, is, S.SubtitleFile, int(ic->nb_streams));
  if (subtitle_index >= 0 && !subtitle_file) open_stream_component(ctx, is, subtitle_index);
  if (is->video_stream < 0 && is->audio_stream < 0) {
    const std::string msg = "Failed to open file \"" + is->demux.filename + "\" or configure filtergraph";
    ctx->Host->StoreLastError(msg);
    GetLogger()->Log(Sender(ctx), llFatal, msg);
    return false;
  }
  return true;
}

// The input is open: unless a stop canceled the open meanwhile, the state is marked open and, when
// the opener does not wait for it, published and announced. False after a cancel (reported).
bool finish_open(TEngineContext* ctx, TVideoState* is) {
  ctx->PictEvent.SetEvent();
  // A stop either finds the input open (and aborts the state) or has canceled the open: decided under
  // the lock it takes.
  bool canceled;
  {
    TCriticalSectionGuard guard(ctx->StateLock);
    canceled = ctx->OpenCanceled;
    if (!canceled) is->demux.FileOpened = 1;
  }
  if (canceled) {
    ctx->Host->ReportError(error_text(is->demux.filename, AVERROR_EXIT));
    return false;
  }
  if (!is->demux.wait_for_stream_opened) {
    {
      TCriticalSectionGuard guard(ctx->StateLock);
      ctx->VideoState = ctx->VideoStateCB;
    }
    ctx->Host->AfterOpen();
  }
  return true;
}

}  // namespace

int open_input(TEngineContext* ctx, TVideoState* is) {
  is->last_video_stream = is->video_stream = -1;
  is->last_audio_stream = is->audio_stream = -1;
  is->last_subtitle_stream = is->subtitle_stream = -1;
  is->demux.eof = 0;
  AVFormatContext* ic = nullptr;
  const int ret = open_format_context(ctx, is, &ic);
  if (ret < 0) return open_failed(ctx, is, ret);
  stamp_open_step(ctx->InputOpenedTime);
  is->demux.ic = ic;
  ctx->FormatContext = ic;
  if (ctx->Settings.genpts) ic->flags |= AVFMT_FLAG_GENPTS;
  avformat::av_format_inject_global_side_data(ic);
  ctx->Host->BeforeFindStreamInfo(ic);
  if (!find_stream_info(ctx, is, ic)) return open_failed(ctx, is, -1);
  stamp_open_step(ctx->StreamInfoTime);
  take_input_properties(ctx, is, ic);
  seek_to_start_time(ctx, is, ic);
  is->demux.realtime = is_live_source(ic);
  if (!open_chosen_streams(ctx, is, ic, choose_streams(ctx, ic))) return open_failed(ctx, is, -1);
  stamp_open_step(ctx->ComponentsOpenedTime);
  if (ctx->infinite_buffer < 0 && is->demux.realtime) ctx->infinite_buffer = 1;
  if (!finish_open(ctx, is)) return open_failed(ctx, is, -1);
  return 0;
}

}  // namespace vantor

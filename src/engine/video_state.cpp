// The life of a TVideoState: creating it and starting its demultiplexing thread, opening the input
// and choosing its streams, switching streams, and closing it.
#include "engine/video_state.h"

#include <climits>
#include <cstring>

#include "engine/audio_visual.h"
#include "engine/demuxer.h"
#include "engine/stream_component.h"
#include "engine/video_display.h"
#include "loader/av_api.h"
#include "platform/main_thread.h"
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

// Polls `done` every 10 ms; on the main thread it keeps running the calls other threads queue for it,
// since the open may be waiting for an event handler marshalled there.
template <class Pred>
void poll_until(Pred done) {
  while (!done()) {
    if (IsMainThread()) {
      CheckSynchronize(0);
      PumpMessages();
    }
    avutil::av_usleep(10000);
  }
}

}  // namespace

TVideoState::~TVideoState() {
  // Whatever close_video_state left (it is idempotent) and the codec contexts of the streams.
  // The codec contexts of the streams go with their owning pointers.
}

void push_player_event(TEngineContext* ctx, SDL_Event& event) {
  ctx->SDL.SDL_PushEvent(&event);
  ctx->EventPushed.SetEvent();
}

void push_quit_event(TEngineContext* ctx, TVideoState* is) {
  SDL_Event event{};
  event.type = kQuitEvent;
  event.user.data1 = is;
  push_player_event(ctx, event);
}

void push_refresh_event(TEngineContext* ctx, TVideoState* is) {
  SDL_Event event{};
  event.type = kRefreshEvent;
  event.user.data1 = is;
  push_player_event(ctx, event);
}

AVCodecContext* stream_codec(TVideoState* is, int index) {
  if (!is->ic || index < 0 || unsigned(index) >= is->ic->nb_streams) return nullptr;
  // Demuxers such as MPEG-TS add streams while reading.
  if (is->stream_codecs.size() < is->ic->nb_streams) is->stream_codecs.resize(is->ic->nb_streams);
  TCodecContextPtr& avctx = is->stream_codecs[index];
  if (!avctx) avctx.reset(codec_context_for_stream(is->ic->streams[index], nullptr));
  return avctx.get();
}

bool open_video_state(TEngineContext* ctx, const std::string& filename, const AVInputFormat* iformat, bool paused,
                      bool wait) {
  {
    // Every open is preceded by a stop, so a state still referred to here is already closed.
    TCriticalSectionGuard guard(ctx->StateLock);
    ctx->VideoState.reset();
    ctx->VideoStateCB.reset();
  }
  std::shared_ptr<TVideoState> state(new (std::nothrow) TVideoState);
  if (!state) {
    ctx->Host->ReportError("av_mallocz() failed.");
    return false;
  }
  TVideoState* is = state.get();
  is->ctx = ctx;
  if (paused) {
    is->paused = 1;
    is->open_paused = 1;
    is->step = 0;
  }
  is->filename = filename;
  is->iformat = iformat;
  is->xleft = 0;
  is->ytop = 0;

  auto fail = [&] {
    close_video_state(ctx, is);
    return false;
  };
  const TPlayerSDL* sdl = &ctx->SDL;
  if (pq_init(sdl, &is->videoq, &ctx->flush_pkt) < 0 || pq_init(sdl, &is->audioq, &ctx->flush_pkt) < 0 ||
      pq_init(sdl, &is->subtitleq, &ctx->flush_pkt) < 0)
    return fail();
  if (fq_init(sdl, &is->pictq, &is->videoq, kVideoPictureQueueSize, 1) < 0 ||
      fq_init(sdl, &is->subpq, &is->subtitleq, kSubpictureQueueSize, 0) < 0 ||
      fq_init(sdl, &is->sampq, &is->audioq, kSampleQueueSize, 1) < 0)
    return fail();
  if (!is->continue_read_thread.Create(sdl)) return fail();
  is->text_subs = make_text_subtitles();

  clock_init(&is->vidclk, &is->videoq.serial);
  clock_init(&is->audclk, &is->audioq.serial);
  clock_init(&is->extclk, &is->extclk.serial);
  // Opened paused, the clocks stand still as after a pause: until the host resumes, the time is that
  // of the picture shown, which is what relative seeks and the position start from.
  if (paused) is->vidclk.paused = is->audclk.paused = is->extclk.paused = 1;
  is->audio_clock_serial = -1;
  is->av_sync_type = ctx->Settings.SyncType;
  is->extclk.speed = ctx->Settings.PlaybackSpeed;
  is->wait_for_stream_opened = wait ? 1 : 0;
  is->open_in_caller_thread = ctx->Settings.OpenInCallerThread ? 1 : 0;

  // The demultiplexing thread and the opener refer to the state through this reference until the
  // component publishes it.
  {
    TCriticalSectionGuard guard(ctx->StateLock);
    ctx->VideoStateCB = state;
  }
  auto forget = [&] {
    TCriticalSectionGuard guard(ctx->StateLock);
    if (ctx->VideoStateCB.get() == is) ctx->VideoStateCB.reset();
    if (ctx->VideoState.get() == is) ctx->VideoState.reset();
  };

  if (is->open_in_caller_thread) {
    if (open_input(ctx, is) < 0) {
      // open_input has cleaned up and started the fail thread (which frees the state without wait).
      if (wait) {
        close_video_state(ctx, is);
        forget();
      }
      return false;
    }
  }

  is->read_tid = sdl->SDL_CreateThread(demux_thread, is);
  if (!is->read_tid) {
    ctx->Host->ReportError("SDL_CreateThread() failed.");
    if (is->open_in_caller_thread) {
      // The input is open on this thread; close it as the demultiplexing thread would have.
      is->abort_request = 1;
    }
    close_video_state(ctx, is);
    forget();
    return false;
  }
  if (!wait) return true;

  poll_until([&] { return is->FileOpened != 0; });
  if (is->FileOpened > 0) {
    TCriticalSectionGuard guard(ctx->StateLock);
    ctx->VideoState = state;
    return true;
  }
  poll_until([&] { return is->FileOpened != -1; });
  close_video_state(ctx, is);
  forget();
  return false;
}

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
  if (last != 0) is->ReadTimedOut = 1;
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

AVRational guess_sample_aspect_ratio(TVideoState* is, AVStream* st) {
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


// The cleanup of a failed open on the opener's own thread: what the demultiplexing thread does on its
// way out after a failure.
void fail_open_in_caller_thread(TEngineContext* ctx, TVideoState* is, int ret);

}  // namespace

int open_input(TEngineContext* ctx, TVideoState* is) {
  const TEngineSettings& S = ctx->Settings;
  int st_index[AVMEDIA_TYPE_NB + 1];
  for (int& i : st_index) i = -1;
  is->last_video_stream = is->video_stream = -1;
  is->last_audio_stream = is->audio_stream = -1;
  is->last_subtitle_stream = is->subtitle_stream = -1;
  is->eof = 0;
  int ret = 0;
  bool scan_all_pmts_set = false;
  AVDictionary* format_opts = nullptr;
  AVFormatContext* ic = avformat::avformat_alloc_context();
  auto failure = [&](int code) {
    if (is->open_in_caller_thread) fail_open_in_caller_thread(ctx, is, code);
    return code;
  };
  if (!ic) {
    GetLogger()->Log(Sender(ctx), llFatal, "Could not allocate context.");
    return failure(AVERROR(ENOMEM));
  }
  ic->interrupt_callback.callback = io_interrupt_check;
  ic->interrupt_callback.opaque = is;
  format_opts = ctx->Options->format_opts();
  if (!avutil::av_dict_get(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    avutil::av_dict_set(&format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scan_all_pmts_set = true;
  }
  ctx->LastRead = avutil::av_gettime_relative();
  ret = open_input_file(&ic, media_file_name(is->filename), is->iformat, &format_opts);
  ctx->LastRead = INT64_MAX;
  if (ret < 0) {
    ctx->Options->Setformat_opts(format_opts);
    ctx->Host->ReportError(error_text(is->filename, ret));
    return failure(-1);
  }
  if (scan_all_pmts_set) avutil::av_dict_set(&format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  ctx->Options->Setformat_opts(format_opts);
  const AVDictionaryEntry* t = nullptr;
  while ((t = avutil::av_dict_get(format_opts, "", t, AV_DICT_IGNORE_SUFFIX)))
    GetLogger()->Log(Sender(ctx), llError, "Option %s not found, ignored.", t->key);

  is->ic = ic;
  ctx->FormatContext = ic;
  if (S.genpts) ic->flags |= AVFMT_FLAG_GENPTS;
  avformat::av_format_inject_global_side_data(ic);

  ctx->Host->BeforeFindStreamInfo(ic);

  {
    AVDictionary** opts = stream_info_options(ic, ctx->Options->codec_opts());
    const unsigned orig_nb_streams = ic->nb_streams;
    ctx->LastRead = avutil::av_gettime_relative();
    const int err = avformat::avformat_find_stream_info(ic, opts);
    ctx->LastRead = INT64_MAX;
    free_stream_info_options(opts, orig_nb_streams);
    if (err < 0) {
      ctx->Host->ReportError(is->filename + ": could not find codec parameters");
      return failure(-1);
    }
  }
  if (ic->pb) {
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
  }
  if (ctx->seek_by_bytes < 0)
    ctx->seek_by_bytes = (ic->iformat->flags & AVFMT_TS_DISCONT) && std::strcmp("ogg", ic->iformat->name) ? 1 : 0;
  is->max_frame_duration = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
  is->IsImage2 = is_still_picture_input(ic) ? 1 : 0;
  is->IsDevice = is_format(ic, "vfwcap") || is_format(ic, "vfwcapture") || is_format(ic, "dshow") ||
                         is_format(ic, "video4linux2,v4l2") || is_format(ic, "x11grab")
                     ? 1
                     : 0;
  is->StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  is->FileDuration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

  if (S.start_time != AV_NOPTS_VALUE) {
    std::int64_t timestamp = S.start_time;
    if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
    ctx->LastRead = avutil::av_gettime_relative();
    const int r = avformat::avformat_seek_file(ic, -1, INT64_MIN, timestamp, INT64_MAX, 0);
    ctx->LastRead = INT64_MAX;
    if (r < 0)
      GetLogger()->Log(Sender(ctx), llWarning, "%s: could not seek to position %0.3f", is->filename.c_str(),
                       double(timestamp) / 1000000);
  }
  is->realtime = is_live_source(ic);

  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVStream* st = ic->streams[i];
    const int type = st->codecpar->codec_type;
    st->discard = AVDISCARD_ALL;
    if (type >= 0 && type < AVMEDIA_TYPE_NB) {
      const std::string& spec = S.WantedStreamSpec[type + 1];
      if (!spec.empty() && st_index[type + 1] == -1 &&
          avformat::avformat_match_stream_specifier(ic, st, spec.c_str()) > 0)
        st_index[type + 1] = int(i);
    }
  }
  for (int type = 0; type < AVMEDIA_TYPE_NB; type++) {
    const std::string& spec = S.WantedStreamSpec[type + 1];
    if (!spec.empty() && st_index[type + 1] == -1) {
      GetLogger()->Log(Sender(ctx), llError, "Stream specifier %s does not match any %s stream", spec.c_str(),
                       avutil::av_get_media_type_string(AVMediaType(type)));
      st_index[type + 1] = INT_MAX;
    }
  }
  int& video_index = st_index[AVMEDIA_TYPE_VIDEO + 1];
  int& audio_index = st_index[AVMEDIA_TYPE_AUDIO + 1];
  int& subtitle_index = st_index[AVMEDIA_TYPE_SUBTITLE + 1];
  if (!S.DisableVideo)
    video_index = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, video_index, -1, nullptr, 0);
  if (!S.DisableAudio)
    audio_index = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, audio_index, video_index, nullptr, 0);
  if (!S.DisableVideo && !S.DisableSubtitle)
    subtitle_index = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, subtitle_index,
                                                   audio_index >= 0 ? audio_index : video_index, nullptr, 0);

  is->show_mode = S.ShowMode;
  if (video_index >= 0) {
    AVStream* st = ic->streams[video_index];
    if (st->codecpar->width) compute_default_window_size(ctx, st->codecpar->width, st->codecpar->height,
                                                         guess_sample_aspect_ratio(is, st));
  }

  if (audio_index >= 0) open_stream_component(ctx, is, audio_index);
  int video_ret = -1;
  if (video_index >= 0) video_ret = open_stream_component(ctx, is, video_index);
  if (is->show_mode == SHOW_MODE_AUTO) is->show_mode = video_ret >= 0 ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
  // A subtitle file named for the open is the one shown; the file's own streams stay a switch away.
  const bool subtitle_file = !S.DisableVideo && !S.DisableSubtitle && !S.SubtitleFile.empty() &&
                             text_subs_load_file(ctx, is, S.SubtitleFile, int(ic->nb_streams));
  if (subtitle_index >= 0 && !subtitle_file) open_stream_component(ctx, is, subtitle_index);

  if (is->video_stream < 0 && is->audio_stream < 0) {
    const std::string msg = "Failed to open file \"" + is->filename + "\" or configure filtergraph";
    ctx->Host->StoreLastError(msg);
    GetLogger()->Log(Sender(ctx), llFatal, msg);
    return failure(-1);
  }
  if (ctx->infinite_buffer < 0 && is->realtime) ctx->infinite_buffer = 1;

  ctx->PictEvent.SetEvent();
  // A stop either finds the input open (and aborts the state) or has canceled the open: decided under
  // the lock it takes.
  bool canceled;
  {
    TCriticalSectionGuard guard(ctx->StateLock);
    canceled = ctx->OpenCanceled;
    if (!canceled) is->FileOpened = 1;
  }
  if (canceled) {
    ctx->Host->ReportError(error_text(is->filename, AVERROR_EXIT));
    return failure(-1);
  }
  if (!is->wait_for_stream_opened) {
    {
      TCriticalSectionGuard guard(ctx->StateLock);
      ctx->VideoState = ctx->VideoStateCB;
    }
    ctx->Host->AfterOpen();
  }
  return 0;
}

namespace {
void fail_open_in_caller_thread(TEngineContext* ctx, TVideoState* is, int ret) { release_input(ctx, is, ret); }
}  // namespace

void close_video_state(TEngineContext* ctx, TVideoState* is) {
  is->abort_request = 1;
  // The demultiplexing thread may be pausing for room in the queues: it sees the request now.
  is->continue_read_thread.Signal();
  wait_for_engine_thread(&ctx->SDL, is->read_tid, is->read_done);
  is->read_tid = nullptr;
  if (is->ic) {
    // Only an input opened on the caller's thread whose demultiplexing thread never started gets here.
    release_input(ctx, is, 0);
  }
  pq_destroy(&is->videoq);
  pq_destroy(&is->audioq);
  pq_destroy(&is->subtitleq);
  {
    // Frame capture may be reading the overlay on screen.
    TCriticalSectionGuard guard(is->OverlayLock);
    fq_destroy(&is->pictq);
  }
  fq_destroy(&is->sampq);
  fq_destroy(&is->subpq);
  // continue_read_thread goes with the state itself: a host's seek or flush that took a reference
  // before the close may still signal it.
  is->img_convert_ctx.reset();
  is->sub_convert_ctx.reset();
  is->display_convert_ctx.reset();
  free_audio_visual(is);
  {
    // An audio stream whose device could not be opened leaves the graph built for it: no audio
    // thread ever ran to free it.
    TCriticalSectionGuard guard(is->AudioFilterLock);
    avfilter::avfilter_graph_free(&is->agraph);
  }
}

bool cycle_stream(TEngineContext* ctx, TVideoState* is, int type, int stream_index) {
  // The playback may be ending: its demultiplexing thread closes the components and the input under
  // the same lock (two threads opening and closing SDL's audio device at once leave its thread behind).
  TCriticalSectionGuard streams(ctx->StreamLock);
  if (is->abort_request || !is->ic) return false;
  const int current = type == AVMEDIA_TYPE_VIDEO   ? is->video_stream.load()
                      : type == AVMEDIA_TYPE_AUDIO ? is->audio_stream.load()
                                                   : is->subtitle_stream.load();
  const int lowest = type == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
  // The subtitle file is the choice after the file's streams; while it is shown no stream is open.
  const int file_choice = type == AVMEDIA_TYPE_SUBTITLE ? text_subs_file_index(is) : -1;
  if (file_choice >= 0 && stream_index == file_choice) {
    if (current >= 0) close_stream_component(ctx, is, current);
    text_subs_select_file(is, true);
    is->force_refresh = 1;  // a paused picture shows the new choice too
    return true;
  }
  if (file_choice >= 0 && text_subs_file_selected(is)) {
    text_subs_select_file(is, false);
    is->force_refresh = 1;
  }
  if (current < lowest) {
    ctx->Host->ReportError("the current stream is invalid.");
    return false;
  }
  if (!is->ic || stream_index < lowest || stream_index >= int(is->ic->nb_streams)) {
    ctx->Host->ReportError("the stream index is invalid.");
    return false;
  }
  if (stream_index == current) return true;
  if (stream_index >= 0) {
    const AVCodecParameters* par = is->ic->streams[stream_index]->codecpar;
    if (par->codec_type != type) {
      ctx->Host->ReportError("the stream type is not matched.");
      return false;
    }
    if (type == AVMEDIA_TYPE_AUDIO) {
      if (par->sample_rate == 0 || par->ch_layout.nb_channels == 0) {
        ctx->Host->ReportError("the audio stream is invalid.");
        return false;
      }
    } else if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_SUBTITLE) {
      ctx->Host->ReportError("the stream type is invalid.");
      return false;
    }
  }
  close_stream_component(ctx, is, current);
  open_stream_component(ctx, is, stream_index);
  // Text subtitles are drawn into the picture: a paused one is drawn again without the old choice's.
  if (type == AVMEDIA_TYPE_SUBTITLE) is->force_refresh = 1;
  return true;
}

}  // namespace vantor

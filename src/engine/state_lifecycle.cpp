// The life of a TVideoState: creating it and starting its demultiplexing thread (which opens the
// input, unless the opener does), and closing it.
#include "engine/state_lifecycle.h"

#include "engine/audio_visual.h"
#include "engine/demuxer.h"
#include "engine/input_open.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "platform/main_thread.h"

namespace vantor {

namespace {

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
    is->open_pause_report = true;
    is->step = 0;
  }
  is->demux.filename = filename;
  is->demux.iformat = iformat;
  is->display.xleft = 0;
  is->display.ytop = 0;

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
  if (!is->demux.continue_read_thread.Create(sdl)) return fail();
  is->text_subs = make_text_subtitles();
  host_output_open(ctx, is);

  clock_init(&is->clocks.vidclk, &is->videoq.serial);
  clock_init(&is->clocks.audclk, &is->audioq.serial);
  clock_init(&is->clocks.extclk, &is->clocks.extclk.serial);
  // Opened paused, the clocks stand still as after a pause: until the host resumes, the time is that
  // of the picture shown, which is what relative seeks and the position start from.
  if (paused) is->clocks.vidclk.paused = is->clocks.audclk.paused = is->clocks.extclk.paused = 1;
  is->aout.audio_clock_serial = -1;
  is->av_sync_type = ctx->Settings.SyncType;
  is->clocks.extclk.speed = ctx->Settings.PlaybackSpeed;
  is->demux.wait_for_stream_opened = wait ? 1 : 0;
  is->demux.open_in_caller_thread = ctx->Settings.OpenInCallerThread ? 1 : 0;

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

  if (is->demux.open_in_caller_thread) {
    if (open_input(ctx, is) < 0) {
      // open_input has cleaned up and started the fail thread (which frees the state without wait).
      if (wait) {
        close_video_state(ctx, is);
        forget();
      }
      return false;
    }
  }

  is->demux.read_tid = sdl->SDL_CreateThread(demux_thread, is);
  if (!is->demux.read_tid) {
    ctx->Host->ReportError("SDL_CreateThread() failed.");
    if (is->demux.open_in_caller_thread) {
      // The input is open on this thread; close it as the demultiplexing thread would have.
      is->abort_request = 1;
    }
    close_video_state(ctx, is);
    forget();
    return false;
  }
  if (!wait) return true;

  poll_until([&] { return is->demux.FileOpened != 0; });
  if (is->demux.FileOpened > 0) {
    TCriticalSectionGuard guard(ctx->StateLock);
    ctx->VideoState = state;
    return true;
  }
  poll_until([&] { return is->demux.FileOpened != -1; });
  close_video_state(ctx, is);
  forget();
  return false;
}

void close_video_state(TEngineContext* ctx, TVideoState* is) {
  is->abort_request = 1;
  // The demultiplexing thread may be pausing for room in the queues: it sees the request now.
  is->demux.continue_read_thread.Signal();
  wait_for_engine_thread(&ctx->SDL, is->demux.read_tid, is->demux.read_done);
  is->demux.read_tid = nullptr;
  if (is->demux.ic) {
    // Only an input opened on the caller's thread whose demultiplexing thread never started gets here.
    release_input(ctx, is, 0);
  }
  pq_destroy(&is->videoq);
  pq_destroy(&is->audioq);
  pq_destroy(&is->subtitleq);
  {
    // Frame capture may be reading the overlay on screen.
    TCriticalSectionGuard guard(is->display.OverlayLock);
    fq_destroy(&is->pictq);
  }
  fq_destroy(&is->sampq);
  fq_destroy(&is->subpq);
  // continue_read_thread goes with the state itself: a host's seek or flush that took a reference
  // before the close may still signal it.
  is->display.img_convert_ctx.reset();
  is->display.sub_convert_ctx.reset();
  is->display.display_convert_ctx.reset();
  free_audio_visual(is);
  {
    // An audio stream whose device could not be opened leaves the graph built for it: no audio
    // thread ever ran to free it.
    TCriticalSectionGuard guard(is->filters.AudioFilterLock);
    avfilter::avfilter_graph_free(&is->filters.agraph);
  }
}

}  // namespace vantor

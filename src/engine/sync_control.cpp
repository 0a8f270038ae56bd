// The decisions taken on the clocks of one playback: which clock leads, how long the picture on
// screen stays, and the two requests that touch every clock: a seek and a pause.
#include <cmath>

#include "engine/sync_control.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "platform/main_thread.h"

namespace vantor {

int resolve_master_sync_type(TVideoState* is) {
  if (is->av_sync_type_ok) return is->master_sync_type;
  int master;
  switch (is->av_sync_type) {
    case AV_SYNC_VIDEO_MASTER:
      master = is->video_st ? AV_SYNC_VIDEO_MASTER : is->audio_st ? AV_SYNC_AUDIO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
      break;
    case AV_SYNC_AUDIO_MASTER:
      master = is->audio_st ? AV_SYNC_AUDIO_MASTER : is->video_st ? AV_SYNC_VIDEO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
      break;
    default:
      master = AV_SYNC_EXTERNAL_CLOCK;
      break;
  }
  is->master_sync_type = master;
  is->av_sync_type_ok = 1;
  return master;
}

double master_clock_time(TVideoState* is) {
  switch (resolve_master_sync_type(is)) {
    case AV_SYNC_VIDEO_MASTER:
      return clock_time(&is->clocks.vidclk);
    case AV_SYNC_AUDIO_MASTER:
      return clock_time(&is->clocks.audclk);
    default:
      return clock_time(&is->clocks.extclk);
  }
}

void adjust_external_clock_speed(TVideoState* is) {
  const double speed = is->clocks.extclk.speed;
  if ((is->video_stream >= 0 && is->videoq.nb_packets <= kExternalClockMinFrames) ||
      (is->audio_stream >= 0 && is->audioq.nb_packets <= kExternalClockMinFrames)) {
    clock_set_speed(&is->clocks.extclk, std::fmax(kExternalClockSpeedMin, speed - kExternalClockSpeedStep));
  } else if ((is->video_stream < 0 || is->videoq.nb_packets > kExternalClockMaxFrames) &&
             (is->audio_stream < 0 || is->audioq.nb_packets > kExternalClockMaxFrames)) {
    clock_set_speed(&is->clocks.extclk, std::fmin(kExternalClockSpeedMax, speed + kExternalClockSpeedStep));
  } else if (speed != 1.0) {
    clock_set_speed(&is->clocks.extclk, speed + kExternalClockSpeedStep * (1.0 - speed) / std::fabs(1.0 - speed));
  }
}

double target_frame_delay(double delay, TVideoState* is) {
  const int master = resolve_master_sync_type(is);
  if (master == AV_SYNC_VIDEO_MASTER) {
    // The pictures pace themselves: the playback speed shortens their stay, as it speeds up the
    // external clock and (through the tempo changer) the sound. A video without sound runs here.
    const double speed = is->clocks.extclk.speed;
    return speed > 0 && speed != 1.0 ? delay / speed : delay;
  }
  const double diff = clock_time(&is->clocks.vidclk) - master_clock_time(is);
  const double sync_threshold = std::fmax(kAVSyncThresholdMin, std::fmin(kAVSyncThresholdMax, delay));
  if (std::isnan(diff) || std::fabs(diff) >= is->max_frame_duration) return delay;
  if (diff <= -sync_threshold) return std::fmax(0, delay + diff);
  if (diff >= sync_threshold && delay > kAVSyncFrameDupThreshold) return delay + diff;
  if (diff >= sync_threshold) {
    const double speed = is->clocks.extclk.speed;
    if (master == AV_SYNC_EXTERNAL_CLOCK && speed != 1.0) return delay / speed;
    return 2 * delay;
  }
  return delay;
}

double frame_duration(TVideoState* is, const TQueuedFrame* vp, const TQueuedFrame* nextvp) {
  if (vp->serial != nextvp->serial) return 0.0;
  const double duration = nextvp->pts - vp->pts;
  if (std::isnan(duration) || duration <= 0 || duration > is->max_frame_duration) return vp->duration;
  return duration;
}

void update_video_clock(TVideoState* is, double pts, std::int64_t /*pos*/, int serial) {
  clock_set(&is->clocks.vidclk, pts, serial);
  clock_sync_to(&is->clocks.extclk, &is->clocks.vidclk);
}

namespace {

// Waits for `event` in rounds of 100 ms; on the main thread each round also runs the calls other
// threads queued for it, so an event handler marshalled there cannot dead-lock the wait.
void wait_in_rounds(TEvent& event) {
  while (event.WaitFor(100) != wrSignaled) {
    if (IsMainThread()) {
      CheckSynchronize(0);
      PumpMessages();
    }
  }
}

}  // namespace

void request_seek(TEngineContext* ctx, TVideoState* is, std::int64_t pos, std::int64_t rel, int seek_flags, bool wait,
                  const TExactRequest* exact) {
  {
    // Asking and finding a seek pending are one step: of two hosts' seeks at once, one is carried out.
    TCriticalSectionGuard guard(is->demux.SeekLock);
    if (is->demux.seek.pending) return;
    ctx->Seeking = true;
    is->seek_paused = is->paused.load();
    is->step = 0;
    exact_seek_store_request(is, exact);  // atomics only: nothing is taken under the seek lock
    ctx->SeekEvent.ResetEvent();
    is->demux.seek = TSeekRequest{true, pos, rel, seek_flags & 0x0F};
  }
  is->demux.continue_read_thread.Signal();
  if (!wait) return;
  wait_in_rounds(ctx->SeekEvent);
  if (is->video_stream >= 0) wait_in_rounds(ctx->PictEvent);
  if (exact) exact_seek_wait_shown(is);
}

void toggle_pause_state(TEngineContext* ctx, TVideoState* is) {
  if (ctx->SeekEvent.WaitFor(250) != wrSignaled) ctx->SeekEvent.SetEvent();
  if (is->abort_request) return;  // a stop on another thread closed it meanwhile
  if (is->paused) {
    is->display.frame_timer += clock_now() - is->clocks.vidclk.last_updated;
    if (ctx->Settings.CheckReadPause && is->demux.read_pause_return != AVERROR(ENOSYS)) is->clocks.vidclk.paused = 0;
    clock_set(&is->clocks.vidclk, clock_time(&is->clocks.vidclk), is->clocks.vidclk.serial);
    is->paused = 0;
  } else {
    if (is->video_stream >= 0 && ctx->PictEvent.WaitFor(250) != wrSignaled) ctx->PictEvent.SetEvent();
    if (is->abort_request) return;
    is->paused = 1;
  }
  clock_set(&is->clocks.extclk, clock_time(&is->clocks.extclk), is->clocks.extclk.serial);
  const int paused = is->paused;
  is->clocks.audclk.paused = paused;
  is->clocks.vidclk.paused = paused;
  is->clocks.extclk.paused = paused;
}

}  // namespace vantor

// The play thread: waits for SDL events and refreshes the display between them at the pace the
// refresh asks for, handles resize, expose and the player's requests, and tears the playback down
// when told to quit. Also the position update that every refresh ends with.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/sync_control.h"
#include "engine/video_display.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "player/custom_player.h"
#include "player/player_threads.h"
#include "support/logger.h"

namespace vantor {

namespace {

constexpr double kRefreshRate = 0.01;

// Reports a failure the audio thread left for this thread (it cannot wait for a log delivery).
void report_audio_error(TCustomPlayer* player, TVideoState* is) {
  if (!is->aout.audio_error_set) return;
  const std::string text = is->aout.audio_error;
  is->aout.audio_error_set = false;
  player->ReportError(text, false);
}

// SDL 1.2's modifier bits as the player's (either side of each).
unsigned key_modifiers(unsigned mod) {
  unsigned out = 0;
  if (mod & KMOD_SHIFT) out |= kmShift;
  if (mod & KMOD_CTRL) out |= kmCtrl;
  if (mod & KMOD_ALT) out |= kmAlt;
  return out;
}

}  // namespace

void TPlayThread::Execute() {
  TCustomPlayer* p = FOwner;
  p->FStopEvent->ResetEvent();
  p->ChangeState(psPlay);
  try {
    p->play_loop();
  } catch (const std::exception& e) {
    GetLogger()->Log(p, llFatal, std::string("PlayThread Exception: ") + e.what());
    TMutexGuard guard(p->FEngine->DataLock);
    p->exit_playback();
  }
  p->ChangeState(psStop);
  p->FStopEvent->SetEvent();
}

// Waits for the next SDL event, refreshing the display while none is pending. Returns false when the
// playback was torn down meanwhile (a forced stop).
bool TCustomPlayer::wait_for_event(const std::shared_ptr<TVideoState>& is, SDL_Event* event) {
  TEngineContext* ctx = FEngine.get();
  double remaining_time = 0.0;
  ctx->SDL.SDL_PumpEvents();
  while (ctx->SDL.SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_ALLEVENTS) <= 0) {
    if (remaining_time > 0.0)
      ctx->EventPushed.WaitForMicroseconds(std::chrono::microseconds(std::llround(remaining_time * 1000000.0)));
    remaining_time = kRefreshRate;
    const bool position_req = ctx->PositionUpdateReq.exchange(false);
    if (!is->paused || is->display.force_refresh || is->seek_paused || is->open_paused || position_req ||
        is->aout.audio_error_set) {
      TMutexGuard guard(ctx->DataLock);
      // A forced stop may have torn the playback down while this thread waited.
      if (CurrentState() != is) return false;
      report_audio_error(this, is.get());
      if (!is->paused || is->display.force_refresh || is->seek_paused || is->open_paused)
        refresh_video(ctx, is.get(), &remaining_time);
      else if (position_req)
        UpdatePosition();
    }
    ctx->SDL.SDL_PumpEvents();
  }
  return true;
}

void TCustomPlayer::play_loop() {
  TEngineContext* ctx = FEngine.get();
  std::shared_ptr<TVideoState> is = CurrentState();
  FLooping = true;
  SDL_Event event;
  for (;;) {
    if (!is || !wait_for_event(is, &event)) {
      TMutexGuard guard(ctx->DataLock);
      exit_playback();
      return;
    }
    TMutexGuard guard(ctx->DataLock);
    if (CurrentState() != is) {
      exit_playback();
      return;
    }
    switch (event.type) {
      case SDL_QUIT:
      case kQuitEvent:
        exit_playback();
        return;
      case SDL_VIDEORESIZE: {
        const int w = unsigned(event.resize.w) > 16383u ? 16383 : event.resize.w;
        SDL_Surface* screen;
        {
          TCriticalSectionGuard rect_guard(ctx->UpdateRectLock);
          screen = ctx->SDL.SDL_SetVideoMode(w, event.resize.h, ctx->HeadlessVideo ? 32 : 0,
                                             SDL_HWSURFACE | SDL_RESIZABLE | SDL_ASYNCBLIT | SDL_HWACCEL);
          ctx->screen = screen;
        }
        if (!screen) {
          GetLogger()->Log(this, llFatal, "Failed to set video mode");
          exit_playback();
          return;
        }
        ctx->ScreenWidth = screen->w;
        ctx->ScreenHeight = screen->h;
        is->display.width = screen->w;
        is->display.height = screen->h;
        is->no_background = 0;
        is->display.force_refresh = 1;
        break;
      }
      case SDL_KEYDOWN:
        // Handed to the event thread: this thread never waits for the host.
        if (OnKeyDown())
          FPlayEvent->Push({kPlayEventKey, std::int64_t(event.key.keysym.sym) |
                                               std::int64_t(key_modifiers(event.key.keysym.mod)) << 32});
        break;
      case SDL_VIDEOEXPOSE:
      case kRefreshEvent:
        is->display.force_refresh = 1;
        break;
      case kAllocEvent:
        if (event.user.data1 == is.get()) allocate_overlay(ctx, is.get());
        if (CurrentState() != is) return;  // the allocation failed and shut the playback down
        break;
      default:
        break;
    }
  }
}

void TCustomPlayer::UpdatePosition() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is || is->demux.IsImage2) return;
  TEngineContext* ctx = FEngine.get();
  const TEngineSettings& S = ctx->Settings;
  const bool has_video = is->video_stream >= 0;
  const bool has_audio = is->audio_stream >= 0;
  bool use_video;
  if (!has_video)
    use_video = false;
  else if (!has_audio)
    use_video = true;
  else if (is->pictq_total_size < 2)
    use_video = false;
  else if (!S.UseAudioPosition)
    use_video = true;
  else
    use_video = resolve_master_sync_type(is.get()) == AV_SYNC_EXTERNAL_CLOCK && is->clocks.extclk.speed != 1.0;

  // The clock's last value, also across a flush; `stale` when that value is from before the latest
  // seek or flush of its queue.
  bool stale = false;
  int serial = -1;
  auto read_clock = [&](const TClock* c) {
    serial = c->serial;
    stale = c->queue_serial && c->queue_serial->load() != serial;
    return clock_time_any_serial(c);
  };
  double t;
  std::int64_t bytepos;
  if (use_video) {
    t = read_clock(&is->clocks.vidclk);
    bytepos = fq_last_position(&is->pictq);
    if (bytepos < 0 && has_audio) bytepos = fq_last_position(&is->sampq);
  } else {
    if (!has_audio || is->aout.audio_frame_available != 1) return;
    t = read_clock(&is->clocks.audclk);
    // The audio clock counts the device's buffers as sound of its own serial; right after the open or
    // a flush they still hold silence or sound from before, and the clock reads up to two buffers
    // before the first sample of the serial. Until that sample is heard, the position is that sample.
    const int landing_serial = is->aout.audio_landing_serial;
    const double landing = is->aout.audio_landing;
    if (landing_serial == serial && is->aout.audio_landing_serial == landing_serial && t < landing)
      t = landing;
    bytepos = fq_last_position(&is->sampq);
    if (bytepos < 0 && has_video) bytepos = fq_last_position(&is->pictq);
  }
  // After a seek or a flush, and until a picture or sound of the new place is shown or heard, the
  // position stays where the playing was (the first reading after an open is still reported).
  if (stale && FLastPTS != kNoPTSValue) return;
  std::int64_t pos = std::isnan(t) ? 0 : std::llrint(t * 1000000.0) - is->demux.StartTime;
  if (!use_video) {
    const std::int64_t audio_duration = is->aout.AudioDuration;
    if (audio_duration > 0 && pos >= audio_duration && pos < is->demux.FileDuration) pos = is->demux.FileDuration;
  }
  // A host is never given a time outside the media (a stream may start before the file's start time,
  // or end after its duration); at the end the next position is always reported.
  if (pos < 0) pos = 0;
  if (is->demux.FileDuration > 0 && pos >= is->demux.FileDuration) {
    pos = is->demux.FileDuration;
    if (pos != FLastPTS) FLastPTS = 0;
  }
  FCurrentPTS = pos;
  if (bytepos < 0 && is->demux.ic && is->demux.ic->pb) bytepos = avformat::avio_seek(is->demux.ic->pb, 0, SEEK_CUR);
  FCurrentPos = bytepos;
  if (FLastPTS == kNoPTSValue || std::llabs(pos - FLastPTS) > S.PositionInterval) {
    FLastPTS = pos;
    if (OnPosition()) FPlayEvent->Push({1, pos});
  }
  const std::int64_t play_time = S.PlayTime;
  const std::int64_t start_time = S.start_time;
  if (play_time != kNoPTSValue &&
      ((start_time != kNoPTSValue && pos >= play_time + start_time) || (start_time == kNoPTSValue && pos >= play_time))) {
    auto seek_to_start = [&] {
      if (start_time == kNoPTSValue)
        Seek(std::int64_t(0), TSeekFlags{sfAny}, false);
      else
        Seek(start_time, TSeekFlags{}, false);
    };
    switch (S.RepeatType) {
      case rtStop:
        Stop(false);
        break;
      case rtLoop:
        seek_to_start();
        break;
      case rtPause:
        Pause();
        break;
      case rtRewind:
        Pause();
        seek_to_start();
        break;
      default:
        break;
    }
  }
}

}  // namespace vantor

// The play thread: waits for SDL events and refreshes the display between them at the pace the
// refresh asks for, handles resize, expose and the player's requests, and tears the playback down
// when told to quit. Also the position update that every refresh ends with.
#include <chrono>

#include "engine/engine_sdl.h"
#include "engine/playback.h"
#include "player/custom_player.h"
#include "player/key_modifiers.h"
#include "player/player_threads.h"
#include "support/logger.h"

namespace vantor {

namespace {

std::int64_t mouse_value(int button, int x, int y) {
  return std::int64_t(button) << 32 | std::int64_t(x & 0xFFFF) << 16 | std::int64_t(y & 0xFFFF);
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
    TMutexGuard guard(p->FPlayback->DataLock());
    p->exit_playback();
  }
  p->ChangeState(psStop);
  p->FStopEvent->SetEvent();
}

void TCustomPlayer::play_loop() {
  TPlayback* playback = FPlayback.get();
  TPlaybackState is = playback->CurrentState();
  FLooping = true;
  SDL_Event event;
  for (;;) {
    if (!is || !playback->WaitForEvent(is, &event)) {
      TMutexGuard guard(playback->DataLock());
      exit_playback();
      return;
    }
    TMutexGuard guard(playback->DataLock());
    if (playback->CurrentState() != is) {
      exit_playback();
      return;
    }
    switch (playback->HandleEvent(is, event)) {
      case TPlaybackEventResult::Quit:
      case TPlaybackEventResult::Failed:
        exit_playback();
        return;
      case TPlaybackEventResult::Ended:
        return;
      case TPlaybackEventResult::KeyDown:
        // Handed to the event thread: this thread never waits for the host.
        if (OnKeyDown())
          FPlayEvent->Push({kPlayEventKey, std::int64_t(event.key.keysym.sym) |
                                               std::int64_t(key_modifiers(event.key.keysym.mod)) << 32});
        break;
      case TPlaybackEventResult::MouseDown:
        if (OnMouseDown())
          FPlayEvent->Push({kPlayEventMouseDown, mouse_value(event.button.button, event.button.x, event.button.y)});
        break;
      case TPlaybackEventResult::MouseMove: {
        // SDL reports every pixel of a move; the host hears of one now and then, so that moves never
        // crowd keys and states out of the ring.
        if (!OnMouseMove()) break;
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        if (now - FLastMouseMove >= 100) {
          FLastMouseMove = now;
          FPlayEvent->Push({kPlayEventMouseMove, mouse_value(0, event.motion.x, event.motion.y)});
        }
        break;
      }
      case TPlaybackEventResult::Handled:
        break;
    }
  }
}

void TCustomPlayer::UpdatePosition() {
  TPositionReading reading;
  if (!FPlayback->ReadPosition(FLastPTS, reading)) return;
  const TEngineSettings& S = FPlayback->Settings();
  const std::int64_t pos = reading.Pos;
  // At the end the next position is always reported.
  if (reading.AtEnd && pos != FLastPTS) FLastPTS = 0;
  FCurrentPTS = pos;
  FCurrentPos = reading.BytePos;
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

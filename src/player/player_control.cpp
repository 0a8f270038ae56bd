// Opening, stopping and steering a playback, as far as the player itself decides them: the checks an
// open runs before it hands over to the playback engine, and what every operation does when nothing
// is open (setters store their value for the next open; everything else does nothing and reports
// nothing). Each operation that acts on an open media starts from VideoState(); the engine's routines
// (open_video_state, toggle_pause_state, request_seek, cycle_stream, fill_screen_rect and the quit and
// refresh events) join after that check. No video state exists until the engine creates one.
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "player/custom_player.h"
#include "support/logger.h"

namespace vantor {

// ---- open and stop ---------------------------------------------------------------------------------

bool TCustomPlayer::Open(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused) {
  return OpenMedia(AFileName, AScreenHandle, APaused, true);
}

bool TCustomPlayer::TryOpen(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused) {
  return OpenMedia(AFileName, AScreenHandle, APaused, false);
}

bool TCustomPlayer::OpenMedia(const TPathFileName&, THandle, bool, bool) {
  if (FTryOpen) {
    ReportError("Current trying open is not completed.");
    return false;
  }
  if (!MediaLibrariesLoaded()) {
    ReportError("FFmpeg libraries not loaded.");
    return false;
  }
  if (!SDLLibLoaded()) {
    ReportError("SDL not loaded.");
    return false;
  }
  // The implicit stop keeps the settings made for this open.
  FLoading = true;
  Stop(true);
  FLoading = false;
  // Starting SDL in the host window and the engine's open_video_state come next; without the
  // playback engine in this build the open cannot go on.
  ReportError("Playback engine not loaded.");
  return false;
}

void TCustomPlayer::Stop(bool) {
  if (VideoState()) return;  // with a state: un-pause, clear the step, post the quit event, wait
  // An open may be blocked in the input: a zero start time makes the interrupt check cancel it
  // (when ReadTimeout > 0); the abort request of an opening state is raised by the engine.
  FLastRead = 0;
}

// ---- pause, step, seek -----------------------------------------------------------------------------

void TCustomPlayer::Pause() {
  if (!VideoState()) return;
  // engine: when not paused, toggle_pause_state; step := 0; ChangeState(psPause)
}

void TCustomPlayer::Resume() {
  if (!VideoState()) return;
  // engine: when paused, toggle_pause_state; step := 0; ChangeState(psResume)
}

void TCustomPlayer::TogglePause() {
  if (!VideoState()) return;
  // engine: toggle_pause_state; step := 0; ChangeState(psPause or psResume)
}

void TCustomPlayer::StepToNextFrame() {
  if (!VideoState()) return;
  // engine: clear open/seek pause, un-pause, step := 1, ChangeState(psStep) for the first step
}

void TCustomPlayer::Seek(std::int64_t APTS, TSeekFlags, bool) {
  if (!VideoState() || APTS == kNoPTSValue) return;
  // engine: request_seek to APTS (bytes) or to APTS + start time, half a frame earlier at 0
}

void TCustomPlayer::Seek(double, TSeekFlags, bool) {
  if (!VideoState()) return;
  // engine: request_seek relative to the current clock or byte position
}

void TCustomPlayer::FlushQueue() {
  if (!VideoState()) return;
  // engine: flush_req := 1
}

void TCustomPlayer::ToggleAudioDisplay() {
  if (!VideoState()) return;
  // engine: ShowMode := (the state's show mode mod 4) + 1
}

// ---- read-only views -------------------------------------------------------------------------------

// With a state these read its paused flag, its audio + video packet queue sizes and its stream indexes.
bool TCustomPlayer::Paused() const { return VideoState() == nullptr; }
int TCustomPlayer::QueueSize() const { return -1; }
int TCustomPlayer::AudioStreamIndex() const { return -1; }
int TCustomPlayer::VideoStreamIndex() const { return -1; }
int TCustomPlayer::SubtitleStreamIndex() const { return -1; }

// Without a state a stream switch is ignored: the wanted-stream texts choose streams before an open.
void TCustomPlayer::SetAudioStreamIndex(int) {}
void TCustomPlayer::SetVideoStreamIndex(int) {}
void TCustomPlayer::SetSubtitleStreamIndex(int) {}

// ---- setters ---------------------------------------------------------------------------------------

// With a state: the engine's show mode follows, the display area is cleared and refreshed.
void TCustomPlayer::SetShowMode(TShowMode value) { FShowMode = value; }

void TCustomPlayer::SetAspectRatio(float value) {
  // A NaN always counts as a change.
  if (value == FAspectRatio) return;
  FAspectRatio = value;
  // with a state: push_refresh_event, so the play thread recomputes the display rectangle
}

// With a state: its av_sync_type follows (resolved again at next use) / its external clock's speed.
void TCustomPlayer::SetSyncType(Tav_sync_type value) { Fav_sync_type = value; }
void TCustomPlayer::SetPlaybackSpeed(double value) { FPlaybackSpeed = value; }

void TCustomPlayer::SetBackColor(std::uint32_t value) {
  FBackColorR = value & 0xFF;
  FBackColorG = (value >> 8) & 0xFF;
  FBackColorB = (value >> 16) & 0xFF;
  // with a state: no_background := 0, force_refresh := 1, so the borders are painted again
}

void TCustomPlayer::SetStartTime(std::int64_t value) {
  if (value == Fstart_time) return;
  Fstart_time = value;
  if (value != kNoPTSValue) Seek(value, TSeekFlags{}, false);
}

std::string TCustomPlayer::ForceFormat() const { return Ffile_iformat ? Ffile_iformat->name : std::string(); }

void TCustomPlayer::SetForceFormat(const std::string& value) {
  if (value.empty()) {
    Ffile_iformat = nullptr;
    return;
  }
  if (!MediaLibrariesLoaded()) {
    ReportError("FFmpeg libraries not loaded.");
    return;
  }
  const AVInputFormat* format = avformat::av_find_input_format(value.c_str());
  if (!format) throw Exception("Unknown input format: " + value);
  Ffile_iformat = format;
}

}  // namespace vantor

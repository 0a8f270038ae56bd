// Steering a playback: pause, step, seeks, stream selection, show mode and the settings that act on
// a playing media. The playback (engine/playback.h) takes a reference to the current state first, so
// a teardown on the play thread cannot free it underneath; without a state the setters only store
// their value.
#include "engine/playback.h"
#include "loader/av_api.h"
#include "player/custom_player.h"
#include "support/logger.h"

namespace vantor {

void TCustomPlayer::Pause() {
  if (FPlayback->Pause()) ChangeState(psPause);
}

void TCustomPlayer::Resume() {
  if (FPlayback->Resume()) ChangeState(psResume);
}

void TCustomPlayer::TogglePause() {
  const int paused = FPlayback->TogglePause();
  if (paused >= 0) ChangeState(paused ? psPause : psResume);
}

void TCustomPlayer::StepToNextFrame() {
  if (FPlayback->StepToNextFrame()) ChangeState(psStep);
}

namespace {

// Whether a time seek is exact: sfExact, or the ExactSeek mode (byte seeks never are).
bool exact_wanted(TExactSeekMode mode, TSeekFlags flags, bool absolute) {
  if (flags.Contains(sfByte)) return false;
  return flags.Contains(sfExact) || mode == esAll || (mode == esAbsolute && absolute);
}

}  // namespace

void TCustomPlayer::Seek(std::int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  const bool exact = exact_wanted(FExactSeek, ASeekFlags, true);
  const bool bytes = ASeekFlags.Contains(sfByte);
  FPlayback->Seek(APTS, ASeekFlags.Exclude(sfExact).Bits(), bytes, AWaitForSeekEnd, exact);
}

void TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  const bool exact = exact_wanted(FExactSeek, ASeekFlags, false);
  const bool bytes = ASeekFlags.Contains(sfByte);
  FPlayback->SeekBy(ADelta, ASeekFlags.Exclude(sfExact).Bits(), bytes, AWaitForSeekEnd, exact);
}

bool TCustomPlayer::StepBack(bool AWaitForSeekEnd) {
  // Paused first, so that the step goes back from the picture the pause leaves on screen.
  if (!FPlayback->CanStepBack() || (Pause(), !FPlayback->StepBack(AWaitForSeekEnd))) {
    GetLogger()->Log(this, llInfo, "no picture before the one shown.");
    return false;
  }
  return true;
}

void TCustomPlayer::FlushQueue() { FPlayback->FlushQueue(); }

void TCustomPlayer::ToggleAudioDisplay() {
  const int mode = FPlayback->NextShowMode();
  if (mode >= 0) SetShowMode(static_cast<TShowMode>(mode));
}

// ---- read-only views -------------------------------------------------------------------------------

bool TCustomPlayer::Paused() const { return FPlayback->Paused(); }
int TCustomPlayer::QueueSize() const { return FPlayback->QueueSize(); }
int TCustomPlayer::AudioStreamIndex() const { return FPlayback->StreamIndex(AVMEDIA_TYPE_AUDIO); }
int TCustomPlayer::VideoStreamIndex() const { return FPlayback->StreamIndex(AVMEDIA_TYPE_VIDEO); }
int TCustomPlayer::SubtitleStreamIndex() const { return FPlayback->StreamIndex(AVMEDIA_TYPE_SUBTITLE); }

void TCustomPlayer::SetAudioStreamIndex(int value) { FPlayback->SwitchStream(AVMEDIA_TYPE_AUDIO, value); }
void TCustomPlayer::SetVideoStreamIndex(int value) { FPlayback->SwitchStream(AVMEDIA_TYPE_VIDEO, value); }
void TCustomPlayer::SetSubtitleStreamIndex(int value) { FPlayback->SwitchStream(AVMEDIA_TYPE_SUBTITLE, value); }

// ---- setters ---------------------------------------------------------------------------------------

void TCustomPlayer::SetShowMode(TShowMode value) {
  FSettings.ShowMode = value;
  FPlayback->SetShowMode(value);
}

void TCustomPlayer::SetAspectRatio(float value) {
  // A NaN always counts as a change.
  if (value == FAspectRatio) return;
  FAspectRatio = value;
  FPlayback->SetAspectRatio(value);
}

void TCustomPlayer::SetSyncType(Tav_sync_type value) {
  FSettings.SyncType = value;
  FPlayback->SetSyncType(value);
}

void TCustomPlayer::SetPlaybackSpeed(double value) {
  FSettings.PlaybackSpeed = value;
  FPlayback->SetPlaybackSpeed(value);
}

void TCustomPlayer::SetBackColor(std::uint32_t value) {
  FBackColorR = value & 0xFF;
  FBackColorG = (value >> 8) & 0xFF;
  FBackColorB = (value >> 16) & 0xFF;
  FPlayback->SetBackColor(BackColor());
}

void TCustomPlayer::SetWaveColor(std::uint32_t value) {
  FWaveColorR = value & 0xFF;
  FWaveColorG = (value >> 8) & 0xFF;
  FWaveColorB = (value >> 16) & 0xFF;
  FPlayback->SetWaveColor(WaveColor());
}

void TCustomPlayer::SetStartTime(std::int64_t value) {
  if (value == FSettings.start_time) return;
  ApplyPendingReset();
  FSettings.start_time = value;
  if (value != kNoPTSValue) Seek(value, TSeekFlags{}, false);
}

std::string TCustomPlayer::ForceFormat() const {
  return FSettings.ForceFormat ? FSettings.ForceFormat->name : std::string();
}

void TCustomPlayer::SetForceFormat(const std::string& value) {
  ApplyPendingReset();
  if (value.empty()) {
    FSettings.ForceFormat = nullptr;
    return;
  }
  if (!MediaLibrariesLoaded()) {
    ReportError("FFmpeg libraries not loaded.");
    return;
  }
  const AVInputFormat* format = avformat::av_find_input_format(value.c_str());
  if (!format) throw Exception("Unknown input format: " + value);
  FSettings.ForceFormat = format;
}

}  // namespace vantor

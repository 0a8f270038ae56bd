// Steering a playback: pause, step, seeks, stream selection, show mode and the settings that act on
// a playing media. Each operation takes a reference to the current state first, so a teardown on the
// play thread cannot free it underneath; without a state the setters only store their value.
#include <cmath>

#include "engine/sync_control.h"
#include "engine/text_subtitles.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "player/custom_player.h"
#include "support/logger.h"

namespace vantor {

// The check and the toggle share one hold of PauseLock because toggle_pause_state only flips the
// state: two racing calls would otherwise pause and then resume. A call that finds playback
// already paused returns without reporting psPause again. ChangeState runs after the lock is
// released, so whatever it triggers does not hold PauseLock.
void TCustomPlayer::Pause() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  {
    TCriticalSectionGuard pause(FEngine->PauseLock);
    if (is->paused) return;
    toggle_pause_state(FEngine.get(), is.get());
    is->step = 0;
  }
  ChangeState(psPause);
}

void TCustomPlayer::Resume() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  {
    TCriticalSectionGuard pause(FEngine->PauseLock);
    if (!is->paused) return;
    toggle_pause_state(FEngine.get(), is.get());
    is->step = 0;
  }
  ChangeState(psResume);
}

// The new state is read back before the lock is released, so the reported state belongs to this
// toggle even if another thread flips it right afterwards.
void TCustomPlayer::TogglePause() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  bool paused;
  {
    TCriticalSectionGuard pause(FEngine->PauseLock);
    toggle_pause_state(FEngine.get(), is.get());
    is->step = 0;
    paused = is->paused;
  }
  ChangeState(paused ? psPause : psResume);
}

void TCustomPlayer::StepToNextFrame() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  is->open_paused = 0;
  is->seek_paused = 0;
  int old_step;
  {
    TCriticalSectionGuard pause(FEngine->PauseLock);
    if (is->paused) toggle_pause_state(FEngine.get(), is.get());
    // The exchange returns the previous value, so psStep is reported once while a step is still
    // pending, however often this is called.
    old_step = is->step.exchange(1);
  }
  if (old_step == 0) ChangeState(psStep);
}

// APTS counts microseconds from the start of the media, except with sfByte, where it is passed on
// unchanged as a byte position. kNoPTSValue is ignored.
void TCustomPlayer::Seek(std::int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is || APTS == kNoPTSValue) return;
  if (ASeekFlags.Contains(sfByte)) {
    request_seek(FEngine.get(), is.get(), APTS, 0, ASeekFlags.Bits(), AWaitForSeekEnd);
    return;
  }
  std::int64_t target = APTS;
  std::int64_t start = AV_NOPTS_VALUE;
  {
    // The end of the playback closes the input on the demultiplexing thread under this lock.
    TCriticalSectionGuard streams(FEngine->StreamLock);
    if (is->ic) start = is->ic->start_time;
  }
  // Streams need not begin at zero, so the container's start time is added: with a start of
  // 1400000, a request for 5000000 becomes 6400000.
  if (start != AV_NOPTS_VALUE && start != 0) target += start;
  // A seek to the very beginning aims half a frame early, so that rounding does not land behind
  // the first frame: a frame_delay of 0.04 s takes off 20000 microseconds.
  if (APTS == 0) target -= std::llrint(is->frame_delay / 2 * 1000000.0);
  request_seek(FEngine.get(), is.get(), target, 0, ASeekFlags.Bits(), AWaitForSeekEnd);
}

// Moves by ADelta seconds from the present position. The request carries both the absolute target
// and the signed distance, in bytes with sfByte and in microseconds otherwise.
void TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  if (ASeekFlags.Contains(sfByte)) {
    // Minus one means unknown. The last shown picture is asked first, then the last sound, and the
    // input's own offset only when neither gives a position.
    std::int64_t pos = -1;
    if (is->video_stream >= 0) pos = fq_last_position(&is->pictq);
    if (pos < 0 && is->audio_stream >= 0) pos = fq_last_position(&is->sampq);
    std::int64_t bit_rate = 0;
    {
      TCriticalSectionGuard streams(FEngine->StreamLock);
      // Seeking by zero from the current place moves nothing and returns the offset. StreamLock
      // keeps the input from being closed during the call.
      if (pos < 0 && is->ic && is->ic->pb) pos = avformat::avio_seek(is->ic->pb, 0, SEEK_CUR);
      if (is->ic) bit_rate = is->ic->bit_rate;
    }
    // The bit rate turns seconds into bytes: 10 s at 1600000 bit/s is 2000000 bytes. With no known
    // rate, 180000 bytes per second are assumed.
    const double delta = bit_rate ? ADelta * double(bit_rate) / 8.0 : ADelta * 180000.0;
    request_seek(FEngine.get(), is.get(), std::llrint(double(pos) + delta), std::llrint(delta), ASeekFlags.Bits(),
                 AWaitForSeekEnd);
    return;
  }
  double pos = is->video_stream >= 0 ? clock_time(&is->vidclk) : master_clock_time(is.get());
  // A clock without a valid time yields NaN, which would spoil the sum below, so the last seek
  // target stands in, converted to seconds.
  if (std::isnan(pos)) pos = double(is->seek_pos / 1000000);
  request_seek(FEngine.get(), is.get(), std::llrint((pos + ADelta) * 1000000.0), std::llrint(ADelta * 1000000.0),
               ASeekFlags.Bits(), AWaitForSeekEnd);
}

void TCustomPlayer::FlushQueue() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  // The request is set before the signal, so a thread woken by it finds the flag in place.
  is->flush_req = 1;
  is->continue_read_thread.Signal();
}

void TCustomPlayer::ToggleAudioDisplay() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  // Cycles through 1, 2, 3, 4 and back to 1; a mode of 0 also leads to 1.
  SetShowMode(static_cast<TShowMode>(is->show_mode % 4 + 1));
}

// ---- read-only views -------------------------------------------------------------------------------

bool TCustomPlayer::Paused() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  // No playback counts as paused, so false means that a state exists and is running.
  return !is || is->paused;
}

// Adds the audio and video queues only; subtitles are left out. Minus one tells a missing playback
// from empty queues, which give 0.
int TCustomPlayer::QueueSize() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  return is ? is->audioq.size + is->videoq.size : -1;
}

int TCustomPlayer::AudioStreamIndex() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  return is ? is->audio_stream.load() : -1;
}
int TCustomPlayer::VideoStreamIndex() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  return is ? is->video_stream.load() : -1;
}
int TCustomPlayer::SubtitleStreamIndex() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return -1;
  // The subtitle file, when shown, is the choice after the file's streams.
  return text_subs_file_selected(is.get()) ? text_subs_file_index(is.get()) : is->subtitle_stream.load();
}

namespace {
void switch_stream(TEngineContext* ctx, const std::shared_ptr<TVideoState>& is, int type, int value, int current) {
  // Choosing the current stream again must not disturb it, so cycle_stream is called only for a
  // real change.
  if (!is || value == current) return;
  cycle_stream(ctx, is.get(), type, value);
}
}  // namespace

void TCustomPlayer::SetAudioStreamIndex(int value) {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (is) switch_stream(FEngine.get(), is, AVMEDIA_TYPE_AUDIO, value, is->audio_stream);
}
void TCustomPlayer::SetVideoStreamIndex(int value) {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (is) switch_stream(FEngine.get(), is, AVMEDIA_TYPE_VIDEO, value, is->video_stream);
}
void TCustomPlayer::SetSubtitleStreamIndex(int value) {
  std::shared_ptr<TVideoState> is = CurrentState();
  // Compared with the visible choice rather than subtitle_stream: with the subtitle file shown as
  // index 5 and subtitle_stream at 2, choosing 2 still switches, while 5 does nothing.
  if (is) switch_stream(FEngine.get(), is, AVMEDIA_TYPE_SUBTITLE, value, SubtitleStreamIndex());
}

// ---- setters ---------------------------------------------------------------------------------------

void TCustomPlayer::SetShowMode(TShowMode value) {
  FShowMode = value;
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  int mode = value;
  // The default is resolved here against the present media, so show_mode receives a concrete mode
  // while FShowMode keeps smDefault.
  if (value == smDefault) mode = is->video_st ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
  if (mode == is->show_mode) return;
  is->show_mode = mode;
  // The play thread repaints the whole area with the background colour at its next refresh.
  is->no_background = 0;
  is->force_refresh = 1;
}

void TCustomPlayer::SetAspectRatio(float value) {
  // A NaN always counts as a change.
  if (value == FAspectRatio) return;
  FAspectRatio = value;
  // Stored before the refresh event is pushed, so the refresh it causes can use the new ratio.
  FEngine->AspectRatio = value;
  if (std::shared_ptr<TVideoState> is = CurrentState()) push_refresh_event(FEngine.get(), is.get());
}

void TCustomPlayer::SetSyncType(Tav_sync_type value) {
  Fav_sync_type = value;
  if (std::shared_ptr<TVideoState> is = CurrentState()) {
    is->av_sync_type = value;
    is->av_sync_type_ok = 0;
  }
}

void TCustomPlayer::SetPlaybackSpeed(double value) {
  FPlaybackSpeed = value;
  // Re-anchored first: the clock runs on from its present value at the new speed instead of jumping
  // by the time since it was last set.
  if (std::shared_ptr<TVideoState> is = CurrentState()) clock_set_speed(&is->extclk, value);
}

// Red is the lowest byte and bits above the third byte are dropped: 0x00FF8000 gives red 0, green
// 128, blue 255.
void TCustomPlayer::SetBackColor(std::uint32_t value) {
  FBackColorR = value & 0xFF;
  FBackColorG = (value >> 8) & 0xFF;
  FBackColorB = (value >> 16) & 0xFF;
  FEngine->BackColor = BackColor();
  if (std::shared_ptr<TVideoState> is = CurrentState()) {
    is->no_background = 0;
    is->force_refresh = 1;
  }
}

void TCustomPlayer::SetWaveColor(std::uint32_t value) {
  FWaveColorR = value & 0xFF;
  FWaveColorG = (value >> 8) & 0xFF;
  FWaveColorB = (value >> 16) & 0xFF;
  FEngine->WaveColor = WaveColor();
}

void TCustomPlayer::SetStartTime(std::int64_t value) {
  if (value == Fstart_time) return;
  // A reset left pending by an ended playback is carried out first; done later, it could undo the
  // value set here.
  ApplyPendingReset();
  Fstart_time = value;
  // Without a playback Seek returns at once and the value is only stored. kNoPTSValue clears the
  // start time without moving the playback.
  if (value != kNoPTSValue) Seek(value, TSeekFlags{}, false);
}

std::string TCustomPlayer::ForceFormat() const { return Ffile_iformat ? Ffile_iformat->name : std::string(); }

// An empty name returns to no forced format. When the libraries are missing or the name is
// unknown, the earlier choice stays; the unknown name also throws, so callers must expect an
// exception.
void TCustomPlayer::SetForceFormat(const std::string& value) {
  ApplyPendingReset();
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

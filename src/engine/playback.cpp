// The player's door into the engine: every read and write of the engine's state that the player
// needs, in one place, so that the engine's records can change without the player noticing.
#include "engine/playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/clocks.h"
#include "engine/engine_context.h"
#include "engine/exact_seek.h"
#include "engine/osd.h"
#include "engine/text_subtitles.h"
#include "engine/frame_queue.h"
#include "engine/state_lifecycle.h"
#include "engine/stream_component.h"
#include "engine/sync_control.h"
#include "engine/video_display.h"
#include "engine/video_state.h"
#include "engine/window_mode.h"
#include "loader/av_api.h"
#include "platform/bitmap.h"
#include "platform/main_thread.h"
#include "support/format_converter.h"
#include "support/logger.h"

namespace vantor {

namespace {

// Reports a failure the audio thread left for the play thread (it cannot wait for a log delivery).
void report_audio_error(TEngineContext* ctx, TVideoState* is) {
  // The text is copied before the flag goes down, so that a writer waiting for the lowered flag
  // cannot change it during the copy. The report then works on the copy alone.
  if (!is->aout.audio_error_set) return;
  const std::string text = is->aout.audio_error;
  is->aout.audio_error_set = false;
  ctx->Host->ReportError(text, false);
}

// Takes a graph's lock. The decoding thread may hold it while a filter logs, and logging waits for the
// main thread; so the main thread serves its calls while it waits instead of blocking.
void EnterFilterLock(TCriticalSection& lock) ACQUIRE(lock) NO_THREAD_SAFETY_ANALYSIS {
  // Any other thread can simply block: the main thread stays free to serve the log call that the
  // lock's holder may be waiting for. In both branches the lock is held on return, and the caller
  // has to leave it.
  if (!IsMainThread()) {
    lock.Enter();
    return;
  }
  while (!lock.TryEnter()) CheckSynchronize(1);
}

}  // namespace

// The context is created once and lives as long as this object, not as long as one playback. That
// is why the methods use FContext without a null check, while they have to test the state each
// time.
TPlayback::TPlayback() : FContext(new TEngineContext) {}
// Defined here because the header only declares TEngineContext, and unique_ptr needs the complete
// type to delete it.
TPlayback::~TPlayback() = default;

TEngineContext& TPlayback::Context() { return *FContext; }
// A reference to the context's own copy, so what it shows changes when the next Open assigns new
// settings.
const TEngineSettings& TPlayback::Settings() const { return FContext->Settings; }

// ---- open and close --------------------------------------------------------------------------------

void TPlayback::BeginOpen() { FContext->OpenStartTime = avutil::av_gettime_relative(); }

void TPlayback::ClearDisplayRect() {
  // The four edges are written and read under one lock, so that a reader never gets a mix of two
  // rectangles.
  TCriticalSectionGuard guard(FContext->DisplayRectLock);
  FContext->DisplayRect = TRect();
}

void TPlayback::PrepareOpen(int fullScreenWidth, int fullScreenHeight) {
  TEngineContext& E = *FContext;
  E.fs_screen_width = fullScreenWidth;
  E.fs_screen_height = fullScreenHeight;
  E.flush_pkt = AVPacket{};
  // The packet's data points at the packet itself, an address no demultiplexed packet can carry,
  // so it can be recognised by comparing pointers. The assignment has to follow the line that
  // zeroes the packet, which would wipe it.
  E.flush_pkt.data = reinterpret_cast<std::uint8_t*>(&E.flush_pkt);
  E.OpenCanceled = false;
}

bool TPlayback::Open(const TEngineSettings& settings, const TPlaybackStart& start) {
  TEngineContext& E = *FContext;
  E.ScreenHandle = start.ScreenHandle;
  // The whole structure is assigned first and single fields are overridden after it; the other way
  // round, the file name and the video switch set below would be lost.
  E.Settings = settings;
  E.Settings.FileName = start.FileName;
  // A playback without a display decodes no video.
  E.Settings.DisableVideo = settings.DisableVideo || settings.DisableDisplay;
  // Only the context's copy is emptied; the caller's settings keep their texts.
  if (start.DropWantedStreams)
    for (std::string& spec : E.Settings.WantedStreamSpec) spec.clear();
  // Copied by value through the pointer, so the caller must have set start.SDL, whose default is
  // null.
  E.SDL = *start.SDL;
  E.Host = start.Host;
  E.Options = start.Options;
  E.HeadlessVideo = start.HeadlessVideo;
  E.HostOutput = start.HostOutput;
  E.AspectRatio = start.AspectRatio;
  E.BackColor = start.BackColor;
  E.WaveColor = start.WaveColor;
  E.AudioVolume = start.AudioVolume;
  E.Mute = start.Mute;
  E.ReadTimeout = start.ReadTimeout;
  E.ScreenWidth = start.ScreenWidth;
  E.ScreenHeight = start.ScreenHeight;
  E.FullScreen = settings.is_full_screen;
  {
    // SetWindowCaption can come from another thread, and a string must not be read while it is
    // being assigned.
    TCriticalSectionGuard guard(E.WindowLock);
    E.Caption = settings.WindowCaption;
  }
  E.FrameWidth = 0;
  E.FrameHeight = 0;
  E.Seeking = false;
  E.PositionUpdateReq = false;
  E.PicturesShown = 0;
  E.FirstPictureTime = 0;
  // Zero means "not reached yet" for these times: Figures turns it into -1. Without the reset, a
  // step that this open never reaches would show the time of the last playback.
  for (std::atomic<std::int64_t>* step : {&E.InputOpenedTime, &E.StreamInfoTime, &E.ComponentsOpenedTime,
                                          &E.FirstPacketTime, &E.FirstDecodedTime, &E.GraphBuiltTime})
    *step = 0;
  E.AVDiffSum = 0;
  E.AVDiffMax = 0;
  E.AVDiffCount = 0;
  // This comes last because the open may go on in its own thread (start.Wait false). A value reset
  // after this call could overwrite what that thread has already recorded.
  return open_video_state(&E, start.FileName, settings.ForceFormat, start.Paused, start.Wait);
}

bool TPlayback::Close() {
  TEngineContext* ctx = FContext.get();
  std::shared_ptr<TVideoState> is;
  {
    // The lock covers just the copying of the reference. It has to be released before Free, which
    // takes StateLock itself.
    TCriticalSectionGuard guard(ctx->StateLock);
    is = ctx->VideoState;
  }
  if (!is) return false;
  // The counters are saved before Free unpublishes the state, since from then on Figures finds no
  // state and falls back to these two values.
  FLastDropsEarly = is->frame_drops_early.load();
  FLastDropsLate = is->frame_drops_late.load();
  Free(is);
  return true;
}

void TPlayback::Free(const TPlaybackState& is) {
  TEngineContext* ctx = FContext.get();
  // The closing runs before StateLock is taken, so other threads can still ask for the state
  // meanwhile. `is` must be the caller's own pointer and not a reference to the published one,
  // which is reset below while `is` is still being compared.
  close_video_state(ctx, is.get());
  TCriticalSectionGuard guard(ctx->StateLock);
  // Each pointer is cleared only if it still refers to this state; a different state published
  // there stays untouched.
  if (ctx->VideoState == is) ctx->VideoState.reset();
  if (ctx->VideoStateCB == is) ctx->VideoStateCB.reset();
}

void TPlayback::ResetRunValues() {
  TEngineContext& E = *FContext;
  E.screen = nullptr;
  E.seek_by_bytes = -1;
  E.infinite_buffer = -1;
  E.FrameWidth = 0;
  E.FrameHeight = 0;
  // The event is set rather than reset: with nothing playing no seek can finish, so a thread that
  // waits for one has to get through.
  E.SeekEvent.SetEvent();
  E.Seeking = false;
}

void TPlayback::SignalEnd() {
  FContext->SeekEvent.SetEvent();
  FContext->PictEvent.SetEvent();
}

// ---- the published state ---------------------------------------------------------------------------

TPlaybackState TPlayback::CurrentState() const { return FContext->CurrentState(); }
bool TPlayback::HasState() const { return FContext->HasState(); }

bool TPlayback::Opening() const {
  // VideoStateCB is a separate pointer from the one HasState looks at, so the two questions can
  // have different answers at the same moment.
  TCriticalSectionGuard guard(FContext->StateLock);
  return FContext->VideoStateCB != nullptr;
}

void TPlayback::AbortOpening() {
  // Testing the pointer and setting the flag happen under one lock, so the state cannot be
  // unpublished and freed between the two.
  TCriticalSectionGuard guard(FContext->StateLock);
  if (FContext->VideoStateCB) FContext->VideoStateCB->abort_request = 1;
}

void TPlayback::CancelOpen(bool tryingOpen) {
  TEngineContext& E = *FContext;
  // Done before the lock and whatever the state is: this is the part meant for a blocking read,
  // while the branches below deal with the open itself.
  E.LastRead = 0;
  TCriticalSectionGuard guard(E.StateLock);
  // Three cases: an input that is already open is aborted through its state; otherwise, while an
  // open is being tried, the cancel is left in the context, even if a state exists whose input is
  // not open yet; with neither, nothing is recorded.
  if (E.VideoStateCB && E.VideoStateCB->demux.FileOpened == 1)
    E.VideoStateCB->abort_request = 1;
  else if (tryingOpen)
    E.OpenCanceled = true;
}

// ---- control ---------------------------------------------------------------------------------------

bool TPlayback::Pause() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return false;
  // The test and the toggle are one step under PauseLock. Without it, two simultaneous calls could
  // both see a playing media and toggle twice, which would leave it playing.
  TCriticalSectionGuard pause(FContext->PauseLock);
  if (is->paused) return false;
  toggle_pause_state(FContext.get(), is.get());
  // Drops a single step still pending, so that it does not act on the new pause state.
  is->step = 0;
  return true;
}

bool TPlayback::Resume() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return false;
  TCriticalSectionGuard pause(FContext->PauseLock);
  // The mirror of Pause: a media that already plays is left alone, and a pending step stays
  // pending in that case.
  if (!is->paused) return false;
  toggle_pause_state(FContext.get(), is.get());
  is->step = 0;
  return true;
}

int TPlayback::TogglePause() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return -1;
  TCriticalSectionGuard pause(FContext->PauseLock);
  toggle_pause_state(FContext.get(), is.get());
  is->step = 0;
  // Read while PauseLock is still held, so the answer is the result of this toggle and not of one
  // that followed it.
  return is->paused ? 1 : 0;
}

bool TPlayback::StepToNextFrame() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return false;
  // Pauses still owed to an open or a seek are withdrawn first; otherwise they could stop the
  // playing that the step needs.
  is->open_paused = 0;
  is->open_pause_report = false;
  is->seek_paused = 0;
  TCriticalSectionGuard pause(FContext->PauseLock);
  // A step runs with the pause lifted, so a paused playback is set going here.
  if (is->paused) toggle_pause_state(FContext.get(), is.get());
  // The exchange stores 1 and hands back the old value in one operation: 0 before gives true, 1
  // before gives false. Two quick calls therefore start one step, and just one of them reports it.
  return is->step.exchange(1) == 0;
}

void TPlayback::Unpause(const TPlaybackState& is) {
  // Works on the state it is given rather than on the current one, so it also serves a state that
  // is no longer published.
  TCriticalSectionGuard pause(FContext->PauseLock);
  if (is->paused) toggle_pause_state(FContext.get(), is.get());
  is->step = 0;
}

namespace {

// The seek, exact when asked (exact_seek.h).
void seek_to(TEngineContext* ctx, TVideoState* is, std::int64_t target, std::int64_t rel, int flags, bool wait,
             bool exact) {
  // Without a request the seek ends wherever the libraries land. Byte seeks go to request_seek
  // directly and do not pass through here.
  if (!exact) {
    request_seek(ctx, is, target, rel, flags, wait);
    return;
  }
  const TExactRequest request = exact_seek_at(is, target);
  request_seek(ctx, is, target, rel, flags, wait, &request);
}

}  // namespace

void TPlayback::Seek(std::int64_t pts, int flags, bool bytes, bool wait, bool exact) {
  std::shared_ptr<TVideoState> is = CurrentState();
  // kNoPTSValue stands for "no position" and would otherwise be taken for a huge time.
  if (!is || pts == kNoPTSValue) return;
  if (bytes) {
    request_seek(FContext.get(), is.get(), pts, 0, flags, wait);
    return;
  }
  std::int64_t target = pts;
  // Keeps this value when the input is already closed or has no known start time, and the target
  // is then used as it is.
  std::int64_t start = AV_NOPTS_VALUE;
  {
    // The end of the playback closes the input on the demultiplexing thread under this lock.
    TCriticalSectionGuard streams(FContext->StreamLock);
    if (is->demux.ic) start = is->demux.ic->start_time;
  }
  // Turns the media's time into the file's own timeline: with a start time of 1,400,000, a request
  // for 10,000,000 becomes 11,400,000. AV_NOPTS_VALUE must not be added, hence the first test.
  if (start != AV_NOPTS_VALUE && start != 0) target += start;
  // A seek to the very start aims half a frame earlier, so the target lies before the first
  // picture instead of exactly on it. With a frame_delay of 0.04 s that is 20,000 microseconds.
  if (pts == 0) target -= std::llrint(is->frame_delay / 2 * 1000000.0);
  seek_to(FContext.get(), is.get(), target, 0, flags, wait, exact);
}

void TPlayback::SeekBy(double delta, int flags, bool bytes, bool wait, bool exact) {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  if (bytes) {
    // The sources are tried from the most to the least exact: the last picture shown, the last
    // sound, then the place where the input is being read.
    std::int64_t pos = -1;
    if (is->video_stream >= 0) pos = fq_last_position(&is->pictq);
    if (pos < 0 && is->audio_stream >= 0) pos = fq_last_position(&is->sampq);
    std::int64_t bit_rate = 0;
    {
      TCriticalSectionGuard streams(FContext->StreamLock);
      // Seeking by 0 from the current position moves nothing and returns that position. StreamLock
      // keeps the input from being closed during the call.
      if (pos < 0 && is->demux.ic && is->demux.ic->pb) pos = avformat::avio_seek(is->demux.ic->pb, 0, SEEK_CUR);
      if (is->demux.ic) bit_rate = is->demux.ic->bit_rate;
    }
    // The bit rate is in bits per second: 10 s at 4,000,000 gives 5,000,000 bytes. Without a known
    // rate, 180,000 bytes per second are assumed, so 10 s gives 1,800,000.
    const double bytes_delta = bit_rate ? delta * double(bit_rate) / 8.0 : delta * 180000.0;
    request_seek(FContext.get(), is.get(), std::llrint(double(pos) + bytes_delta), std::llrint(bytes_delta), flags,
                 wait);
    return;
  }
  // The picture's clock is preferred, because the jump should start from what is on screen.
  double pos = is->video_stream >= 0 ? clock_time(&is->clocks.vidclk) : master_clock_time(is.get());
  // A clock has no value until something of the current place has been shown or heard; the
  // position last asked for then stands in, so that repeated jumps still add up.
  if (std::isnan(pos)) pos = double(is->demux.SeekRequest().pos / 1000000);
  // The clock already runs on the file's timeline, so no start time is added as in Seek. From 12.5
  // s with a delta of -5, the target is 7,500,000 and the relative part -5,000,000.
  seek_to(FContext.get(), is.get(), std::llrint((pos + delta) * 1000000.0), std::llrint(delta * 1000000.0), flags, wait,
          exact);
}

bool TPlayback::CanStepBack() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  TExactRequest request;
  // The request is filled in and thrown away; just the answer counts here.
  return is && !is->demux.SeekPending() && exact_seek_step_back(is.get(), &request);
}

bool TPlayback::StepBack(bool wait) {
  std::shared_ptr<TVideoState> is = CurrentState();
  TExactRequest request;
  // The conditions are tested again rather than relying on an earlier CanStepBack, since a seek
  // may have started or the picture changed in between.
  if (!is || is->demux.SeekPending() || !exact_seek_step_back(is.get(), &request)) return false;
  request_seek(FContext.get(), is.get(), request.limit, 0, 0, wait, &request);
  return true;
}

void TPlayback::FlushQueue() {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  // The flag is raised before the signal, so the reading thread finds it when it wakes.
  is->demux.flush_req = 1;
  is->demux.continue_read_thread.Signal();
}

int TPlayback::NextShowMode() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  // Runs through 1 to 4 and round again: 1 gives 2, 3 gives 4, and 4 gives 1. A mode of 0 also
  // leads to 1.
  return is ? is->show_mode % 4 + 1 : -1;
}

bool TPlayback::Paused() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  return !is || is->paused;
}

bool TPlayback::PausedPlaying() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  return is && is->paused;
}

int TPlayback::QueueSize() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  return is ? is->audioq.size + is->videoq.size : -1;
}

int TPlayback::StreamIndex(int type) const {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return -1;
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return is->video_stream;
    case AVMEDIA_TYPE_AUDIO:
      return is->audio_stream;
    case AVMEDIA_TYPE_SUBTITLE:
      // The subtitle file, when shown, is the choice after the file's streams.
      return text_subs_file_selected(is.get()) ? text_subs_file_index(is.get()) : is->subtitle_stream.load();
    default:
      return -1;
  }
}

void TPlayback::SwitchStream(int type, int index) {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  // StreamIndex answers -1 for other types, so without this test any other index would get past
  // the comparison below and reach cycle_stream.
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) return;
  // Choosing what is already selected does nothing, which includes asking for -1 when no such
  // stream is open.
  if (index == StreamIndex(type)) return;
  cycle_stream(FContext.get(), is.get(), type, index);
}

void TPlayback::SetShowMode(TShowMode mode) {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return;
  int m = mode;
  // The default is resolved before the comparison below, so asking for it while its mode is
  // already shown causes no repaint.
  if (mode == smDefault) m = is->video_st ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
  if (m == is->show_mode) return;
  is->show_mode = m;
  // The play thread repaints the whole area with the background colour at its next refresh.
  is->no_background = 0;
  is->display.force_refresh = 1;
}

void TPlayback::SetSyncType(Tav_sync_type type) {
  if (std::shared_ptr<TVideoState> is = CurrentState()) {
    is->av_sync_type = type;
    is->av_sync_type_ok = 0;
  }
}

void TPlayback::SetPlaybackSpeed(double speed) {
  // Re-anchored first: the clock runs on from its present value at the new speed instead of jumping
  // by the time since it was last set.
  if (std::shared_ptr<TVideoState> is = CurrentState()) clock_set_speed(&is->clocks.extclk, speed);
}

void TPlayback::SetAspectRatio(float value) {
  // Stored even without a playback. With one, the refresh event reaches HandleEvent, which sets
  // force_refresh, so a paused picture is painted again too.
  FContext->AspectRatio = value;
  if (std::shared_ptr<TVideoState> is = CurrentState()) push_refresh_event(FContext.get(), is.get());
}

void TPlayback::SetBackColor(std::uint32_t color) {
  FContext->BackColor = color;
  if (std::shared_ptr<TVideoState> is = CurrentState()) {
    // Clearing no_background gets the area around the picture repainted as well; force_refresh
    // alone makes the play thread paint while paused.
    is->no_background = 0;
    is->display.force_refresh = 1;
  }
}

// This setter and the next two just store a value in the context. Open overwrites all three from
// TPlaybackStart, so a value meant for the next playback has to be passed there.
void TPlayback::SetWaveColor(std::uint32_t color) { FContext->WaveColor = color; }
void TPlayback::SetAudioVolume(int volume) { FContext->AudioVolume = volume; }
void TPlayback::SetMute(bool mute) { FContext->Mute = mute; }
void TPlayback::SetWindowCaption(const std::string& caption) {
  // The request is stored before the event is pushed. The event carries no data: HandleEvent
  // answers it by applying whatever requests are stored by then.
  request_window_caption(FContext.get(), caption);
  PushWindowEvent();
}
void TPlayback::SetFullScreen(bool on) {
  request_full_screen(FContext.get(), on);
  PushWindowEvent();
}
void TPlayback::PushWindowEvent() {
  // SDL runs only while a playback does; the next open applies the requests itself.
  if (!HasState()) return;
  SDL_Event event{};
  event.type = kWindowEvent;
  push_player_event(FContext.get(), event);
}
bool TPlayback::FullScreen() const { return FContext->FullScreen; }
void TPlayback::ShowOSD(const std::string& text, int duration_ms, double progress) {
  // No event is needed: WaitForEvent asks osd_repaint_due in its loop and paints a paused picture
  // again when the display has changed.
  osd_show(FContext->Osd.get(), text, duration_ms, progress);
}
bool TPlayback::Deinterlace() const { return FContext->Deinterlace; }
void TPlayback::SetDeinterlace(bool on) { FContext->Deinterlace = on; }
void TPlayback::SetReadTimeout(int ms) { FContext->ReadTimeout = ms; }
int TPlayback::seek_by_bytes() const { return FContext->seek_by_bytes; }
void TPlayback::Setseek_by_bytes(int v) { FContext->seek_by_bytes = v; }
int TPlayback::infinite_buffer() const { return FContext->infinite_buffer; }
void TPlayback::Setinfinite_buffer(int v) { FContext->infinite_buffer = v; }

// ---- readings --------------------------------------------------------------------------------------

bool TPlayback::Seeking() const { return FContext->Seeking; }
int TPlayback::FrameWidth() const { return FContext->FrameWidth; }
int TPlayback::FrameHeight() const { return FContext->FrameHeight; }
int TPlayback::ScreenWidth() const { return FContext->ScreenWidth; }
int TPlayback::ScreenHeight() const { return FContext->ScreenHeight; }
void TPlayback::SetScreenSize(int width, int height) {
  FContext->ScreenWidth = width;
  FContext->ScreenHeight = height;
}
void TPlayback::SetScreenWidth(int width) { FContext->ScreenWidth = width; }
void TPlayback::SetScreenHeight(int height) { FContext->ScreenHeight = height; }
::AVFormatContext* TPlayback::FormatContext() const { return FContext->FormatContext; }

::AVFormatContext* TPlayback::InputContext() const {
  std::shared_ptr<TVideoState> is = CurrentState();
  // The raw pointer holds no reference to the state. The caller has to make sure that the playback
  // is not closed while it uses the input.
  return is ? is->demux.ic : nullptr;
}

TRect TPlayback::DisplayRect() const {
  TCriticalSectionGuard guard(FContext->DisplayRectLock);
  return FContext->DisplayRect;
}

TPlaybackFigures TPlayback::Figures() const {
  const TEngineContext& E = *FContext;
  TPlaybackFigures s;
  s.Shown = E.PicturesShown;
  // A running playback gives its live counters, an ended one the values Close saved.
  if (std::shared_ptr<TVideoState> is = CurrentState()) {
    s.DropsEarly = is->frame_drops_early;
    s.DropsLate = is->frame_drops_late;
  } else {
    s.DropsEarly = FLastDropsEarly;
    s.DropsLate = FLastDropsLate;
  }
  const std::int64_t start = E.OpenStartTime;
  // Microseconds become milliseconds since BeginOpen: a start of 5,000,000 and a step at 5,250,000
  // give 250.0.
  const auto since_open = [start](std::int64_t t) { return t ? double(t - start) / 1000.0 : -1.0; };
  s.FirstPictureMs = since_open(E.FirstPictureTime);
  s.OpenMs = since_open(E.InputOpenedTime);
  s.InfoMs = since_open(E.StreamInfoTime);
  s.ComponentsMs = since_open(E.ComponentsOpenedTime);
  s.GraphMs = since_open(E.GraphBuiltTime);
  s.FirstPacketMs = since_open(E.FirstPacketTime);
  s.FirstDecodedMs = since_open(E.FirstDecodedTime);
  // Read once, so that the test and the division use the same count. The sum is in seconds: 1.5
  // over 300 pictures gives a mean of 5 ms.
  const std::int64_t n = E.AVDiffCount;
  if (n) s.AVMeanMs = E.AVDiffSum / double(n) * 1000.0;
  s.AVMaxMs = E.AVDiffMax * 1000.0;
  const TRect d = DisplayRect();
  s.DisplayWidth = d.Right - d.Left;
  s.DisplayHeight = d.Bottom - d.Top;
  return s;
}

bool TPlayback::OpenedMedia(std::int64_t& duration, int& width, int& height) const {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return false;
  // The sizes start as "no video" and are replaced only by a positive width. When the method
  // returns false, none of the three outputs has been written.
  width = -1;
  height = -1;
  if (is->video_st && is->video_st.load()->codecpar->width > 0) {
    width = is->video_st.load()->codecpar->width;
    height = is->video_st.load()->codecpar->height;
  }
  duration = is->demux.IsImage2 ? 0 : is->demux.FileDuration;
  return true;
}

bool TPlayback::ReadPosition(std::int64_t lastPTS, TPositionReading& out) const {
  std::shared_ptr<TVideoState> is = CurrentState();
  if (!is || is->demux.IsImage2) return false;
  const TEngineSettings& S = FContext->Settings;
  const bool has_video = is->video_stream >= 0;
  const bool has_audio = is->audio_stream >= 0;
  // Picks the clock that speaks for the position. A missing stream leaves the other one; with
  // both, a pictq_total_size below 2 chooses the audio, and otherwise the video is used unless
  // UseAudioPosition is set. Even then the video wins when an external clock runs at a speed other
  // than 1.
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
    // A flush gives the queue a new serial, while the clock keeps its old one until it is set
    // again: a queue at 4 and a clock still at 3 mean stale. A clock without a queue serial never
    // counts as stale.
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
    // Before the first sound is available the audio clock says nothing useful, so there is no
    // reading.
    if (!has_audio || is->aout.audio_frame_available != 1) return false;
    t = read_clock(&is->clocks.audclk);
    // The audio clock counts the device's buffers as sound of its own serial; right after the open or
    // a flush they still hold silence or sound from before, and the clock reads up to two buffers
    // before the first sample of the serial. Until that sample is heard, the position is that sample.
    const int landing_serial = is->aout.audio_landing_serial;
    const double landing = is->aout.audio_landing;
    // The landing serial is read on both sides of the landing time, so a landing replaced in
    // between is not applied to the wrong serial. With a landing of 10.0, a clock at 9.8 is raised
    // to 10.0 and one at 10.1 stays. A NaN clock fails the comparison and is dealt with below.
    if (landing_serial == serial && is->aout.audio_landing_serial == landing_serial && t < landing) t = landing;
    bytepos = fq_last_position(&is->sampq);
    if (bytepos < 0 && has_video) bytepos = fq_last_position(&is->pictq);
  }
  // After a seek or a flush, and until a picture or sound of the new place is shown or heard, the
  // position stays where the playing was (the first reading after an open is still reported).
  if (stale && lastPTS != kNoPTSValue) return false;
  // A clock without a value counts as 0, the media's start. Otherwise the start time is taken off:
  // 11.4 s with a StartTime of 1,400,000 gives 10,000,000.
  std::int64_t pos = std::isnan(t) ? 0 : std::llrint(t * 1000000.0) - is->demux.StartTime;
  if (!use_video) {
    const std::int64_t audio_duration = is->aout.AudioDuration;
    // An audio track may end before the file does, and its clock then would not reach the end.
    // With 180 s of audio in a file of 181 s, a position of 180 s is reported as 181 s, so that
    // AtEnd can be set below.
    if (audio_duration > 0 && pos >= audio_duration && pos < is->demux.FileDuration) pos = is->demux.FileDuration;
  }
  // A host is never given a time outside the media (a stream may start before the file's start time,
  // or end after its duration).
  if (pos < 0) pos = 0;
  out.AtEnd = false;
  // A duration of 0 or less is treated as unknown: the position is not limited and AtEnd stays
  // false.
  if (is->demux.FileDuration > 0 && pos >= is->demux.FileDuration) {
    pos = is->demux.FileDuration;
    out.AtEnd = true;
  }
  // The last resort is where the input is being read, which can lie ahead of what is shown or
  // heard because packets are queued in between.
  if (bytepos < 0 && is->demux.ic && is->demux.ic->pb) bytepos = avformat::avio_seek(is->demux.ic->pb, 0, SEEK_CUR);
  out.Pos = pos;
  out.BytePos = bytepos;
  return true;
}

bool TPlayback::Reading(const TPlaybackState& is) { return is && is->demux.Reading; }

// ---- the play thread -------------------------------------------------------------------------------

TMutexObj& TPlayback::DataLock() { return FContext->DataLock; }
TCriticalSection& TPlayback::UpdateRectLock() { return FContext->UpdateRectLock; }

bool TPlayback::WaitForEvent(const TPlaybackState& is, SDL_Event* event) {
  TEngineContext* ctx = FContext.get();
  double remaining_time = 0.0;
  // SDL's surface is prepared once per playback, on this thread, before its first event is looked
  // for.
  if (!is->display.surface_prepared) {
    TMutexGuard guard(ctx->DataLock);
    // The state is compared after the lock is obtained, since a teardown may have happened while
    // this thread waited for it.
    if (CurrentState() != is) return false;
    prepare_video_surface(ctx, is.get());
  }
  // SDL_PeepEvents just looks into SDL's queue; the window system's events have to be pumped into
  // it first, here and at the end of each round.
  ctx->SDL.SDL_PumpEvents();
  // Zero means an empty queue and a negative value an error; both go on refreshing. The first
  // round does not wait, because remaining_time starts at 0.
  while (ctx->SDL.SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_ALLEVENTS) <= 0) {
    if (remaining_time > 0.0)
      ctx->EventPushed.WaitForMicroseconds(std::chrono::microseconds(std::llround(remaining_time * 1000000.0)));
    // While pictures play, the refresh says when the next one is due (a picture queued into an empty
    // queue ends the wait early); otherwise the loop looks again after the refresh period. Pictures
    // far apart still leave the position reported as often as the refresh period did: once it has
    // moved by the position interval, at the next period.
    remaining_time = kRefreshRate;
    // This is the longest wait, which refresh_video may change through the pointer it gets. A
    // PositionInterval of 100,000 gives 0.1 s plus kRefreshRate, limited to kPictureWaitMax; an
    // interval of 0 gives kRefreshRate.
    if (!is->paused && is->video_st)
      remaining_time = std::clamp(double(ctx->Settings.PositionInterval) / 1000000.0 + kRefreshRate, kRefreshRate,
                                  kPictureWaitMax);
    // A paused picture is painted again when the on-screen display appears, changes or runs out; an
    // open, a seek or a step under way paints its own picture, which carries the display.
    if (is->video_st && is->show_mode == SHOW_MODE_VIDEO && !is->open_paused && !is->seek_paused && !is->step &&
        osd_repaint_due(ctx->Osd.get()))
      is->display.force_refresh = 1;
    // Reading and clearing are one operation, so a request made right after it is kept for the
    // next round.
    const bool position_req = ctx->PositionUpdateReq.exchange(false);
    // A paused playback with nothing to do skips this block and leaves DataLock free for other
    // threads. An audio error gets in even while paused, so that it is reported without delay.
    if (!is->paused || is->display.force_refresh || is->seek_paused || is->open_paused || position_req ||
        is->aout.audio_error_set) {
      TMutexGuard guard(ctx->DataLock);
      // A forced stop may have torn the playback down while this thread waited.
      if (CurrentState() != is) return false;
      report_audio_error(ctx, is.get());
      if (!is->paused || is->display.force_refresh || is->seek_paused || is->open_paused)
        refresh_video(ctx, is.get(), &remaining_time);
      else if (position_req)
        ctx->Host->UpdatePosition();
    }
    ctx->SDL.SDL_PumpEvents();
  }
  return true;
}

TPlaybackEventResult TPlayback::HandleEvent(const TPlaybackState& is, const SDL_Event& event) {
  TEngineContext* ctx = FContext.get();
  switch (event.type) {
    case SDL_QUIT:
    case kQuitEvent:
      return TPlaybackEventResult::Quit;
    case SDL_VIDEORESIZE: {
      // The unsigned comparison catches both ends: 20,000 becomes 16,383, and so does a negative
      // width, which turns into a very large unsigned number.
      const int w = unsigned(event.resize.w) > 16383u ? 16383 : event.resize.w;
      SDL_Surface* screen;
      {
        // Setting the mode can free the old surface, so the call and the new pointer belong under
        // one lock: a thread holding UpdateRectLock never sees a pointer to a surface already
        // gone.
        TCriticalSectionGuard rect_guard(ctx->UpdateRectLock);
        screen = ctx->SDL.SDL_SetVideoMode(w, event.resize.h, ctx->HeadlessVideo ? 32 : 0,
                                           SDL_HWSURFACE | SDL_RESIZABLE | SDL_ASYNCBLIT | SDL_HWACCEL);
        ctx->screen = screen;
      }
      if (!screen) {
        GetLogger()->Log(ctx->Host->LogSender(), llFatal, "Failed to set video mode");
        return TPlaybackEventResult::Failed;
      }
      // The size is taken from the surface obtained, not from the event, because SDL may grant
      // something other than what was asked.
      ctx->ScreenWidth = screen->w;
      ctx->ScreenHeight = screen->h;
      is->display.width = screen->w;
      is->display.height = screen->h;
      is->no_background = 0;
      is->display.force_refresh = 1;
      return TPlaybackEventResult::Handled;
    }
    case SDL_KEYDOWN:
      return TPlaybackEventResult::KeyDown;
    case SDL_MOUSEBUTTONDOWN:
      return TPlaybackEventResult::MouseDown;
    case SDL_MOUSEMOTION:
      return TPlaybackEventResult::MouseMove;
    case kWindowEvent:
      if (!apply_window_requests(ctx, is.get())) {
        GetLogger()->Log(ctx->Host->LogSender(), llFatal, "Failed to set video mode");
        return TPlaybackEventResult::Failed;
      }
      return TPlaybackEventResult::Handled;
    case SDL_VIDEOEXPOSE:
    case kRefreshEvent:
      // Nothing is painted here; the next round of WaitForEvent sees the flag and refreshes,
      // paused or not.
      is->display.force_refresh = 1;
      return TPlaybackEventResult::Handled;
    case kAllocEvent:
      // An event may still be queued from an earlier playback. Its data1 then names another state,
      // and it is ignored.
      if (event.user.data1 == is.get()) allocate_overlay(ctx, is.get());
      // A failed allocation has shut the playback down.
      if (CurrentState() != is) return TPlaybackEventResult::Ended;
      return TPlaybackEventResult::Handled;
    default:
      return TPlaybackEventResult::Handled;
  }
}

void TPlayback::PushEvent(SDL_Event& event) { push_player_event(FContext.get(), event); }
void TPlayback::PushQuit(const TPlaybackState& is) { push_quit_event(FContext.get(), is.get()); }
void TPlayback::ClearScreen() { FContext->screen = nullptr; }

// ---- filter graphs ---------------------------------------------------------------------------------

bool TPlayback::WithFilterGraph(bool video, const std::function<void(AVFilterGraph*)>& call) {
  // This reference keeps the state, and with it the lock, alive until the lock has been left.
  const std::shared_ptr<TVideoState> is = CurrentState();
  if (!is) return false;
  AVFilterGraph* graph;
  if (video) {
    EnterFilterLock(is->filters.VideoFilterLock);
    // Read after the lock is taken, because the graph may be replaced or freed by whoever held it
    // before.
    graph = is->filters.FilterGraph;
    if (graph) call(graph);
    // The lock is left by hand, as EnterFilterLock is no guard object. `call` must therefore
    // return normally and not throw.
    is->filters.VideoFilterLock.Leave();
  } else {
    EnterFilterLock(is->filters.AudioFilterLock);
    graph = is->filters.agraph;
    if (graph) call(graph);
    is->filters.AudioFilterLock.Leave();
  }
  // By now the lock is released, so the pointer is just compared with null and not followed.
  return graph != nullptr;
}

int TPlayback::SendGraphCommand(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, char* res,
                                int res_len, int flags) {
  return send_graph_command(graph, target, cmd, arg, res, res_len, flags);
}

int TPlayback::QueueGraphCommand(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, int flags,
                                 double ts) {
  return queue_graph_command(graph, target, cmd, arg, flags, ts);
}

// ---- frame capture ---------------------------------------------------------------------------------

THostPictureRef TPlayback::HostPicture() const {
  const std::shared_ptr<TVideoState> is = CurrentState();
  return is ? host_output_newest(is.get()) : nullptr;
}

void TPlayback::CapturePicture(TFormatConverter* converter, std::int64_t& pts) {
  TBitmap* bitmap = converter->Bitmap();
  pts = -1;
  // The state stays alive while it is referenced here, whatever the play thread does meanwhile.
  const std::shared_ptr<TVideoState> is = CurrentState();
  const bool has_video = is && is->video_stream >= 0;
  if (!has_video) {
    // An empty bitmap tells the caller that there is no video, as opposed to a black one, which
    // means no picture yet.
    bitmap->SetSize(0, 0);
    return;
  }
  bitmap->SetPixelFormat(converter->BMPPixFmt());
  // A size not yet known may be negative and is taken as 0. The black fill below is what the
  // caller gets if the method returns before a picture is converted.
  bitmap->SetSize(std::max(0, is->viddec_width.load()), std::max(0, is->viddec_height.load()));
  bitmap->Fill(TPixelRGB{0, 0, 0});

  // The play thread frees or replaces overlays only under this lock; the video thread may still
  // write the pixels of an element the display has let go of, which fill_seq reveals.
  TCriticalSectionGuard overlays(is->display.OverlayLock);
  TFrameQueue& q = is->pictq;
  // shown_any keeps an element that was never displayed from being captured, and a queue without a
  // size has no elements to look at.
  if (!q.shown_any.load(std::memory_order_acquire) || q.max_size <= 0) return;
  const TPlayerSDL& sdl = FContext->SDL;
  // The number of attempts is limited, so a decoder that keeps writing cannot hold the caller, and
  // OverlayLock with it, for ever.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The index is read anew at each attempt, since the display may have moved on to another
    // element meanwhile.
    TQueuedFrame* vp = &q.queue[q.cindex.load(std::memory_order_acquire)];
    const unsigned seq = vp->fill_seq.load(std::memory_order_acquire);
    pts = MediaTime(is.get(), vp->shown_pts.load(std::memory_order_relaxed));
    SDL_Overlay* overlay = vp->overlay;
    if (!overlay) return;
    // An odd number means that the element is being written at this moment, so a copy would be
    // wasted; the thread gives way and tries again.
    if (seq & 1) {
      std::this_thread::yield();
      continue;
    }
    sdl.SDL_LockYUVOverlay(overlay);
    TAVPicture picture;
    // The overlay stores its planes as Y, V, U, while YUV420P expects Y, U, V. Planes 1 and 2 are
    // therefore swapped, and their pitches have to be swapped with them, or the colours would come
    // out wrong.
    picture.data[0] = overlay->pixels[0];
    picture.data[1] = overlay->pixels[2];
    picture.data[2] = overlay->pixels[1];
    picture.linesize[0] = overlay->pitches[0];
    picture.linesize[1] = overlay->pitches[2];
    picture.linesize[2] = overlay->pitches[1];
    const bool ok = converter->PictureToRGB(&picture, AV_PIX_FMT_YUV420P, overlay->w, overlay->h, true,
                                            vp->colorspace.load(std::memory_order_relaxed),
                                            vp->color_range.load(std::memory_order_relaxed));
    sdl.SDL_UnlockYUVOverlay(overlay);
    if (!ok) {
      bitmap->SetSize(0, 0);
      return;
    }
    // The fence keeps the reading of the pixels ahead of the second look at the number. If it was
    // 6 before and is 6 now, the copy is of one picture; if it is 8, the element was rewritten and
    // the copy is made again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (vp->fill_seq.load(std::memory_order_relaxed) == seq) return;
  }
  // The decoder kept rewriting the element: the last copy may mix two pictures.
}

// ---- for the hooks ---------------------------------------------------------------------------------

std::int64_t TPlayback::MediaTime(const TVideoState* is, double pts) {
  // NaN has no meaningful integer value, so it is caught before the rounding. Otherwise 2.5 s with
  // a StartTime of 500,000 gives 2,000,000.
  if (std::isnan(pts)) return kNoPTSValue;
  return std::llrint(pts * 1000000.0) - is->demux.StartTime;
}

void TPlayback::AudioOutputFormat(const TVideoState* is, int& freq, int& channels) {
  // Taken from the output side, so the values can differ from those of the audio stream in the
  // file.
  freq = is->aout.audio_tgt.freq;
  channels = is->aout.audio_tgt.channels;
}

}  // namespace vantor

// TCustomPlayer: construction, destruction, the per-open reset, the failure report and the plain
// accessors of the component surface.
#include "player/custom_player.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <thread>

#include "loader/ff_loader.h"
#include "loader/sdl_loader.h"
#include "engine/engine_sdl.h"
#include "engine/playback.h"
#include "platform/main_thread.h"
#include "player/player_engine_host.h"
#include "player/player_threads.h"
#include "player/player_seams.h"
#include "support/logger.h"

namespace vantor {

// Creates the sub-objects and finishes with ResetState, which has to come last: it goes through
// FPlayback at once and, when the media libraries are already loaded, through FOptions as well.
TCustomPlayer::TCustomPlayer(TComponent* AOwner) : TFFBaseComponent(AOwner) {
  // The window-procedure thunk (FObjectInstance) is made by the window integration when it
  // subclasses a host window; both saved procedures start as none and hijacking is on (initialisers).
  FSDLLoader = std::make_unique<TSDLLoader>();
  FSDL = std::make_unique<TPlayerSDL>();
  FAutoLoadSDL = true;
  FPlayback.reset(new TPlayback);
  FEngineHost.reset(new TPlayerEngineHost(this));
  FOptions = CreateOptionStore();
  FEngineOptions = CreateOptionStore();
  FDecoder = CreatePlayerDecoder();

  // Manual reset and initially set: before the first playback there is nothing to wait for, so a
  // wait on it returns at once.
  FStopEvent = std::make_unique<TEvent>(true, true);
  FPlayEvent = std::make_unique<TPlayEventRing>();
  FEventThread = nullptr;

  FRGBConverter = CreateFormatConverter();
  FHookConverter = CreateFormatConverter();
  // The remaining settings take their defaults from the member initialisers.
  ResetState();
}

TCustomPlayer::~TCustomPlayer() {
  // No event may reach an owner that is half destroyed; an open that fails while the player goes
  // reports to nobody either.
  ClearHandlers();
  Stop(true);
  WaitForPlayThreadEnd();
  // An open still under way is abandoned: its state is told to abort, which interrupts the blocking
  // call whatever the read time-out, and the failure report that follows is waited for.
  FPlayback->AbortOpening();
  // Polls every 5 ms, because both an unfinished open and a running failure report still use this
  // player. On the main thread CheckSynchronize runs the calls other threads have queued; without
  // it a thread waiting for such a call could not finish, and this loop would not end.
  while (FPlayback->Opening() || FFailThreads > 0) {
    if (IsMainThread()) CheckSynchronize(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FPlayEvent->Clear();
  if (FEventThread) {
    FEventThread->Terminate();
    delete FEventThread;
    FEventThread = nullptr;
  }

  // Has to come before the reset() below, since it works on the object that reset() frees.
  if (MediaLibrariesLoaded()) ReleaseOptionStore(FEngineOptions.get());
  FEngineOptions.reset();
  FOptions.reset();
  FDecoder.reset();  // reset() clears the field before it frees the object
  FRGBConverter.reset();
  FHookConverter.reset();
  FStopEvent.reset();
  FPlayEvent.reset();
  FObjectInstance.reset();
  FSDLLoader.reset();
  FSDL.reset();
  FEngineHost.reset();
  FPlayback.reset();
}

bool TCustomPlayer::MediaLibrariesLoaded() const { return FFLoader->Loaded(PlayerLibraries); }

// In the constructor FLoading is still false, so the per-open settings are reset there too.
void TCustomPlayer::ResetState() {
  ResetRunState();
  ResetWantedStreams();
  // The stop inside an open keeps what was set for that open.
  if (!FLoading) ResetPerOpenSettings();
}

// The two published values use -1 for "no position", because 0 is a real position at the start of
// a media; FLastPTS has its own marker, kNoPTSValue.
void TCustomPlayer::ResetRunState() {
  FPlayback->ResetRunValues();
  FState = psStop;
  FLastPTS = kNoPTSValue;
  FCurrentPTS = -1;
  FCurrentPos = -1;
}

// What is not listed here, such as volume, mute, speed or sync type, carries over from one open to
// the next. A new per-open setting needs a line here and an ApplyPendingReset call in its setter.
void TCustomPlayer::ResetPerOpenSettings() {
  FSettings.ForceFormat = nullptr;
  FSettings.start_time = kNoPTSValue;
  FSettings.PlayTime = kNoPTSValue;
  FSettings.RepeatType = rtRewind;
  FSettings.VerticalFlip = false;
  FSettings.audio_codec_name.clear();
  FSettings.video_codec_name.clear();
  FSettings.subtitle_codec_name.clear();
  FSettings.SubtitleFile.clear();
  if (MediaLibrariesLoaded()) ResetOptionStore(FOptions.get());
}

// The slots are indexed by media type plus one: video (0) is in slot 1, audio (1) in slot 2,
// subtitles (3) in slot 4.
void TCustomPlayer::ResetWantedStreams() {
  for (std::string& spec : FSettings.WantedStreamSpec) spec.clear();
}

// Setters call this before they store; the other way round, a pending reset would wipe the value
// just set. On another thread it returns with the flags untouched, so the reset stays due.
void TCustomPlayer::ApplyPendingReset() {
  if (!IsMainThread()) return;
  // exchange reads and clears the flag in one step, so a request raised at the same moment is
  // either served now or kept for the next call.
  if (FResetPending.exchange(false)) ResetPerOpenSettings();
  if (FStreamsResetPending.exchange(false)) ResetWantedStreams();
}

int TCustomPlayer::FrameWidth() const { return FPlayback->FrameWidth(); }
int TCustomPlayer::FrameHeight() const { return FPlayback->FrameHeight(); }
// With a playback the engine's live size is returned, otherwise the stored setting. The setter
// writes both.
int TCustomPlayer::ScreenWidth() const { return HasVideoState() ? FPlayback->ScreenWidth() : Fscreen_width; }
int TCustomPlayer::ScreenHeight() const { return HasVideoState() ? FPlayback->ScreenHeight() : Fscreen_height; }
void TCustomPlayer::SetScreenWidth(int v) {
  Fscreen_width = v;
  FPlayback->SetScreenWidth(v);
}
void TCustomPlayer::SetScreenHeight(int v) {
  Fscreen_height = v;
  FPlayback->SetScreenHeight(v);
}
::AVFormatContext* TCustomPlayer::AVFormatContext() const { return FPlayback->FormatContext(); }
bool TCustomPlayer::Deinterlace() const { return FPlayback->Deinterlace(); }
void TCustomPlayer::SetDeinterlace(bool v) { FPlayback->SetDeinterlace(v); }
void TCustomPlayer::SetReadTimeout(int Value) {
  TFFBaseComponent::SetReadTimeout(Value);
  FPlayback->SetReadTimeout(Value);
}
void TCustomPlayer::SetMute(bool v) {
  FMute = v;
  FPlayback->SetMute(v);
}
// A thread that copied a handler before this may still call it, which is why the destructor goes
// on to wait for the threads.
void TCustomPlayer::ClearHandlers() {
  FOnPosition.Clear();
  FOnPlayState.Clear();
  FOnHostPicture.Clear();
  FOnAudioHook.Clear();
  FOnVideoHook.Clear();
  FOnFrameHook.Clear();
  FOnOpenFailed.Clear();
  FOnFileOpen.Clear();
  FOnBeforeFindStreamInfo.Clear();
  FOnKeyDown.Clear();
  FOnMouseDown.Clear();
  FOnMouseMove.Clear();
}
void TCustomPlayer::SetWindowCaption(const std::string& v) {
  FSettings.WindowCaption = v;
  FPlayback->SetWindowCaption(v);
}
// A host window only masks the setting: the stored flag is kept and shows again once FScreenHandle
// is 0.
bool TCustomPlayer::FullScreen() const { return FSettings.is_full_screen && !FScreenHandle; }
void TCustomPlayer::SetFullScreen(bool v) {
  FSettings.is_full_screen = v;
  FPlayback->SetFullScreen(v);
}
void TCustomPlayer::ShowOSD(const std::string& Text, int DurationMs, double Progress) {
  FPlayback->ShowOSD(Text, DurationMs, Progress);
}
bool TCustomPlayer::Seeking() const { return FPlayback->Seeking(); }
std::string TCustomPlayer::VideoFilters() const {
  TCriticalSectionGuard guard(FHandlerLock);
  return Fvfilters;
}
// Only stores the text; the lock keeps the video thread from reading the string while it is being
// replaced.
void TCustomPlayer::SetVideoFilters(const std::string& v) {
  TCriticalSectionGuard guard(FHandlerLock);
  Fvfilters = v;
}
int TCustomPlayer::seek_by_bytes() const { return FPlayback->seek_by_bytes(); }
void TCustomPlayer::Setseek_by_bytes(int v) { FPlayback->Setseek_by_bytes(v); }
int TCustomPlayer::infinite_buffer() const { return FPlayback->infinite_buffer(); }
void TCustomPlayer::Setinfinite_buffer(int v) { FPlayback->Setinfinite_buffer(v); }

// Copied field by field from one Figures() call; a figure added to both structs keeps its default
// here until it gets a line too.
TCustomPlayer::TPlaybackStats TCustomPlayer::PlaybackStats() const {
  const TPlaybackFigures f = FPlayback->Figures();
  TPlaybackStats s;
  s.Shown = f.Shown;
  s.DropsEarly = f.DropsEarly;
  s.DropsLate = f.DropsLate;
  s.FirstPictureMs = f.FirstPictureMs;
  s.OpenMs = f.OpenMs;
  s.InfoMs = f.InfoMs;
  s.ComponentsMs = f.ComponentsMs;
  s.GraphMs = f.GraphMs;
  s.FirstPacketMs = f.FirstPacketMs;
  s.FirstDecodedMs = f.FirstDecodedMs;
  s.AVMeanMs = f.AVMeanMs;
  s.AVMaxMs = f.AVMaxMs;
  s.DisplayWidth = f.DisplayWidth;
  s.DisplayHeight = f.DisplayHeight;
  return s;
}

// With AStore false the earlier LastErrMsg stays. Logging happens before FLastErrMsgLock is taken,
// so the logger never runs under it.
void TCustomPlayer::ReportError(const std::string& AMsg, bool AStore) {
  GetLogger()->Log(this, llError, AMsg);
  if (AStore) SetLastErrMsg(AMsg);
}

std::string TCustomPlayer::LastErrMsg() const {
  TCriticalSectionGuard guard(FLastErrMsgLock);
  return FLastErrMsg;
}

void TCustomPlayer::SetLastErrMsg(const std::string& AMsg) {
  TCriticalSectionGuard guard(FLastErrMsgLock);
  FLastErrMsg = AMsg;
}

void TCustomPlayer::SetAudioVolume(int value) {
  // Clamped as an int before the cast, so an out-of-range value cannot wrap in the narrower type:
  // 200 becomes 128 and -5 becomes 0.
  FAudioVolume = static_cast<TAudioVolume>(std::clamp(value, 0, static_cast<int>(kMaxAudioVolume)));
  FPlayback->SetAudioVolume(FAudioVolume);
}

// Red is in the lowest byte, then green, then blue: R 255, G 128, B 0 gives 255 + 32768 = 33023
// (0x0080FF).
std::uint32_t TCustomPlayer::BackColor() const {
  return FBackColorR + FBackColorG * 256u + FBackColorB * 65536u;
}

// Same byte order as BackColor; the initial 255, 255, 255 gives 16777215 (0xFFFFFF).
std::uint32_t TCustomPlayer::WaveColor() const {
  return FWaveColorR + FWaveColorG * 256u + FWaveColorB * 65536u;
}


int TCustomPlayer::VideoHookBitsPixel() const {
  const int bits = ConverterBitsPixel(FRGBConverter.get());
  assert(bits == ConverterBitsPixel(FHookConverter.get()) && "both converters hold the same bits per pixel");
  return bits;
}

// Both converters have to change together, since VideoHookBitsPixel reads the first and asserts
// that the second agrees.
void TCustomPlayer::SetVideoHookBitsPixel(int value) {
  SetConverterBitsPixel(FRGBConverter.get(), value);
  SetConverterBitsPixel(FHookConverter.get(), value);
}

}  // namespace vantor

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
#include "engine/video_state.h"
#include "platform/main_thread.h"
#include "player/player_engine_host.h"
#include "player/player_threads.h"
#include "player/player_seams.h"
#include "support/logger.h"

namespace vantor {

TCustomPlayer::TCustomPlayer(TComponent* AOwner) : TFFBaseComponent(AOwner) {
  // The window-procedure thunk (FObjectInstance) is made by the window integration when it
  // subclasses a host window; both saved procedures start as none and hijacking is on (initialisers).
  FSDLLoader = std::make_unique<TSDLLoader>();
  FSDL = std::make_unique<TPlayerSDL>();
  FAutoLoadSDL = true;
  FEngine.reset(new TEngineContext);
  FEngineHost.reset(new TPlayerEngineHost(this));
  FOptions = CreateOptionStore();
  FEngineOptions = CreateOptionStore();
  FDecoder = CreatePlayerDecoder();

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
  {
    TCriticalSectionGuard guard(FEngine->StateLock);
    if (FEngine->VideoStateCB) FEngine->VideoStateCB->abort_request = 1;
  }
  auto opening = [this] {
    TCriticalSectionGuard guard(FEngine->StateLock);
    return FEngine->VideoStateCB != nullptr;
  };
  while (opening() || FFailThreads > 0) {
    if (IsMainThread()) CheckSynchronize(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FPlayEvent->Clear();
  if (FEventThread) {
    FEventThread->Terminate();
    delete FEventThread;
    FEventThread = nullptr;
  }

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
  FEngine.reset();
}

bool TCustomPlayer::MediaLibrariesLoaded() const { return FFLoader->Loaded(PlayerLibraries); }

void TCustomPlayer::ResetState() {
  ResetRunState();
  ResetWantedStreams();
  // The stop inside an open keeps what was set for that open.
  if (!FLoading) ResetPerOpenSettings();
}

void TCustomPlayer::ResetRunState() {
  FEngine->screen = nullptr;
  FState = psStop;
  FLastPTS = kNoPTSValue;
  FCurrentPTS = -1;
  FCurrentPos = -1;
  FEngine->seek_by_bytes = -1;
  FEngine->infinite_buffer = -1;
  FEngine->FrameWidth = 0;
  FEngine->FrameHeight = 0;
  FEngine->SeekEvent.SetEvent();
  FEngine->Seeking = false;
}

void TCustomPlayer::ResetPerOpenSettings() {
  Ffile_iformat = nullptr;
  Fstart_time = kNoPTSValue;
  FPlayTime = kNoPTSValue;
  FRepeatType = rtRewind;
  FVerticalFlip = false;
  Faudio_codec_name.clear();
  Fvideo_codec_name.clear();
  Fsubtitle_codec_name.clear();
  FSubtitleFile.clear();
  if (MediaLibrariesLoaded()) ResetOptionStore(FOptions.get());
}

void TCustomPlayer::ResetWantedStreams() {
  for (std::string& spec : Fwanted_stream_spec) spec.clear();
}

void TCustomPlayer::ApplyPendingReset() {
  if (!IsMainThread()) return;
  if (FResetPending.exchange(false)) ResetPerOpenSettings();
  if (FStreamsResetPending.exchange(false)) ResetWantedStreams();
}

int TCustomPlayer::FrameWidth() const { return FEngine->FrameWidth; }
int TCustomPlayer::FrameHeight() const { return FEngine->FrameHeight; }
int TCustomPlayer::ScreenWidth() const { return HasVideoState() ? FEngine->ScreenWidth.load() : Fscreen_width; }
int TCustomPlayer::ScreenHeight() const { return HasVideoState() ? FEngine->ScreenHeight.load() : Fscreen_height; }
void TCustomPlayer::SetScreenWidth(int v) {
  Fscreen_width = v;
  FEngine->ScreenWidth = v;
}
void TCustomPlayer::SetScreenHeight(int v) {
  Fscreen_height = v;
  FEngine->ScreenHeight = v;
}
::AVFormatContext* TCustomPlayer::AVFormatContext() const { return FEngine->FormatContext; }
bool TCustomPlayer::Deinterlace() const { return FEngine->Deinterlace; }
void TCustomPlayer::SetDeinterlace(bool v) { FEngine->Deinterlace = v; }
void TCustomPlayer::SetReadTimeout(int Value) {
  TFFBaseComponent::SetReadTimeout(Value);
  FEngine->ReadTimeout = Value;
}
void TCustomPlayer::SetMute(bool v) {
  FMute = v;
  FEngine->Mute = v;
}
void TCustomPlayer::ClearHandlers() {
  FOnPosition.Clear();
  FOnPlayState.Clear();
  FOnAudioHook.Clear();
  FOnVideoHook.Clear();
  FOnFrameHook.Clear();
  FOnOpenFailed.Clear();
  FOnFileOpen.Clear();
  FOnBeforeFindStreamInfo.Clear();
  FOnKeyDown.Clear();
}
bool TCustomPlayer::Seeking() const { return FEngine->Seeking; }
std::string TCustomPlayer::VideoFilters() const {
  TCriticalSectionGuard guard(FHandlerLock);
  return Fvfilters;
}
void TCustomPlayer::SetVideoFilters(const std::string& v) {
  TCriticalSectionGuard guard(FHandlerLock);
  Fvfilters = v;
}
int TCustomPlayer::seek_by_bytes() const { return FEngine->seek_by_bytes; }
void TCustomPlayer::Setseek_by_bytes(int v) { FEngine->seek_by_bytes = v; }
int TCustomPlayer::infinite_buffer() const { return FEngine->infinite_buffer; }
void TCustomPlayer::Setinfinite_buffer(int v) { FEngine->infinite_buffer = v; }

TCustomPlayer::TPlaybackStats TCustomPlayer::PlaybackStats() const {
  TPlaybackStats s;
  s.Shown = FEngine->PicturesShown;
  if (std::shared_ptr<TVideoState> is = CurrentState()) {
    s.DropsEarly = is->frame_drops_early;
    s.DropsLate = is->frame_drops_late;
  } else {
    s.DropsEarly = FLastDropsEarly;
    s.DropsLate = FLastDropsLate;
  }
  const std::int64_t first = FEngine->FirstPictureTime;
  if (first) s.FirstPictureMs = double(first - FEngine->OpenStartTime) / 1000.0;
  const std::int64_t n = FEngine->AVDiffCount;
  if (n) s.AVMeanMs = FEngine->AVDiffSum / double(n) * 1000.0;
  s.AVMaxMs = FEngine->AVDiffMax * 1000.0;
  {
    TCriticalSectionGuard guard(FEngine->DisplayRectLock);
    s.DisplayWidth = FEngine->DisplayRect.Right - FEngine->DisplayRect.Left;
    s.DisplayHeight = FEngine->DisplayRect.Bottom - FEngine->DisplayRect.Top;
  }
  return s;
}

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
  FAudioVolume = static_cast<TAudioVolume>(std::clamp(value, 0, static_cast<int>(kMaxAudioVolume)));
  FEngine->AudioVolume = FAudioVolume;
}

std::uint32_t TCustomPlayer::BackColor() const {
  return FBackColorR + FBackColorG * 256u + FBackColorB * 65536u;
}

std::uint32_t TCustomPlayer::WaveColor() const {
  return FWaveColorR + FWaveColorG * 256u + FWaveColorB * 65536u;
}


int TCustomPlayer::VideoHookBitsPixel() const {
  const int bits = ConverterBitsPixel(FRGBConverter.get());
  assert(bits == ConverterBitsPixel(FHookConverter.get()) && "both converters hold the same bits per pixel");
  return bits;
}

void TCustomPlayer::SetVideoHookBitsPixel(int value) {
  SetConverterBitsPixel(FRGBConverter.get(), value);
  SetConverterBitsPixel(FHookConverter.get(), value);
}

}  // namespace vantor

// TCustomPlayer: construction, destruction, the per-open reset, the failure report and the plain
// accessors of the component surface.
#include "player/custom_player.h"

#include <algorithm>
#include <cassert>

#include "loader/ff_loader.h"
#include "loader/sdl_loader.h"
#include "player/player_sdl.h"
#include "player/player_seams.h"
#include "support/logger.h"

namespace vantor {

TCustomPlayer::TCustomPlayer(TComponent* AOwner) : TFFBaseComponent(AOwner) {
  // The window-procedure thunk (FObjectInstance) is made by the window integration when it
  // subclasses a host window; both saved procedures start as none and hijacking is on (initialisers).
  FSDLLoader = std::make_unique<TSDLLoader>();
  FSDL = std::make_unique<TPlayerSDL>();
  FAutoLoadSDL = true;
  FUpdateRectLock = std::make_unique<TCriticalSection>();
  FDisplayRectLock = std::make_unique<TCriticalSection>();
  FOptions = CreateOptionStore();
  FDecoder = CreatePlayerDecoder();

  FDataLock = std::make_unique<TMutexObj>();
  FSeekEvent = std::make_unique<TEvent>(true, true);
  FPictEvent = std::make_unique<TEvent>(true, true);
  FStopEvent = std::make_unique<TEvent>(true, true);
  FPlayEvent = std::make_unique<TPlayEventRing>();
  FEventThread = nullptr;

  FRGBConverter = CreateFormatConverter();
  FHookConverter = CreateFormatConverter();
  // The remaining settings take their defaults from the member initialisers.
  ResetState();
}

TCustomPlayer::~TCustomPlayer() {
  // No event may reach an owner that is half destroyed.
  FOnPosition = nullptr;
  FOnPlayState = nullptr;
  FOnAudioHook = nullptr;
  FOnVideoHook = nullptr;
  FOnFrameHook = nullptr;
  Stop(true);
  FPlayEvent->Clear();
  // The event thread, once event delivery creates one per open, is ended and freed here.

  FOptions.reset();
  FDecoder.reset();  // reset() clears the field before it frees the object
  FRGBConverter.reset();
  FHookConverter.reset();
  FSeekEvent.reset();
  FPictEvent.reset();
  FStopEvent.reset();
  FPlayEvent.reset();
  FDataLock.reset();
  FObjectInstance = nullptr;
  FSDLLoader.reset();
  FSDL.reset();
  FDisplayRectLock.reset();
  FUpdateRectLock.reset();
}

bool TCustomPlayer::MediaLibrariesLoaded() const { return FFLoader->Loaded(PlayerLibraries); }

void TCustomPlayer::ResetState() {
  Fscreen = nullptr;
  FState = psStop;
  FLastPTS = kNoPTSValue;
  FCurrentPTS = -1;
  FCurrentPos = -1;
  for (std::string& spec : Fwanted_stream_spec) spec.clear();
  Fseek_by_bytes = -1;
  FFrameWidth = 0;
  FFrameHeight = 0;
  // The stop inside an open keeps what was set for that open.
  if (!FLoading) {
    Ffile_iformat = nullptr;
    Fstart_time = kNoPTSValue;
    FPlayTime = kNoPTSValue;
    FRepeatType = rtRewind;
    FVerticalFlip = false;
    Faudio_codec_name.clear();
    Fvideo_codec_name.clear();
    Fsubtitle_codec_name.clear();
    if (MediaLibrariesLoaded()) ResetOptionStore(FOptions.get());
  }
  FSeekEvent->SetEvent();
  FSeeking = false;
}

void TPlayEventRing::Clear() {
  TMutexGuard guard(Lock);
  Head = 0;
  Tail = 0;
  for (TPlayEventEntry& entry : Entries) entry = TPlayEventEntry{};
  Event.SetEvent();
}

void TCustomPlayer::ReportError(const std::string& AMsg, bool AStore) {
  GetLogger()->Log(this, llError, AMsg);
  if (AStore) SetLastErrMsg(AMsg);
}

std::string TCustomPlayer::LastErrMsg() const {
  std::lock_guard<std::mutex> guard(FLastErrMsgLock);
  return FLastErrMsg;
}

void TCustomPlayer::SetLastErrMsg(const std::string& AMsg) {
  std::lock_guard<std::mutex> guard(FLastErrMsgLock);
  FLastErrMsg = AMsg;
}

void TCustomPlayer::SetAudioVolume(int value) {
  FAudioVolume = static_cast<TAudioVolume>(std::clamp(value, 0, static_cast<int>(kMaxAudioVolume)));
}

std::uint32_t TCustomPlayer::BackColor() const {
  return FBackColorR + FBackColorG * 256u + FBackColorB * 65536u;
}

std::uint32_t TCustomPlayer::WaveColor() const {
  return FWaveColorR + FWaveColorG * 256u + FWaveColorB * 65536u;
}

void TCustomPlayer::SetWaveColor(std::uint32_t value) {
  FWaveColorR = value & 0xFF;
  FWaveColorG = (value >> 8) & 0xFF;
  FWaveColorB = (value >> 16) & 0xFF;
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

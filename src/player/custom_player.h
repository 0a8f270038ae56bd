#pragma once
// TCustomPlayer: the player component's public face. It owns the option store, the decoder object,
// its own SDL loader and SDL entry table, two format converters and the locks and signals of playback,
// and keeps the settings the engine reads at open. Opening, stopping, the play loop, control, event
// delivery, window integration, filter commands and hooks act through these fields.
//
// Threads:
//   - construction, destruction, the library wrappers, settings and control calls: the caller's
//     (main) thread; they take no lock;
//   - fields marked "play thread" are written by the playback threads and read by the main thread
//     without a lock, so they are atomics;
//   - the engine's video state (FVideoState) is created by an open and freed by the teardown of a
//     playback; it is published through an atomic pointer.
// Lock order where two are taken: FDataLock, then FUpdateRectLock, then FDisplayRectLock.
// FLastErrMsgLock is taken alone, only around a read or write of the text.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "loader/my_utils.h"
#include "platform/sync.h"
#include "player/player_types.h"
#include "support/base_component.h"

struct AVInputFormat;
struct AVPacket;

namespace vantor {

class TFFOptions;
class TFFDecoder;
class TSDLLoader;
class TFormatConverter;
class TEventThread;
struct TVideoState;
// The player's copy of the SDL entry points (player/player_sdl.h): one field per entry, typed from
// SDL's own declarations. Kept out of this header so that hosts never see SDL's headers.
struct TPlayerSDL;

// Deleter of a sub-object whose class belongs to another module; each specialisation is defined
// beside the factory that creates such objects, so this header needs none of their declarations.
template <class T>
struct TOwnedDeleter {
  void operator()(T* p) const;
};

// The event ring shared by the play thread (producer) and the event thread (consumer).
struct TPlayEventEntry {
  TPlayState State = psStop;
  std::int64_t PTS = 0;
};
struct TPlayEventRing {
  static constexpr int kSize = 10;
  // Empties the ring and signals Event, so that a waiting event thread looks again and finds nothing.
  void Clear();
  TMutexObj Lock;                            // guards Head, Tail and Entries
  TEvent Event{true, false};                 // set while entries are pending, and by Clear
  int Head = 0;                              // guarded by Lock
  int Tail = 0;                              // guarded by Lock
  TPlayEventEntry Entries[kSize];            // guarded by Lock
};

class TCustomPlayer : public TFFBaseComponent {
public:
  explicit TCustomPlayer(TComponent* AOwner = nullptr);
  ~TCustomPlayer() override;
  std::string ClassName() const override { return "TCustomPlayer"; }

  // ---- media libraries and SDL
  bool AVLibLoaded() const;
  // Loads the eight media libraries from APath (then the system), SDL ("libSDL-1.2.so.0") when
  // AAutoLoadSDL, and the optional tempo library. False with LastErrMsg on failure.
  bool LoadAVLib(const TPathFileName& APath, bool AAutoLoadSDL = true);
  void UnloadAVLib();
  bool SDLLibLoaded() const;
  bool LoadSDLLib(const TPathFileName& APath, const TPathFileName& AFile);
  void UnloadSDLLib();
  // Version id reported by the tempo library; 0 when it is not loaded.
  int SoundTouchVer() const { return FSoundTouchVer; }

  // ---- FFmpeg-style options for the next open
  bool opt_default(const std::string& opt, const std::string& arg);
  // "-name value" pairs in command-line form; true when every pair was accepted.
  bool DefaultOptions(const std::string& AOptions);

  // ---- open and stop
  bool Open(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused = false);
  bool TryOpen(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused = false);
  void Stop(bool AWaitForStop = true);

  // ---- playback control
  void Pause();
  void Resume();
  void TogglePause();
  void ToggleAudioDisplay();
  void StepToNextFrame();
  void Seek(std::int64_t APTS, TSeekFlags ASeekFlags = {}, bool AWaitForSeekEnd = false);
  void Seek(double ADelta, TSeekFlags ASeekFlags = {}, bool AWaitForSeekEnd = false);
  void FlushQueue();

  // ---- failure report: an error-level log line with this player as sender; stored in LastErrMsg
  // when AStore is set.
  void ReportError(const std::string& AMsg, bool AStore = true);
  std::string LastErrMsg() const;

  // ---- properties
  bool DisableAudio() const { return Faudio_disable; }
  void SetDisableAudio(bool v) { Faudio_disable = v; }
  bool DisableVideo() const { return Fvideo_disable; }
  void SetDisableVideo(bool v) { Fvideo_disable = v; }
  bool DisableSubtitle() const { return Fsubtitle_disable; }
  void SetDisableSubtitle(bool v) { Fsubtitle_disable = v; }
  bool DisableDisplay() const { return Fdisplay_disable; }
  void SetDisableDisplay(bool v) { Fdisplay_disable = v; }
  // Input format name; empty: probe. Setting an unknown name raises Exception("Unknown input format: %s").
  std::string ForceFormat() const;
  void SetForceFormat(const std::string& value);
  int FrameWidth() const { return FFrameWidth.load(); }
  int FrameHeight() const { return FFrameHeight.load(); }
  int ScreenWidth() const { return Fscreen_width; }
  void SetScreenWidth(int v) { Fscreen_width = v; }
  int ScreenHeight() const { return Fscreen_height; }
  void SetScreenHeight(int v) { Fscreen_height = v; }
  ::AVFormatContext* AVFormatContext() const { return FAVFormatContext.load(); }
  TPathFileName FileName() const { return Finput_filename; }
  THandle ScreenHandle() const { return FScreenHandle; }
  bool HijackWndProc() const { return FHijackWndProc; }
  void SetHijackWndProc(bool v) { FHijackWndProc = v; }
  bool HijackCursor() const { return FHijackCursor; }
  void SetHijackCursor(bool v) { FHijackCursor = v; }
  int AudioStreamIndex() const;
  void SetAudioStreamIndex(int value);
  int VideoStreamIndex() const;
  void SetVideoStreamIndex(int value);
  int SubtitleStreamIndex() const;
  void SetSubtitleStreamIndex(int value);
  // Media information of the open file; created with the player.
  TFFDecoder* Decoder() const { return FDecoder.get(); }
  float AspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(float value);
  TAudioDriver AudioDriver() const { return FAudioDriver; }
  void SetAudioDriver(TAudioDriver v) { FAudioDriver = v; }
  TVideoDriver VideoDriver() const { return FVideoDriver; }
  void SetVideoDriver(TVideoDriver v) { FVideoDriver = v; }
  bool AudioHook() const { return FAudioHook; }
  void SetAudioHook(bool v) { FAudioHook = v; }
  bool VideoHook() const { return FVideoHook; }
  void SetVideoHook(bool v) { FVideoHook = v; }
  bool FrameHook() const { return FFrameHook; }
  void SetFrameHook(bool v) { FFrameHook = v; }
  TAudioVolume AudioVolume() const { return FAudioVolume; }
  void SetAudioVolume(int value);  // clamped to 0..128
  std::uint32_t BackColor() const;
  void SetBackColor(std::uint32_t value);
  std::uint32_t WaveColor() const;
  void SetWaveColor(std::uint32_t value);
  bool Mute() const { return FMute; }
  void SetMute(bool v) { FMute = v; }
  std::int64_t CurrentPTS() const { return FCurrentPTS; }
  std::int64_t CurrentPos() const { return FCurrentPos; }
  bool CheckIOEOF() const { return FCheckIOEOF; }
  void SetCheckIOEOF(bool v) { FCheckIOEOF = v; }
  bool CheckIOERR() const { return FCheckIOERR; }
  void SetCheckIOERR(bool v) { FCheckIOERR = v; }
  bool CheckReadPause() const { return FCheckReadPause; }
  void SetCheckReadPause(bool v) { FCheckReadPause = v; }
  bool NegativeOneAsEOF() const { return FNegativeOneAsEOF; }
  void SetNegativeOneAsEOF(bool v) { FNegativeOneAsEOF = v; }
  bool Deinterlace() const { return FDeinterlace; }
  void SetDeinterlace(bool v) { FDeinterlace = v; }
  bool DisableAudioFilter() const { return FDisableAudioFilter; }
  void SetDisableAudioFilter(bool v) { FDisableAudioFilter = v; }
  bool DisableVideoFilter() const { return FDisableVideoFilter; }
  void SetDisableVideoFilter(bool v) { FDisableVideoFilter = v; }
  bool ResetFilterAfterSeeking() const { return FResetFilterAfterSeeking; }
  void SetResetFilterAfterSeeking(bool v) { FResetFilterAfterSeeking = v; }
  bool OpenInCallerThread() const { return FOpenInCallerThread; }
  void SetOpenInCallerThread(bool v) { FOpenInCallerThread = v; }
  bool Paused() const;
  TPlayState PlayState() const { return FState; }
  std::int64_t PlayTime() const { return FPlayTime; }
  void SetPlayTime(std::int64_t v) { FPlayTime = v; }
  int QueueSize() const;
  double PlaybackSpeed() const { return FPlaybackSpeed; }
  void SetPlaybackSpeed(double value);
  Tav_sync_type SyncType() const { return Fav_sync_type; }
  void SetSyncType(Tav_sync_type value);
  Tav_sync_type av_sync_type() const { return Fav_sync_type; }
  void Setav_sync_type(Tav_sync_type value) { SetSyncType(value); }
  bool UseSoundTouch() const { return FUseSoundTouch; }
  void SetUseSoundTouch(bool v) { FUseSoundTouch = v; }
  TRepeatType RepeatType() const { return FRepeatType; }
  void SetRepeatType(TRepeatType v) { FRepeatType = v; }
  bool Seeking() const { return FSeeking; }
  TShowMode ShowMode() const { return FShowMode; }
  void SetShowMode(TShowMode value);
  // The setter seeks when a media is open; start_time only stores.
  std::int64_t StartTime() const { return Fstart_time; }
  void SetStartTime(std::int64_t value);
  std::int64_t start_time() const { return Fstart_time; }
  void Setstart_time(std::int64_t v) { Fstart_time = v; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }
  bool UseAudioPosition() const { return FUseAudioPosition; }
  void SetUseAudioPosition(bool v) { FUseAudioPosition = v; }
  std::int64_t PositionInterval() const { return FPositionInterval; }
  void SetPositionInterval(std::int64_t v) { FPositionInterval = v; }
  bool VerticalFlip() const { return FVerticalFlip; }
  void SetVerticalFlip(bool v) { FVerticalFlip = v; }
  std::string VideoFilters() const { return Fvfilters; }
  void SetVideoFilters(const std::string& v) { Fvfilters = v; }
  std::string AudioFilters() const { return Fafilters; }
  void SetAudioFilters(const std::string& v) { Fafilters = v; }
  bool AutoRotate() const { return Fautorotate; }
  void SetAutoRotate(bool v) { Fautorotate = v; }
  // Bits per pixel of hook and capture bitmaps (8, 15, 16, 24, 32), held by both format converters.
  int VideoHookBitsPixel() const;
  void SetVideoHookBitsPixel(int value);
  bool is_full_screen() const { return Fis_full_screen; }
  void Setis_full_screen(bool v) { Fis_full_screen = v; }
  std::string wanted_video_stream_spec() const { return WantedStreamSpec(0); }
  void Setwanted_video_stream_spec(const std::string& v) { SetWantedStreamSpec(0, v); }
  std::string wanted_audio_stream_spec() const { return WantedStreamSpec(1); }
  void Setwanted_audio_stream_spec(const std::string& v) { SetWantedStreamSpec(1, v); }
  std::string wanted_subtitle_stream_spec() const { return WantedStreamSpec(3); }
  void Setwanted_subtitle_stream_spec(const std::string& v) { SetWantedStreamSpec(3, v); }
  int seek_by_bytes() const { return Fseek_by_bytes; }
  void Setseek_by_bytes(int v) { Fseek_by_bytes = v; }
  bool fast() const { return Ffast; }
  void Setfast(bool v) { Ffast = v; }
  bool genpts() const { return Fgenpts; }
  void Setgenpts(bool v) { Fgenpts = v; }
  int decoder_reorder_pts() const { return Fdecoder_reorder_pts; }
  void Setdecoder_reorder_pts(int v) { Fdecoder_reorder_pts = v; }
  int framedrop() const { return Fframedrop; }
  void Setframedrop(int v) { Fframedrop = v; }
  int infinite_buffer() const { return Finfinite_buffer; }
  void Setinfinite_buffer(int v) { Finfinite_buffer = v; }
  std::string audio_codec_name() const { return Faudio_codec_name; }
  void Setaudio_codec_name(const std::string& v) { Faudio_codec_name = v; }
  std::string video_codec_name() const { return Fvideo_codec_name; }
  void Setvideo_codec_name(const std::string& v) { Fvideo_codec_name = v; }
  std::string subtitle_codec_name() const { return Fsubtitle_codec_name; }
  void Setsubtitle_codec_name(const std::string& v) { Fsubtitle_codec_name = v; }
  double rdftspeed() const { return Frdftspeed; }
  void Setrdftspeed(double v) { Frdftspeed = v; }
  int lowres() const { return Flowres; }
  void Setlowres(int v) { Flowres = v; }

  // ---- events (assign an empty function to clear)
  TAudioHookEvent OnAudioHook() const { return FOnAudioHook; }
  void SetOnAudioHook(TAudioHookEvent h) { FOnAudioHook = std::move(h); }
  TVideoHookEvent OnVideoHook() const { return FOnVideoHook; }
  void SetOnVideoHook(TVideoHookEvent h) { FOnVideoHook = std::move(h); }
  TFrameHookEvent OnFrameHook() const { return FOnFrameHook; }
  void SetOnFrameHook(TFrameHookEvent h) { FOnFrameHook = std::move(h); }
  TFileOpenEvent OnFileOpen() const { return FOnFileOpen; }
  void SetOnFileOpen(TFileOpenEvent h) { FOnFileOpen = std::move(h); }
  TNotifyEvent OnOpenFailed() const { return FOnOpenFailed; }
  void SetOnOpenFailed(TNotifyEvent h) { FOnOpenFailed = std::move(h); }
  TPositionEvent OnPosition() const { return FOnPosition; }
  void SetOnPosition(TPositionEvent h) { FOnPosition = std::move(h); }
  TPlayStateEvent OnState() const { return FOnPlayState; }
  void SetOnState(TPlayStateEvent h) { FOnPlayState = std::move(h); }
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent h) { FOnBeforeFindStreamInfo = std::move(h); }

  // ---- for the engine and the other player modules
  TPlayerSDL& SDL() const { return *FSDL; }
  TFFOptions* Options() const { return FOptions.get(); }
  TVideoState* VideoState() const { return FVideoState.load(std::memory_order_acquire); }
  // Per-open reset; run by the constructor and after every stop that tears a playback down.
  void ResetState();

protected:
  std::string WantedStreamSpec(int mediaType) const { return Fwanted_stream_spec[mediaType + 1]; }
  void SetWantedStreamSpec(int mediaType, const std::string& v) { Fwanted_stream_spec[mediaType + 1] = v; }
  bool MediaLibrariesLoaded() const;
  bool OpenMedia(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused, bool AWait);
  void BindSDLEntries();
  void ClearSDLEntries();
  void SetLastErrMsg(const std::string& AMsg);

  // --- owned objects (main thread)
  std::unique_ptr<TFFOptions, TOwnedDeleter<TFFOptions>> FOptions;
  std::unique_ptr<TFFDecoder, TOwnedDeleter<TFFDecoder>> FDecoder;
  std::unique_ptr<TSDLLoader> FSDLLoader;
  std::unique_ptr<TFormatConverter, TOwnedDeleter<TFormatConverter>> FRGBConverter;
  std::unique_ptr<TFormatConverter, TOwnedDeleter<TFormatConverter>> FHookConverter;
  void* FObjectInstance = nullptr;  // window-procedure thunk, installed by the window integration
  // Created by each successful open, freed by the next open or the destructor (event delivery).
  TEventThread* FEventThread = nullptr;

  // --- locks and signals
  std::unique_ptr<TMutexObj> FDataLock;       // video state: play loop vs control calls
  std::unique_ptr<TEvent> FSeekEvent;         // manual reset, initially set
  std::unique_ptr<TEvent> FPictEvent;         // manual reset, initially set
  std::unique_ptr<TEvent> FStopEvent;         // manual reset, initially set; set when the play thread ends
  std::unique_ptr<TPlayEventRing> FPlayEvent;
  std::unique_ptr<TCriticalSection> FUpdateRectLock;   // video mode changes and screen updates
  std::unique_ptr<TCriticalSection> FDisplayRectLock;  // FDisplayRect

  // --- engine settings (main thread writes before an open; the engine reads during playback)
  const AVInputFormat* Ffile_iformat = nullptr;
  TPathFileName Finput_filename;  // main thread, by an open; the demultiplexing thread reads it
  int Ffs_screen_width = 0;
  int Ffs_screen_height = 0;
  int Fdefault_width = 640;
  int Fdefault_height = 480;
  int Fscreen_width = 0;
  int Fscreen_height = 0;
  bool Faudio_disable = false;
  bool Fvideo_disable = false;
  bool Fsubtitle_disable = false;
  std::string Fwanted_stream_spec[7];  // media type -1 .. 5 at index type + 1
  int Fseek_by_bytes = -1;
  bool Fdisplay_disable = false;
  Tav_sync_type Fav_sync_type = stAudio;
  std::int64_t Fstart_time = kNoPTSValue;
  bool Ffast = false;
  bool Fgenpts = false;
  int Flowres = 0;
  int Fdecoder_reorder_pts = -1;
  int Fframedrop = -1;
  int Finfinite_buffer = -1;
  std::string Faudio_codec_name;
  std::string Fvideo_codec_name;
  std::string Fsubtitle_codec_name;
  double Frdftspeed = 0.02;
  std::string Fvfilters;
  std::string Fafilters;
  bool Fautorotate = true;
  bool Fis_full_screen = false;
  std::int64_t Faudio_callback_time = 0;  // SDL's audio thread
  AVPacket* Fflush_pkt = nullptr;         // the flush packet, prepared by each open

  // --- SDL
  void* Fscreen = nullptr;  // the video surface; play thread
  std::unique_ptr<TPlayerSDL> FSDL;
  bool FAutoLoadSDL = true;
  int FSoundTouchVer = 0;

  // --- host window (main thread)
  bool FHijackWndProc = true;
  bool FHijackCursor = true;
  void* FScreenWndProc = nullptr;
  void* FSDLWndProc = nullptr;
  THandle FScreenHandle = 0;
  TWindowPos FScreenPos;
  TRect FDisplayRect;  // guarded by FDisplayRectLock

  // --- run-time state
  std::atomic<TVideoState*> FVideoState{nullptr};    // written by open and teardown
  std::atomic<TVideoState*> FVideoStateCB{nullptr};  // read by the input interrupt check
  std::atomic<std::int64_t> FLastRead{INT64_MAX};    // demultiplexing thread; 0 asks it to cancel
  std::atomic<int> FFrameWidth{0};   // video decoding thread, when a picture is queued
  std::atomic<int> FFrameHeight{0};  // video decoding thread, when a picture is queued
  // Failure reports come from the caller's thread and from the playback threads (a failed open is
  // reported by the thread that ran it) while the host may read the text.
  mutable std::mutex FLastErrMsgLock;
  std::string FLastErrMsg;  // guarded by FLastErrMsgLock
  std::int64_t FLastPTS = kNoPTSValue;  // play thread
  std::atomic<std::int64_t> FCurrentPTS{-1};  // play thread
  std::atomic<std::int64_t> FCurrentPos{-1};  // play thread
  bool FLoading = false;                       // main thread: the stop inside an open runs
  std::atomic<bool> FTryOpen{false};           // open in progress; cleared by the opening threads
  std::atomic<TPlayState> FState{psStop};      // play thread and control calls
  TPlayState FEventState = psStop;             // event thread
  std::int64_t FEventPTS = 0;                  // event thread
  std::atomic<bool> FSeeking{false};           // demultiplexing thread
  std::atomic<bool> FLooping{false};           // play thread sets it once its loop runs
  // Per-open settings: the main thread writes them; the play thread reads them at every position
  // update and resets them in the teardown of a playback.
  std::int64_t FPlayTime = kNoPTSValue;
  TRepeatType FRepeatType = rtRewind;
  std::atomic<::AVFormatContext*> FAVFormatContext{nullptr};  // the opening / demultiplexing thread

  // --- presentation and control settings (main thread writes; playback threads read)
  bool FUseAudioPosition = false;
  std::int64_t FPositionInterval = 30000;
  float FAspectRatio = 0;
  std::atomic<TAudioVolume> FAudioVolume{kMaxAudioVolume};  // audio callback reads it at every mix
  TShowMode FShowMode = smDefault;
  bool FOpenInCallerThread = false;
  double FPlaybackSpeed = 1.0;
  bool FUseSoundTouch = true;
  std::uint8_t FBackColorR = 0, FBackColorG = 0, FBackColorB = 0;
  std::uint8_t FWaveColorR = 255, FWaveColorG = 255, FWaveColorB = 255;
  bool FCheckIOEOF = true;
  bool FCheckIOERR = true;
  bool FCheckReadPause = false;
  bool FNegativeOneAsEOF = true;
  bool FDeinterlace = false;
  bool FDisableAudioFilter = false;
  bool FDisableVideoFilter = false;
  bool FResetFilterAfterSeeking = false;
  std::atomic<bool> FMute{false};  // audio callback reads it at every mix
  bool FVerticalFlip = false;
  TAudioDriver FAudioDriver = adDefault;
  TVideoDriver FVideoDriver = vdDefault;
  bool FAudioHook = false;
  bool FVideoHook = false;
  bool FFrameHook = false;
  bool FTriggerEventInMainThread = true;

  // --- event handlers (main thread assigns; playback threads call)
  TAudioHookEvent FOnAudioHook;
  TVideoHookEvent FOnVideoHook;
  TFrameHookEvent FOnFrameHook;
  TFileOpenEvent FOnFileOpen;
  TNotifyEvent FOnOpenFailed;
  TPositionEvent FOnPosition;
  TPlayStateEvent FOnPlayState;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
};

}  // namespace vantor

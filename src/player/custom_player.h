#pragma once
// TCustomPlayer: the player component's public face. It owns the option store, the decoder object,
// its own SDL loader and SDL entry table, two format converters and the locks and signals of playback,
// and keeps the settings the engine reads at open (one TEngineSettings). It reaches the engine only
// through TPlayback (engine/playback.h), which owns the engine context. Opening, stopping, the play
// loop, control, event delivery, window integration, filter commands and hooks act through these.
//
// Threads:
//   - construction, destruction, the library wrappers, settings and control calls: the caller's
//     (main) thread; settings are plain fields that only that thread touches: an open copies them
//     into the engine context with one assignment, and a playback reads only that copy;
//   - the values a host may change while a media plays (aspect ratio, colours, volume, mute, speed,
//     sync type, show mode) are also written into the context's atomics by their setters;
//   - event handlers are assigned on the main thread and copied under FHandlerLock by the threads
//     that call them;
//   - fields marked "play thread" or "event thread" are written there; those the host reads are atomic.
// The per-open settings reset: a stop requested by the host resets them on the host's thread at once;
// a playback that ends on its own (failure, quit from the engine, a stop from the play-time limit)
// leaves the reset pending, and the host's thread carries it out before the next per-open setter,
// open or stop. So a setting made after Stop(false) is never undone by the teardown that follows.
// The wanted-stream texts, which every teardown clears (the one inside an open included), follow the
// same path: the teardown leaves their reset to the host's thread unless the host's stop did it.
// Lock order where two are taken: the context's DataLock, then UpdateRectLock, then DisplayRectLock.
// FLastErrMsgLock and FHandlerLock are taken alone, only around a copy.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "loader/my_utils.h"
#include "platform/handler_slot.h"
#include "platform/sync.h"
#include "platform/window_procs.h"
#include "player/player_types.h"
#include "support/base_component.h"
#include "support/host_picture.h"
#include "support/playback_settings.h"

struct AVInputFormat;
struct AVFilterGraph;
union SDL_Event;

namespace vantor {

class TFFOptions;
class TFFDecoder;
class TSDLLoader;
class TFormatConverter;
class TEventThread;
class TPlayerEngineHost;
struct TVideoState;
class TPlayback;
// The player's copy of the SDL entry points (engine/engine_sdl.h): one field per entry, typed from
// SDL's own declarations. Kept out of this header so that hosts never see SDL's headers.
struct TPlayerSDL;

// Deleter of a sub-object whose class belongs to another module; each specialisation is defined
// beside the factory that creates such objects, so this header needs none of their declarations.
template <class T>
struct TOwnedDeleter {
  void operator()(T* p) const;
};

// The event ring shared by the play thread (producer) and the event thread (consumer).
// Kinds: 0 none (a pop on an empty ring), 1 position (Value: microseconds), 2 state (Value: the
// TPlayState), 3 end of delivery, 4 key down (Value: the key in the low 32 bits, the modifiers above),
// 5 a host picture is ready (video driver vdHost; at most one queued at a time).
constexpr std::int32_t kPlayEventKey = 4;
// 6 mouse button, 7 mouse move (Value: the button in bits 32 and up, X in bits 16..31, Y in 0..15).
constexpr std::int32_t kPlayEventHostPicture = 5;
constexpr std::int32_t kPlayEventMouseDown = 6, kPlayEventMouseMove = 7;
struct TPlayEventEntry {
  std::int32_t Kind = 0;
  std::int64_t Value = 0;
};
struct TPlayEventRing {
  static constexpr int kSize = 10;
  // Empties the ring and signals Event, so that a waiting event thread looks again and finds nothing.
  void Clear();
  // Appends an entry; a position or state of the same kind as the newest replaces it (keys are never
  // merged: each press counts); a full ring drops its oldest. A host picture is not queued while one
  // is queued or being delivered (until HostPictureDelivered).
  void Push(const TPlayEventEntry& entry);
  // The event thread is about to call the host-picture handler: the next picture queues again.
  void HostPictureDelivered();
  // The oldest entry (kind 0 when empty).
  TPlayEventEntry Pop();
  TMutexObj Lock;                            // guards Head, Tail and Entries
  TEvent Event{true, false};                 // set while entries are pending, and by Clear
  int Head GUARDED_BY(Lock) = 0;
  int Tail GUARDED_BY(Lock) = 0;
  TPlayEventEntry Entries[kSize] GUARDED_BY(Lock);
  bool HostPictureQueued GUARDED_BY(Lock) = false;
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
  int SoundTouchVer() const { return FSettings.SoundTouchVer; }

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
  // One picture back, exactly (an exact seek to the picture before the one on screen), then paused.
  // False, doing nothing, when the picture on screen is the stream's first, when none is shown yet
  // (or a seek is still under way) and without a video.
  bool StepBack(bool AWaitForSeekEnd = false);
  void FlushQueue();

  // ---- failure report: an error-level log line with this player as sender; stored in LastErrMsg
  // when AStore is set.
  void ReportError(const std::string& AMsg, bool AStore = true);
  std::string LastErrMsg() const;

  // ---- properties
  bool DisableAudio() const { return FSettings.DisableAudio; }
  void SetDisableAudio(bool v) { FSettings.DisableAudio = v; }
  bool DisableVideo() const { return FSettings.DisableVideo; }
  void SetDisableVideo(bool v) { FSettings.DisableVideo = v; }
  bool DisableSubtitle() const { return FSettings.DisableSubtitle; }
  void SetDisableSubtitle(bool v) { FSettings.DisableSubtitle = v; }
  bool DisableDisplay() const { return FSettings.DisableDisplay; }
  void SetDisableDisplay(bool v) { FSettings.DisableDisplay = v; }
  // Input format name; empty: probe. Setting an unknown name raises Exception("Unknown input format: %s").
  std::string ForceFormat() const;
  void SetForceFormat(const std::string& value);
  int FrameWidth() const;
  int FrameHeight() const;
  int ScreenWidth() const;
  void SetScreenWidth(int v);
  int ScreenHeight() const;
  void SetScreenHeight(int v);
  ::AVFormatContext* AVFormatContext() const;
  TPathFileName FileName() const { return FSettings.FileName; }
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
  void SetReadTimeout(int Value) override;
  void SetAudioVolume(int value);  // clamped to 0..128
  std::uint32_t BackColor() const;
  void SetBackColor(std::uint32_t value);
  std::uint32_t WaveColor() const;
  void SetWaveColor(std::uint32_t value);
  bool Mute() const { return FMute; }
  void SetMute(bool v);
  std::int64_t CurrentPTS() const { return FCurrentPTS; }
  std::int64_t CurrentPos() const { return FCurrentPos; }
  bool CheckIOEOF() const { return FSettings.CheckIOEOF; }
  void SetCheckIOEOF(bool v) { FSettings.CheckIOEOF = v; }
  bool CheckIOERR() const { return FSettings.CheckIOERR; }
  void SetCheckIOERR(bool v) { FSettings.CheckIOERR = v; }
  bool CheckReadPause() const { return FSettings.CheckReadPause; }
  void SetCheckReadPause(bool v) { FSettings.CheckReadPause = v; }
  bool NegativeOneAsEOF() const { return FSettings.NegativeOneAsEOF; }
  void SetNegativeOneAsEOF(bool v) { FSettings.NegativeOneAsEOF = v; }
  bool Deinterlace() const;
  void SetDeinterlace(bool v);
  bool DisableAudioFilter() const { return FSettings.DisableAudioFilter; }
  void SetDisableAudioFilter(bool v) { FSettings.DisableAudioFilter = v; }
  bool DisableVideoFilter() const { return FSettings.DisableVideoFilter; }
  void SetDisableVideoFilter(bool v) { FSettings.DisableVideoFilter = v; }
  bool ResetFilterAfterSeeking() const { return FSettings.ResetFilterAfterSeeking; }
  void SetResetFilterAfterSeeking(bool v) { FSettings.ResetFilterAfterSeeking = v; }
  bool OpenInCallerThread() const { return FSettings.OpenInCallerThread; }
  void SetOpenInCallerThread(bool v) { FSettings.OpenInCallerThread = v; }
  bool Paused() const;
  TPlayState PlayState() const { return FState; }
  std::int64_t PlayTime() const { return FSettings.PlayTime; }
  void SetPlayTime(std::int64_t v) {
    ApplyPendingReset();
    FSettings.PlayTime = v;
  }
  int QueueSize() const;
  double PlaybackSpeed() const { return FSettings.PlaybackSpeed; }
  void SetPlaybackSpeed(double value);
  Tav_sync_type SyncType() const { return FSettings.SyncType; }
  void SetSyncType(Tav_sync_type value);
  Tav_sync_type av_sync_type() const { return FSettings.SyncType; }
  void Setav_sync_type(Tav_sync_type value) { SetSyncType(value); }
  bool UseSoundTouch() const { return FSettings.UseSoundTouch; }
  void SetUseSoundTouch(bool v) { FSettings.UseSoundTouch = v; }
  TRepeatType RepeatType() const { return FSettings.RepeatType; }
  void SetRepeatType(TRepeatType v) {
    ApplyPendingReset();
    FSettings.RepeatType = v;
  }
  bool Seeking() const;
  TShowMode ShowMode() const { return FSettings.ShowMode; }
  void SetShowMode(TShowMode value);
  // Time seeks made exact without sfExact; read by every seek and by the next open (its start).
  TExactSeekMode ExactSeek() const { return FExactSeek; }
  void SetExactSeek(TExactSeekMode v) {
    FExactSeek = v;
    FSettings.ExactStart = v != esKeyFrame;
  }
  // The setter seeks when a media is open; start_time only stores.
  std::int64_t StartTime() const { return FSettings.start_time; }
  void SetStartTime(std::int64_t value);
  std::int64_t start_time() const { return FSettings.start_time; }
  void Setstart_time(std::int64_t v) {
    ApplyPendingReset();
    FSettings.start_time = v;
  }
  bool TriggerEventInMainThread() const { return FSettings.TriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool v) { FSettings.TriggerEventInMainThread = v; }
  bool UseAudioPosition() const { return FSettings.UseAudioPosition; }
  void SetUseAudioPosition(bool v) { FSettings.UseAudioPosition = v; }
  std::int64_t PositionInterval() const { return FSettings.PositionInterval; }
  void SetPositionInterval(std::int64_t v) { FSettings.PositionInterval = v; }
  bool VerticalFlip() const { return FSettings.VerticalFlip; }
  void SetVerticalFlip(bool v) {
    ApplyPendingReset();
    FSettings.VerticalFlip = v;
  }
  // A change while playing takes effect at the next decoded picture.
  std::string VideoFilters() const;
  void SetVideoFilters(const std::string& v);
  std::string AudioFilters() const { return FSettings.AudioFilters; }
  void SetAudioFilters(const std::string& v) { FSettings.AudioFilters = v; }
  // Caption of the window SDL opens when no host window is given (empty: the component's name), read
  // at open.
  std::string WindowCaption() const { return FSettings.WindowCaption; }
  // While SDL's own window shows a media, a new caption is given to it at once.
  void SetWindowCaption(const std::string& v);
  bool AutoRotate() const { return FSettings.AutoRotate; }
  void SetAutoRotate(bool v) { FSettings.AutoRotate = v; }
  // Bits per pixel of hook and capture bitmaps (8, 15, 16, 24, 32), held by both format converters.
  int VideoHookBitsPixel() const;
  void SetVideoHookBitsPixel(int value);
  bool is_full_screen() const { return FSettings.is_full_screen; }
  void Setis_full_screen(bool v) { FSettings.is_full_screen = v; }
  // Full screen of SDL's own window (no host window): switched at once while a media plays, and kept
  // for the next open. False with a host window.
  bool FullScreen() const;
  void SetFullScreen(bool v);
  // The on-screen display (an extension): `Text` at the top left of the picture for `DurationMs`, with
  // a progress bar filled to `Progress` (0..1; negative: none), above the subtitles. It is drawn for
  // the screen only (CurrentFrame and the hooks never see it), needs libass, and replaces the one
  // shown; a duration of 0 hides it.
  void ShowOSD(const std::string& Text, int DurationMs, double Progress = -1);
  std::string wanted_video_stream_spec() const { return WantedStreamSpec(0); }
  void Setwanted_video_stream_spec(const std::string& v) { SetWantedStreamSpec(0, v); }
  std::string wanted_audio_stream_spec() const { return WantedStreamSpec(1); }
  void Setwanted_audio_stream_spec(const std::string& v) { SetWantedStreamSpec(1, v); }
  std::string wanted_subtitle_stream_spec() const { return WantedStreamSpec(3); }
  void Setwanted_subtitle_stream_spec(const std::string& v) { SetWantedStreamSpec(3, v); }
  int seek_by_bytes() const;
  void Setseek_by_bytes(int v);
  bool fast() const { return FSettings.fast; }
  void Setfast(bool v) { FSettings.fast = v; }
  bool genpts() const { return FSettings.genpts; }
  void Setgenpts(bool v) { FSettings.genpts = v; }
  int decoder_reorder_pts() const { return FSettings.decoder_reorder_pts; }
  void Setdecoder_reorder_pts(int v) { FSettings.decoder_reorder_pts = v; }
  int framedrop() const { return FSettings.framedrop; }
  void Setframedrop(int v) { FSettings.framedrop = v; }
  int infinite_buffer() const;
  void Setinfinite_buffer(int v);
  std::string audio_codec_name() const { return FSettings.audio_codec_name; }
  void Setaudio_codec_name(const std::string& v) {
    ApplyPendingReset();
    FSettings.audio_codec_name = v;
  }
  std::string video_codec_name() const { return FSettings.video_codec_name; }
  void Setvideo_codec_name(const std::string& v) {
    ApplyPendingReset();
    FSettings.video_codec_name = v;
  }
  std::string subtitle_codec_name() const { return FSettings.subtitle_codec_name; }
  void Setsubtitle_codec_name(const std::string& v) {
    ApplyPendingReset();
    FSettings.subtitle_codec_name = v;
  }
  // A text subtitle file (SRT, ASS/SSA, WebVTT) for the next open, shown instead of the file's own
  // subtitles and offered as the subtitle choice after its streams; empty: none. Reset per open.
  std::string SubtitleFile() const { return FSettings.SubtitleFile; }
  void SetSubtitleFile(const std::string& v) {
    ApplyPendingReset();
    FSettings.SubtitleFile = v;
  }
  double rdftspeed() const { return FSettings.rdftspeed; }
  void Setrdftspeed(double v) { FSettings.rdftspeed = v; }
  int lowres() const { return FSettings.lowres; }
  void Setlowres(int v) { FSettings.lowres = v; }

  // ---- events (assign an empty function to clear). Threads that call a handler take a copy (or a
  // shared reference) under FHandlerLock, so a handler may be replaced while another thread is about
  // to call it.
  TAudioHookEvent OnAudioHook() const { return FOnAudioHook.Get(); }
  void SetOnAudioHook(TAudioHookEvent h) { FOnAudioHook.Set(std::move(h)); }
  TVideoHookEvent OnVideoHook() const { return FOnVideoHook.Get(); }
  void SetOnVideoHook(TVideoHookEvent h) { FOnVideoHook.Set(std::move(h)); }
  TFrameHookEvent OnFrameHook() const { return FOnFrameHook.Get(); }
  void SetOnFrameHook(TFrameHookEvent h) { FOnFrameHook.Set(std::move(h)); }
  TFileOpenEvent OnFileOpen() const { return FOnFileOpen.Get(); }
  void SetOnFileOpen(TFileOpenEvent h) { FOnFileOpen.Set(std::move(h)); }
  TNotifyEvent OnOpenFailed() const { return FOnOpenFailed.Get(); }
  void SetOnOpenFailed(TNotifyEvent h) { FOnOpenFailed.Set(std::move(h)); }
  TPositionEvent OnPosition() const { return FOnPosition.Get(); }
  void SetOnPosition(TPositionEvent h) { FOnPosition.Set(std::move(h)); }
  TPlayStateEvent OnState() const { return FOnPlayState.Get(); }
  void SetOnState(TPlayStateEvent h) { FOnPlayState.Set(std::move(h)); }
  // A key pressed while the window SDL draws in has the keyboard focus (its own window, or a host
  // window SDL reads keys from). Delivered like OnPosition and OnState, in press order.
  TKeyDownEvent OnKeyDown() const { return FOnKeyDown.Get(); }
  void SetOnKeyDown(TKeyDownEvent h) { FOnKeyDown.Set(std::move(h)); }
  // A mouse button pressed in the window SDL draws in (1 left, 2 middle, 3 right, 4 and 5 the wheel),
  // and the mouse moved over it (at most one every 100 ms); X and Y in the window. Delivered like
  // OnKeyDown. Moves are read only when OnMouseMove is set before the open.
  TMouseEvent OnMouseDown() const { return FOnMouseDown.Get(); }
  void SetOnMouseDown(TMouseEvent h) { FOnMouseDown.Set(std::move(h)); }
  TMouseEvent OnMouseMove() const { return FOnMouseMove.Get(); }
  void SetOnMouseMove(TMouseEvent h) { FOnMouseMove.Set(std::move(h)); }
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo.Get(); }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent h) { FOnBeforeFindStreamInfo.Set(std::move(h)); }

  // ---- a host that paints the pictures itself (video driver vdHost; host_video.cpp). Open with
  // screen handle 0.
  // The size of the pictures, in device pixels; any thread. Acts like a resize of SDL's window: the
  // letter-boxing re-fits and a paused picture is drawn again at the new size. Until the first call,
  // the video's own size.
  void SetHostPictureSize(int Width, int Height);
  // The newest picture delivered, or null (none yet, no playback); any thread.
  THostPictureRef HostPicture() const;
  // A new picture is ready (HostPicture). Delivered like OnPosition (the main thread by default);
  // while one notification waits to be delivered no other is queued, so the host that takes
  // HostPicture in the handler always gets the newest.
  TNotifyEvent OnHostPicture() const { return FOnHostPicture.Get(); }
  void SetOnHostPicture(TNotifyEvent h) { FOnHostPicture.Set(std::move(h)); }
  // A key pressed in the host's widget, as an SDL 1.2 key symbol (the TKey values) with the
  // TKeyModifier bits held: reaches OnKeyDown exactly as a key of SDL's window does (through the
  // play thread, in press order). Any thread; nothing happens without a playback. Clicks on the
  // host's widget stay the host's own (DisplayToActualRect maps them to the picture).
  void HostKeyDown(TKey Key, unsigned Modifiers);

  // ---- figures the engine keeps anyway (read-only; for the command-line player's statistics)
  struct TPlaybackStats {
    std::int64_t Shown = 0;         // pictures shown
    std::int64_t DropsEarly = 0;    // dropped before queueing
    std::int64_t DropsLate = 0;     // dropped at display
    double FirstPictureMs = -1;     // from Open/TryOpen to the first picture shown; -1 before it
    // From Open/TryOpen to the end of each step of the open, its first time (-1: not reached): the
    // input opened, stream information read, stream components opened, video filter graph built,
    // first packet read, first picture decoded.
    double OpenMs = -1, InfoMs = -1, ComponentsMs = -1, GraphMs = -1, FirstPacketMs = -1, FirstDecodedMs = -1;
    double AVMeanMs = 0, AVMaxMs = 0;  // |video clock - master clock| at each picture shown
    int DisplayWidth = 0, DisplayHeight = 0;  // the rectangle the last picture was shown in
  };
  TPlaybackStats PlaybackStats() const;

  // ---- filter commands to the running video or audio filter graph. `target` names a filter (its
  // instance name, its filter name or "all"), `cmd` the command and `arg` its argument (an empty text
  // is no argument); `flags` are the libraries' command flags. The queued forms act when the graph
  // reaches `pts` (seconds of stream time). False with LastErrMsg on failure.
  bool SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                              int flags = 0);
  bool SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                              int flags = 0);
  bool QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags,
                               double pts);
  bool QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags,
                               double pts);

  // ---- frame capture: the picture on screen as a bitmap owned by the player (the next call
  // overwrites it). Black of the video size before the first picture; 0 x 0 with APTS -1 without a
  // video; APTS is the picture's time in microseconds (-1 when none has been shown yet).
  TBitmap* CurrentFrame();
  TBitmap* CurrentFrame(std::int64_t& APTS);

  // Maps a rectangle of the video window to picture pixels (the part on the picture).
  TRect DisplayToActualRect(const TRect& ADisplayRect) const;
  // Makes SDL recompute where its drawing area lies on the screen.
  void UpdateScreenPosition();

  // ---- for the engine and the other player modules
  TPlayerSDL& SDL() const { return *FSDL; }
  TFFOptions* Options() const { return FOptions.get(); }
  bool HasVideoState() const;
  // Per-open reset; run by the constructor and after every stop that tears a playback down: the
  // run-time fields always, the per-open settings unless an open is under way.
  void ResetState();

protected:
  friend class TPlayerEngineHost;
  friend class TPlayThread;
  friend class TEventThread;
  friend class TFailThread;
  friend class TPlayerTestSeam;  // player_test_seam.h: the tests' one way in
  std::string WantedStreamSpec(int mediaType) const {
    return FStreamsResetPending ? std::string() : FSettings.WantedStreamSpec[mediaType + 1];
  }
  void SetWantedStreamSpec(int mediaType, const std::string& v) {
    ApplyPendingReset();
    FSettings.WantedStreamSpec[mediaType + 1] = v;
  }
  bool MediaLibrariesLoaded() const;
  // Empties every event-handler slot: no event reaches an owner that is going.
  void ClearHandlers();
  bool OpenMedia(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused, bool AWait);
  bool InitSDLInWindow(THandle AScreenHandle);
  void AfterOpen();
  void DoFileOpenEvent();
  void DoOpenFailedEvent();
  void exit_playback();
  void free_video_state(const std::shared_ptr<TVideoState>& is);
  void WaitForStop();
  // Waits until the play thread of the last playback (if any) has ended; the main thread keeps
  // serving its queued calls meanwhile.
  void WaitForPlayThreadEnd();
  void play_loop();
  void UpdatePosition();
  void ChangeState(TPlayState AState);
  void ResetRunState();
  void ResetPerOpenSettings();
  void ResetWantedStreams();
  // Carries out the resets a teardown left pending (main thread): the per-open settings after a
  // playback that ended on its own, the wanted-stream texts after any teardown the host did not ask for.
  void ApplyPendingReset();
  void BindSDLEntries();
  void ClearSDLEntries();
  void SetLastErrMsg(const std::string& AMsg);
  // The hooks the engine calls (player_hooks.cpp).
  void HookAudio(TVideoState* is, double pts, std::uint8_t* samples, int size);
  bool HookVideo(TVideoState* is, const TAVPicture& src, const TAVPicture& dst, int src_fmt, int dst_fmt, int width,
                 int height, double pts, int colorspace, int color_range);
  void HookFrame(TVideoState* is, TAVPicture& picture, int fmt, int width, int height, double pts);
  bool SendFilterCommand(bool video, const std::string& target, const std::string& cmd, const std::string& arg,
                         int flags);
  bool QueueFilterCommand(bool video, const std::string& target, const std::string& cmd, const std::string& arg,
                          int flags, double pts);
  // Runs `call` on the video or audio graph under that graph's lock (filter_commands.cpp); false, without
  // calling it, when the playback has no such graph.
  bool WithFilterGraph(bool video, const std::function<void(AVFilterGraph*)>& call);
  std::shared_ptr<TVideoState> CurrentState() const;

  // --- owned objects (main thread)
  std::unique_ptr<TFFOptions, TOwnedDeleter<TFFOptions>> FOptions;
  // The options of the playback running now: a copy of FOptions taken by its open.
  std::unique_ptr<TFFOptions, TOwnedDeleter<TFFOptions>> FEngineOptions;
  std::unique_ptr<TFFDecoder, TOwnedDeleter<TFFDecoder>> FDecoder;
  std::unique_ptr<TSDLLoader> FSDLLoader;
  std::unique_ptr<TFormatConverter, TOwnedDeleter<TFormatConverter>> FRGBConverter;
  std::unique_ptr<TFormatConverter, TOwnedDeleter<TFormatConverter>> FHookConverter;
  // The player's window procedure (ScreenWndProc bound to this player), made by the first open that
  // installs it on a host window.
  TWndProc FObjectInstance;
  // Created by each successful open, freed by the next open or the destructor (event delivery).
  TEventThread* FEventThread = nullptr;

  // --- the engine behind its door (its context: locks, signals, the published state, run-time
  // values) and the player's side of it
  std::unique_ptr<TPlayback, TOwnedDeleter<TPlayback>> FPlayback;
  std::unique_ptr<TPlayerEngineHost, TOwnedDeleter<TPlayerEngineHost>> FEngineHost;
  std::unique_ptr<TEvent> FStopEvent;         // manual reset, initially set; set when the play thread ends
  std::unique_ptr<TPlayEventRing> FPlayEvent;

  // --- the per-open settings (main thread: the property setters write them, an open copies them
  // whole for the engine, which reads only that copy; the failure report and event delivery read
  // TriggerEventInMainThread). FileName is the media of the last successful open.
  TEngineSettings FSettings;
  // --- settings the engine reads live (main thread writes; playback threads read)
  std::string Fvfilters GUARDED_BY(FHandlerLock);  // the video thread reads it while playing
  int Fscreen_width = 0;   // the ScreenWidth setting; while playing the engine keeps the surface's
  int Fscreen_height = 0;

  // --- SDL
  std::unique_ptr<TPlayerSDL> FSDL;
  bool FAutoLoadSDL = true;

  // --- host window (main thread)
  bool FHijackWndProc = true;
  bool FHijackCursor = true;
  TWndProc FScreenWndProc;  // the host window's procedure before SDL started in it
  TWndProc FSDLWndProc;     // the procedure SDL put on the window
  std::intptr_t ScreenWndProc(TWindowHandle hwnd, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);
  // Puts the stand-in of SDL's window procedure on the host window (SDL 1.2 on X11 notices neither
  // resizes nor exposures of a window it was given): it turns paints and size changes into SDL's
  // expose and resize events.
  void InstallSDLWindowProc(THandle AScreenHandle);
  // SDL_Quit, after the window got back the procedure SDL found.
  void QuitSDL();
  // After an open that nobody waited for has failed: SDL is quit and the host window gets its own
  // procedure back (so that it paints itself again, with whatever the host shows for the failure),
  // unless SDL has been started again since `session` was taken.
  void EndFailedOpen(unsigned session);
  // Counts SDL starts; written under SDLLoaderLock by the opener, read by a failure report.
  std::atomic<unsigned> FSDLSession{0};
  // The decoder object reports the input of the current playback.
  void SetDecoderFileHandle();
  std::atomic<bool> FSDLAlive{false};  // the stand-in procedure may push SDL events; guarded by UpdateRectLock for writes
  THandle FScreenHandle = 0;
  TWindowPos FScreenPos;

  // --- run-time state
  // Failure reports come from the caller's thread and from the playback threads (a failed open is
  // reported by the thread that ran it) while the host may read the text.
  mutable TCriticalSection FLastErrMsgLock;
  std::string FLastErrMsg GUARDED_BY(FLastErrMsgLock);
  std::int64_t FLastPTS = kNoPTSValue;  // play thread (the opener clears it before the play thread starts)
  std::atomic<std::int64_t> FCurrentPTS{-1};  // play thread
  std::atomic<std::int64_t> FCurrentPos{-1};  // play thread
  std::atomic<bool> FLoading{false};           // main thread: the stop inside an open runs
  std::atomic<bool> FResetPending{false};      // the teardown left the per-open settings reset to the host's thread
  std::atomic<bool> FStreamsResetPending{false};  // the teardown left the wanted-stream reset to the host's thread
  std::atomic<bool> FHostStopped{false};       // the host asked for the stop that ends this playback
  std::atomic<bool> FTryOpen{false};           // open in progress; cleared by the opening threads
  std::atomic<std::uint32_t> FFileOpenEventThread{0};  // the thread running OnFileOpen (opening thread)
  std::atomic<int> FFailThreads{0};            // failure reports still running (they use this player)
  std::atomic<TPlayState> FState{psStop};      // play thread and control calls
  TPlayState FEventState = psStop;             // event thread
  std::int64_t FEventPTS = 0;                  // event thread
  std::int64_t FEventKey = 0;                  // event thread
  std::int64_t FLastMouseMove = 0;             // play thread: steady clock, milliseconds
  std::atomic<bool> FLooping{false};           // play thread sets it once its loop runs

  // --- presentation and control settings (main thread writes; playback threads read)
  float FAspectRatio = 0;
  TAudioVolume FAudioVolume = kMaxAudioVolume;
  std::atomic<TExactSeekMode> FExactSeek{esKeyFrame};  // main thread writes; any thread's seeks read
  std::uint8_t FBackColorR = 0, FBackColorG = 0, FBackColorB = 0;
  std::uint8_t FWaveColorR = 255, FWaveColorG = 255, FWaveColorB = 255;
  bool FMute = false;
  TAudioDriver FAudioDriver = adDefault;
  TVideoDriver FVideoDriver = vdDefault;
  // The hook switches: the main thread writes them, the audio and video threads test them (and
  // whether the hook's handler slot is assigned) first at every chunk and picture.
  std::atomic<bool> FAudioHook{false};
  std::atomic<bool> FVideoHook{false};
  std::atomic<bool> FFrameHook{false};
  // Serialises frame capture (one RGB converter, one bitmap) between callers.
  mutable TCriticalSection FCaptureLock;

  // --- event handlers (main thread assigns; playback threads call the copies they take). One lock,
  // FHandlerLock, guards every slot (and Fvfilters); ClearHandlers empties them all. The hook
  // handlers are taken as shared references, so that the audio and video threads take one per chunk
  // or picture without copying (or allocating) the function itself.
  mutable TCriticalSection FHandlerLock;
  THandlerSlot<TAudioHookEvent> FOnAudioHook{FHandlerLock};
  THandlerSlot<TVideoHookEvent> FOnVideoHook{FHandlerLock};
  THandlerSlot<TFrameHookEvent> FOnFrameHook{FHandlerLock};
  THandlerSlot<TFileOpenEvent> FOnFileOpen{FHandlerLock};
  THandlerSlot<TNotifyEvent> FOnOpenFailed{FHandlerLock};
  THandlerSlot<TPositionEvent> FOnPosition{FHandlerLock};
  THandlerSlot<TPlayStateEvent> FOnPlayState{FHandlerLock};
  THandlerSlot<TBeforeFindStreamInfoEvent> FOnBeforeFindStreamInfo{FHandlerLock};
  THandlerSlot<TKeyDownEvent> FOnKeyDown{FHandlerLock};
  THandlerSlot<TNotifyEvent> FOnHostPicture{FHandlerLock};
  THandlerSlot<TMouseEvent> FOnMouseDown{FHandlerLock};
  THandlerSlot<TMouseEvent> FOnMouseMove{FHandlerLock};

  // --- the host that paints (host_video.cpp)
  // The size asked by SetHostPictureSize (0 x 0: none yet); any thread writes both under
  // FHostSizeLock, the opener reads them for the first surface.
  mutable TCriticalSection FHostSizeLock;
  int FHostWidth GUARDED_BY(FHostSizeLock) = 0;
  int FHostHeight GUARDED_BY(FHostSizeLock) = 0;
  // SDL runs for a host that paints (its resizes are SDL's); written with FSDLAlive, under UpdateRectLock.
  std::atomic<bool> FHostSDL{false};
  // The engine's play thread: a new picture was published.
  void HostPictureReady();
};

}  // namespace vantor

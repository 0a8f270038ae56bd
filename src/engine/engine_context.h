#pragma once
// TEngineContext: everything the playback engine reads of the player, and the only way it reaches it.
//
// The player owns one context for its whole life. At every open it copies its settings into
// `Settings` (a playback never reads a setting the host may change meanwhile), copies its SDL entry
// table into `SDL`, and points `Host` at itself. Values the host may change while a media plays are
// atomics here ("live"), written by the player's setters and read by the engine at its next pass.
//
// Threads and guards:
//   - Settings, SDL, Host, Options, ScreenHandle, HeadlessVideo: written by the opening (main) thread
//     before the engine starts, read-only while a playback runs;
//   - StateLock guards the published state (VideoState, VideoStateCB); it is held only to copy or
//     swap a pointer, never while calling anything;
//   - DataLock: the play loop around each refresh and each SDL event; Stop's wait takes it only with
//     time-outs; control calls do not take it;
//   - UpdateRectLock: video-mode changes and screen updates (play thread, paint from the host);
//   - DisplayRectLock: DisplayRect (display code writes, any thread reads);
//   - lock order where two are taken: DataLock, then UpdateRectLock, then DisplayRectLock;
//   - the rest is atomic and says which thread writes it.
// Log delivery may wait for the main thread; a thread holding UpdateRectLock or DisplayRectLock (which
// the main thread takes in paint handling and coordinate mapping), or SDL's audio thread, never logs.
// DataLock may be held while logging: the main thread only ever takes it with time-outs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine_sdl.h"
#include "platform/sync.h"
#include "support/av_picture.h"
#include "support/playback_types.h"

extern "C" {
#include <libavcodec/packet.h>
}

struct AVFormatContext;
struct AVInputFormat;

namespace vantor {

class TFFOptions;
struct TVideoState;

// The player's settings as they were when the open began.
struct TEngineSettings {
  std::string FileName;
  const AVInputFormat* ForceFormat = nullptr;
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableSubtitle = false;
  bool DisableDisplay = false;
  std::string WantedStreamSpec[7];  // media type -1 .. 5 at index type + 1
  std::int64_t start_time = kNoPTSValue;  // the open seeks there first
  bool genpts = false;
  bool fast = false;
  int lowres = 0;
  int decoder_reorder_pts = -1;
  int framedrop = -1;
  std::string audio_codec_name, video_codec_name, subtitle_codec_name;
  std::string SubtitleFile;  // text subtitles read at open, shown instead of the file's own
  double rdftspeed = 0.02;
  std::string AudioFilters;
  bool DisableAudioFilter = false;
  bool DisableVideoFilter = false;
  bool ResetFilterAfterSeeking = false;
  bool VerticalFlip = false;
  bool AutoRotate = true;
  bool CheckIOEOF = true;
  bool CheckIOERR = true;
  bool NegativeOneAsEOF = true;
  bool CheckReadPause = false;
  bool is_full_screen = false;
  bool OpenInCallerThread = false;
  bool TriggerEventInMainThread = true;
  bool UseAudioPosition = false;
  std::int64_t PositionInterval = 30000;
  std::int64_t PlayTime = kNoPTSValue;
  TRepeatType RepeatType = rtRewind;
  Tav_sync_type SyncType = stAudio;
  TShowMode ShowMode = smDefault;
  double PlaybackSpeed = 1.0;
  bool UseSoundTouch = true;
  int SoundTouchVer = 0;  // the tempo library's version id; 0 when it is not loaded
  std::string WindowCaption;  // of SDL's own window (no host window); empty: the component's name
};

// What the engine asks of the player. Implemented by TCustomPlayer; every call is safe from the
// thread named beside it.
class TEngineHost {
public:
  virtual ~TEngineHost() = default;
  // The sender of the engine's log lines.
  virtual const void* LogSender() const = 0;
  // Error-level log line; stored as the last error when `store` is set. Any thread.
  virtual void ReportError(const std::string& msg, bool store = true) = 0;
  // Queues a state event. Any thread.
  virtual void ChangeState(TPlayState state) = 0;
  // After a successful open that did not wait: OnFileOpen, event thread, play thread. Opening thread.
  virtual void AfterOpen() = 0;
  // Stores the text as the last error without logging it (the caller logs it at its own level).
  virtual void StoreLastError(const std::string& msg) = 0;
  // Starts the thread that reports a failed open (and frees the state when the opener did not wait).
  virtual void StartFailThread(std::shared_ptr<TVideoState> is, bool wait_for_stream_opened) = 0;
  // OnBeforeFindStreamInfo, on the main thread when so configured. Opening thread.
  virtual void BeforeFindStreamInfo(AVFormatContext* ic) = 0;
  // The player's decoder object reports this input (nullptr: none). Opening / demultiplexing thread.
  virtual void SetDecoderFileHandle(AVFormatContext* ic) = 0;
  // Tears the playback down from the play thread (a failed overlay allocation).
  virtual void ExitPlayback() = 0;
  // The position update at the end of each refresh (play thread, under the data lock).
  virtual void UpdatePosition() = 0;
  // The current settings of the live values that the player keeps as plain settings.
  virtual std::string VideoFilters() const = 0;

  // ---- the application's hooks; each tests its switch and handler first, so that they cost two
  // flag tests per chunk or picture while off. Times are seconds of media time (NaN: unknown).
  // SDL's audio thread: the chunk about to be played, in the device's format, which the handler may
  // change in place. Neither logs nor waits for the main thread; the handler's exception propagates.
  virtual void HookAudio(TVideoState* is, double pts, std::uint8_t* samples, int size) = 0;
  // Video thread: offers `src` (AVPixelFormat `src_fmt`, with its AVColorSpace and AVColorRange) to
  // the video hook as a bitmap; true when `dst` (format `dst_fmt`) now holds the edited picture.
  virtual bool HookVideo(TVideoState* is, const TAVPicture& src, const TAVPicture& dst, int src_fmt, int dst_fmt,
                         int width, int height, double pts, int colorspace, int color_range) = 0;
  // Video thread: the picture that will be shown, handed over without a copy.
  virtual void HookFrame(TVideoState* is, TAVPicture& picture, int fmt, int width, int height, double pts) = 0;
};

struct TEngineContext {
  // --- written by the opening thread before the engine starts; read-only while it runs
  TEngineHost* Host = nullptr;
  TPlayerSDL SDL;
  TEngineSettings Settings;
  TFFOptions* Options = nullptr;
  THandle ScreenHandle = 0;
  bool HeadlessVideo = false;  // SDL's dummy video driver: ask for a 32-bit surface
  int fs_screen_width = 0;
  int fs_screen_height = 0;
  AVPacket flush_pkt{};  // data points at flush_pkt itself

  // --- live values: the player's setters write them, the engine reads them at its next pass
  std::atomic<float> AspectRatio{0};
  std::atomic<std::uint32_t> BackColor{0};
  std::atomic<std::uint32_t> WaveColor{0xFFFFFF};
  std::atomic<int> AudioVolume{128};
  std::atomic<bool> Mute{false};
  std::atomic<bool> Deinterlace{false};  // the video thread turns it off after a failure
  std::atomic<int> ReadTimeout{30000};   // milliseconds

  // --- the published state
  TCriticalSection StateLock;
  std::shared_ptr<TVideoState> VideoState GUARDED_BY(StateLock);    // set when the component may use it
  std::shared_ptr<TVideoState> VideoStateCB GUARDED_BY(StateLock);  // set while an open or the input is alive
  std::shared_ptr<TVideoState> CurrentState() {
    TCriticalSectionGuard guard(StateLock);
    return VideoState;
  }
  bool HasState() {
    TCriticalSectionGuard guard(StateLock);
    return VideoState != nullptr;
  }

  // --- run-time values shared between threads
  std::atomic<AVFormatContext*> FormatContext{nullptr};  // opening / demultiplexing thread
  std::atomic<std::int64_t> LastRead{INT64_MAX};          // time of the blocking call in progress; 0 cancels
  // Set by a stop that came while an open was under way (main thread, under StateLock); cleared by the
  // next open before its thread starts. Unlike LastRead it outlives the blocking call it interrupts,
  // which a library call may take for an end of input and carry on after.
  std::atomic<bool> OpenCanceled{false};
  std::atomic<int> FrameWidth{0};                         // play thread, when an overlay is allocated
  std::atomic<int> FrameHeight{0};
  std::atomic<bool> Seeking{false};
  std::atomic<int> default_width{640};  // opening thread, play thread
  std::atomic<int> default_height{480};
  std::atomic<int> seek_by_bytes{-1};    // opening thread
  std::atomic<int> infinite_buffer{-1};  // opening thread
  std::atomic<int> ScreenWidth{0};       // play thread (resize, OnFileOpen) and the opener
  std::atomic<int> ScreenHeight{0};
  std::atomic<SDL_Surface*> screen{nullptr};  // play thread
  std::atomic<bool> PositionUpdateReq{false};  // a decoder drained: report the final position
  // Figures the engine keeps anyway, for the command-line player's statistics.
  std::atomic<std::int64_t> OpenStartTime{0};         // av_gettime_relative at Open
  std::atomic<std::int64_t> FirstPictureTime{0};      // av_gettime_relative at the first picture shown
  std::atomic<std::int64_t> PicturesShown{0};
  std::atomic<double> AVDiffSum{0};                   // |video clock - master clock| at each picture shown
  std::atomic<double> AVDiffMax{0};
  std::atomic<std::int64_t> AVDiffCount{0};

  // --- locks and signals
  TMutexObj DataLock;
  // Makes "look at paused, then toggle it" one step: the host's pause, resume, step and stop, and the
  // play thread's pause after a step. Taken after DataLock where both are held; nothing is taken under it.
  TCriticalSection PauseLock;
  // Opening and closing stream components and the input: a host's stream switch, and its seeks that
  // read the input, against the demultiplexing thread releasing them at the end of a playback. Taken
  // alone.
  TCriticalSection StreamLock;
  TCriticalSection UpdateRectLock;
  TCriticalSection DisplayRectLock;
  TRect DisplayRect GUARDED_BY(DisplayRectLock);
  TEvent SeekEvent{true, true};
  TEvent PictEvent{true, true};
  // Set by whoever pushes one of the player's SDL events (any thread): the play thread's pause
  // between two refreshes ends on it, so that a stop or an overlay request is served at once
  // rather than at the next refresh.
  TEvent EventPushed{false, false};
};

// SDL user events of the player (SDL 1.2 numbering).
constexpr int kAllocEvent = 24;    // SDL_USEREVENT: allocate the overlay of the picture being queued
constexpr int kQuitEvent = 26;     // SDL_USEREVENT + 2
constexpr int kRefreshEvent = 27;  // SDL_USEREVENT + 3

// Queues one of the player's events for the play thread and ends its pause between refreshes. Any
// thread.
void push_player_event(TEngineContext* ctx, SDL_Event& event);
void push_quit_event(TEngineContext* ctx, TVideoState* is);
void push_refresh_event(TEngineContext* ctx, TVideoState* is);

}  // namespace vantor

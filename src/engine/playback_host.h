#pragma once
// What the player hands the engine and what the engine asks of the player: the per-open settings
// (TEngineSettings) and the host interface (TEngineHost). Light on purpose: the player's public header
// keeps its settings in a TEngineSettings, so nothing here includes the media libraries or SDL; the
// engine's state appears only as an opaque pointer.
#include <cstdint>
#include <memory>
#include <string>

#include "support/playback_types.h"

struct AVFormatContext;
struct AVInputFormat;

namespace vantor {

struct TAVPicture;
struct TVideoState;

// The per-open settings. The player keeps one (its property setters write into it; FileName is the
// media of the last successful open) and an open copies it whole into the engine's context, where it
// stays as it was when that open began (FileName: the media being opened).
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

}  // namespace vantor

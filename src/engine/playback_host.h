#pragma once
// What the engine asks of the player (TEngineHost), which the player implements, and the settings an
// open hands the engine (support/playback_settings.h). Nothing here includes the media libraries or
// SDL; the engine's state appears only as an opaque pointer.
#include <cstdint>
#include <memory>
#include <string>

#include "support/playback_settings.h"
#include "support/playback_types.h"

struct AVFormatContext;

namespace vantor {

struct TAVPicture;
struct TVideoState;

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
  // A new host picture is published (video driver vdHost). Play thread, under the data lock: queues
  // the notification and never waits for the host.
  virtual void HostPictureReady() = 0;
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

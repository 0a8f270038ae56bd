// The application's view of what is played: the sound and picture hooks the engine calls on its
// audio and video threads, and the capture of the picture on screen on the caller's thread.
//
// Threads: HookAudio runs on SDL's audio thread and must neither log nor wait for the main thread
// (the engine defers a handler's exception to the play thread); HookVideo and HookFrame run on the
// video decoding thread, the only user of FHookConverter; CurrentFrame runs on any caller's thread
// and uses FRGBConverter under FCaptureLock. Handlers are taken as shared references from their
// slots (under FHandlerLock) and called without the lock.
#include <exception>

#include "engine/playback.h"
#include "platform/bitmap.h"
#include "player/custom_player.h"
#include "support/format_converter.h"
#include "support/logger.h"

namespace vantor {

namespace {

// Microseconds from the media's start; the no-value marker when the time is unknown.
std::int64_t HookTime(const TVideoState* is, double pts) { return TPlayback::MediaTime(is, pts); }

}  // namespace

void TCustomPlayer::HookAudio(TVideoState* is, double pts, std::uint8_t* samples, int size) {
  if (!FAudioHook || !FOnAudioHook.Assigned() || !is) return;
  std::shared_ptr<const TAudioHookEvent> handler = FOnAudioHook.Share();
  if (!handler) return;
  int freq, channels;
  TPlayback::AudioOutputFormat(is, freq, channels);
  (*handler)(this, HookTime(is, pts), samples, size, freq, channels);
}

bool TCustomPlayer::HookVideo(TVideoState* is, const TAVPicture& src, const TAVPicture& dst, int src_fmt, int dst_fmt,
                              int width, int height, double pts, int colorspace, int color_range) {
  if (!FVideoHook || !FOnVideoHook.Assigned()) return false;
  TFormatConverter* converter = FHookConverter.get();
  if (!converter->PictureToRGB(&src, src_fmt, width, height, true, colorspace, color_range)) {
    GetLogger()->Log(this, llError, converter->LastErrMsg());
    return false;
  }
  // The application may have switched the hook off while the picture was converted.
  std::shared_ptr<const TVideoHookEvent> handler = FOnVideoHook.Share();
  if (!FVideoHook || !handler) return false;
  bool update = true;
  TBitmap* bitmap = converter->Bitmap();
  std::string failure;
  bitmap->Lock();
  try {
    (*handler)(this, bitmap, HookTime(is, pts), update);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    // Nothing may leave the decoding thread; a foreign exception is reported like the others.
    failure = "unknown exception";
  }
  bitmap->Unlock();
  if (!failure.empty()) {
    GetLogger()->Log(this, llError, "Error occurs OnVideoHook: " + failure);
    return false;
  }
  if (!update) return false;
  if (!converter->BitmapToRGB() || !converter->RGBToPicture(&dst, dst_fmt, width, height)) {
    GetLogger()->Log(this, llError, converter->LastErrMsg());
    return false;
  }
  return true;
}

void TCustomPlayer::HookFrame(TVideoState* is, TAVPicture& picture, int fmt, int width, int height, double pts) {
  if (!FFrameHook || !FOnFrameHook.Assigned()) return;
  std::shared_ptr<const TFrameHookEvent> handler = FOnFrameHook.Share();
  if (!handler) return;
  std::string failure;
  try {
    (*handler)(this, &picture, fmt, width, height, HookTime(is, pts));
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  GetLogger()->Log(this, llError, "Error occurs OnFrameHook: " + failure);
}

TBitmap* TCustomPlayer::CurrentFrame() {
  std::int64_t pts;
  return CurrentFrame(pts);
}

TBitmap* TCustomPlayer::CurrentFrame(std::int64_t& APTS) {
  TCriticalSectionGuard capture(FCaptureLock);
  TFormatConverter* converter = FRGBConverter.get();
  TBitmap* bitmap = converter->Bitmap();
  bitmap->Lock();
  struct TUnlock {
    TBitmap* b;
    ~TUnlock() { b->Unlock(); }
  } unlock{bitmap};
  FPlayback->CapturePicture(converter, APTS);
  return bitmap;
}

}  // namespace vantor

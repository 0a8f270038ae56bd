// The application's view of what is played: the sound and picture hooks the engine calls on its
// audio and video threads, and the capture of the picture on screen on the caller's thread.
//
// Threads: HookAudio runs on SDL's audio thread and must neither log nor wait for the main thread
// (the engine defers a handler's exception to the play thread); HookVideo and HookFrame run on the
// video decoding thread, the only user of FHookConverter; CurrentFrame runs on any caller's thread
// and uses FRGBConverter under FCaptureLock. Handlers are taken as shared references from their
// slots (under FHandlerLock) and called without the lock.
#include <cmath>
#include <exception>
#include <thread>

#include "engine/video_state.h"
#include "platform/bitmap.h"
#include "player/custom_player.h"
#include "support/format_converter.h"
#include "support/logger.h"

namespace vantor {

namespace {

// Microseconds from the media's start; the no-value marker when the time is unknown.
std::int64_t HookTime(const TVideoState* is, double pts) {
  if (std::isnan(pts)) return kNoPTSValue;
  return std::llrint(pts * 1000000.0) - is->demux.StartTime;
}

}  // namespace

void TCustomPlayer::HookAudio(TVideoState* is, double pts, std::uint8_t* samples, int size) {
  if (!FAudioHook || !FOnAudioHook.Assigned() || !is) return;
  std::shared_ptr<const TAudioHookEvent> handler = FOnAudioHook.Share();
  if (!handler) return;
  (*handler)(this, HookTime(is, pts), samples, size, is->aout.audio_tgt.freq, is->aout.audio_tgt.channels);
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
  APTS = -1;
  // The state stays alive while it is referenced here, whatever the play thread does meanwhile.
  const std::shared_ptr<TVideoState> is = CurrentState();
  const bool has_video = is && is->video_stream >= 0;
  bitmap->Lock();
  struct TUnlock {
    TBitmap* b;
    ~TUnlock() { b->Unlock(); }
  } unlock{bitmap};
  if (!has_video) {
    bitmap->SetSize(0, 0);
    return bitmap;
  }
  bitmap->SetPixelFormat(converter->BMPPixFmt());
  bitmap->SetSize(std::max(0, is->viddec_width.load()), std::max(0, is->viddec_height.load()));
  bitmap->Fill(TPixelRGB{0, 0, 0});

  // The play thread frees or replaces overlays only under this lock; the video thread may still
  // write the pixels of an element the display has let go of, which fill_seq reveals.
  TCriticalSectionGuard overlays(is->display.OverlayLock);
  TFrameQueue& q = is->pictq;
  if (!q.shown_any.load(std::memory_order_acquire) || q.max_size <= 0) return bitmap;
  const TPlayerSDL& sdl = FEngine->SDL;
  for (int attempt = 0; attempt < 20; ++attempt) {
    TQueuedFrame* vp = &q.queue[q.cindex.load(std::memory_order_acquire)];
    const unsigned seq = vp->fill_seq.load(std::memory_order_acquire);
    APTS = HookTime(is.get(), vp->shown_pts.load(std::memory_order_relaxed));
    SDL_Overlay* overlay = vp->overlay;
    if (!overlay) return bitmap;
    if (seq & 1) {
      std::this_thread::yield();
      continue;
    }
    sdl.SDL_LockYUVOverlay(overlay);
    TAVPicture picture;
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
      return bitmap;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (vp->fill_seq.load(std::memory_order_relaxed) == seq) return bitmap;
  }
  // The decoder kept rewriting the element: the last copy may mix two pictures.
  return bitmap;
}

}  // namespace vantor

#pragma once
// The play thread's side of video: when the next picture is due, and drawing it letter-boxed into the
// SDL surface with its subtitle.
#include <atomic>
#include <cstdint>

#include "engine/ass_layer.h"
#include "engine/engine_context.h"
#include "engine/frame_queue.h"
#include "platform/sync.h"
#include "support/av_owned.h"
#include "support/scaler_target.h"

namespace vantor {

struct TVideoState;

// The video display's part of the state (TVideoState::display).
//
// Threads:
//   - play thread: the display area (width, height: atomics, the opener and the hooks read them;
//     xleft, ytop), last_display_rect, frame_timer (a resume on a control call moves it forward),
//     last_vis_time, display_convert_ctx and display_scratch; it clears force_refresh, which any thread
//     sets;
//   - video thread: img_convert_ctx and img_scratch (pictures into the overlays);
//   - subtitle thread: sub_convert_ctx;
//   - OverlayLock guards the lifetime of the picture queue's overlays: the play thread creates and
//     frees them under it (overlay allocation, close), frame capture on the caller's thread reads the
//     one on screen under it. Never held while waiting for anything else; nothing is taken under it.
struct TVideoDisplay {
  TCriticalSection OverlayLock;
  std::atomic<int> width{0}, height{0};  // display area: the screen surface
  int xleft = 0, ytop = 0;
  SDL_Rect last_display_rect{};
  std::atomic<double> frame_timer{0};
  std::atomic<int> force_refresh{0};
  double last_vis_time = 0;
  bool surface_prepared = false;  // play thread: prepare_video_surface has run for this playback

  TSwsContextPtr img_convert_ctx;
  TSwsContextPtr sub_convert_ctx;
  TSwsContextPtr display_convert_ctx;  // pictures into a software screen surface
  // Where the scaler converts rows it would overrun before they are copied into the overlay (video
  // thread) or the screen surface (play thread).
  TScalerScratch img_scratch;
  TScalerScratch display_scratch;
  // The picture's bytes under the on-screen display while it is shown (play thread, under OverlayLock).
  TPictureArea osd_under;
};

// The play loop's refresh period, and its longest wait for a picture that is not yet due.
constexpr double kRefreshRate = 0.01;
constexpr double kPictureWaitMax = 0.1;

// Display (play thread). `remaining_time` comes in as the longest wait the loop allows and goes out as
// the time until the refresh has something to do: the next picture's due time, or the refresh period
// while no picture is queued.
void refresh_video(TEngineContext* ctx, TVideoState* is, double* remaining_time);
void allocate_overlay(TEngineContext* ctx, TVideoState* is);
// Once per playback, before the first picture: the surface that picture will ask for, where its size
// is known from the stream.
void prepare_video_surface(TEngineContext* ctx, TVideoState* is);
int open_video_surface(TEngineContext* ctx, TVideoState* is, bool force, TQueuedFrame* vp);
void fill_screen_rect(TEngineContext* ctx, SDL_Surface* screen, int x, int y, int w, int h, std::uint32_t color,
                      bool update);
SDL_Rect fit_display_rect(int scr_xleft, int scr_ytop, int scr_width, int scr_height, int pic_width, int pic_height,
                          AVRational pic_sar, float aspect_override);
std::uint32_t map_back_color(TEngineContext* ctx, SDL_Surface* screen);

}  // namespace vantor

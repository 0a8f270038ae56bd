#pragma once
// The play thread's side of video: when the next picture is due, and drawing it letter-boxed into the
// SDL surface with its subtitle.
#include <cstdint>

#include "engine/video_state.h"

namespace vantor {

// Display (play thread).
void refresh_video(TEngineContext* ctx, TVideoState* is, double* remaining_time);
void allocate_overlay(TEngineContext* ctx, TVideoState* is);
int open_video_surface(TEngineContext* ctx, TVideoState* is, bool force, TQueuedFrame* vp);
void fill_screen_rect(TEngineContext* ctx, SDL_Surface* screen, int x, int y, int w, int h, std::uint32_t color,
                      bool update);
SDL_Rect fit_display_rect(int scr_xleft, int scr_ytop, int scr_width, int scr_height, int pic_width, int pic_height,
                          AVRational pic_sar, float aspect_override);
std::uint32_t map_back_color(TEngineContext* ctx, SDL_Surface* screen);

}  // namespace vantor

#include "engine/audio_visual.h"

namespace vantor {

// The waves and spectrum views are drawn by a later stage of the engine; until then the display area
// of a sound-only media shows the background colour.
void display_audio_visual(TEngineContext* ctx, TVideoState* is) {
  SDL_Surface* screen = ctx->screen;
  if (!screen) return;
  if (!is->no_background || is->force_refresh) {
    fill_screen_rect(ctx, screen, is->xleft, is->ytop, is->width, is->height, map_back_color(ctx, screen), true);
    is->no_background = 1;
  }
}

}  // namespace vantor

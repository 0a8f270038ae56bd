// SDL's own window while it plays: caption and full screen, carried out on the play thread.
#include "engine/window_mode.h"

#include "engine/engine_context.h"
#include "engine/video_display.h"
#include "engine/video_state.h"

namespace vantor {

void request_window_caption(TEngineContext* ctx, const std::string& caption) {
  {
    TCriticalSectionGuard guard(ctx->WindowLock);
    ctx->Caption = caption;
  }
}

void request_full_screen(TEngineContext* ctx, bool on) {
  ctx->FullScreen = on;
}

bool apply_window_requests(TEngineContext* ctx, TVideoState* is) {
  // A host window belongs to the host: its caption and size are not the player's to change.
  if (ctx->ScreenHandle) return true;
  std::string caption;
  {
    TCriticalSectionGuard guard(ctx->WindowLock);
    caption = ctx->Caption;
  }
  // An empty caption counts as no request and leaves the title alone; any other is set again at
  // every call.
  if (!caption.empty()) ctx->SDL.SDL_WM_SetCaption(caption.c_str(), caption.c_str());
  SDL_Surface* screen = ctx->screen;
  if (!screen || ctx->HeadlessVideo) return true;
  const bool on = ctx->FullScreen, now_on = (screen->flags & SDL_FULLSCREEN) != 0;
  // Leaves early when the surface is already in the asked mode, or when full screen has no
  // positive width to go to.
  if (on == now_on || (on && ctx->fs_screen_width <= 0)) return true;
  int w, h;
  Uint32 flags = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL;
  if (on) {
    // The test above lets only a windowed surface reach this, so the size kept for the way back is
    // never the full-screen one.
    ctx->WindowedWidth = screen->w;
    ctx->WindowedHeight = screen->h;
    w = ctx->fs_screen_width, h = ctx->fs_screen_height;
    flags |= SDL_FULLSCREEN;
  } else {
    w = ctx->WindowedWidth > 0 ? ctx->WindowedWidth.load() : ctx->default_width.load();
    h = ctx->WindowedHeight > 0 ? ctx->WindowedHeight.load() : ctx->default_height.load();
    flags |= SDL_RESIZABLE;
  }
  {
    // SDL invalidates the old surface when it sets a mode, so the pointer is replaced under the
    // same lock. Depth 0 takes the display's own.
    TCriticalSectionGuard guard(ctx->UpdateRectLock);
    screen = ctx->SDL.SDL_SetVideoMode(w, h, 0, flags);
    ctx->screen = screen;
  }
  if (!screen) return false;
  // The size SDL gave, which can differ from the one asked for.
  is->display.width = screen->w;
  is->display.height = screen->h;
  is->no_background = 0;
  is->display.force_refresh = 1;
  fill_screen_rect(ctx, screen, 0, 0, screen->w, screen->h, map_back_color(ctx, screen), true);
  return true;
}

}  // namespace vantor

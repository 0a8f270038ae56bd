// The player's SDL events, queued for the play thread.
#include "engine/engine_context.h"

namespace vantor {

void push_player_event(TEngineContext* ctx, SDL_Event& event) {
  ctx->SDL.SDL_PushEvent(&event);
  ctx->EventPushed.SetEvent();
}

void push_quit_event(TEngineContext* ctx, TVideoState* is) {
  SDL_Event event{};
  event.type = kQuitEvent;
  event.user.data1 = is;
  push_player_event(ctx, event);
}

void push_refresh_event(TEngineContext* ctx, TVideoState* is) {
  SDL_Event event{};
  event.type = kRefreshEvent;
  event.user.data1 = is;
  push_player_event(ctx, event);
}

}  // namespace vantor

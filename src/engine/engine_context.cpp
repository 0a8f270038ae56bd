// The player's SDL events, queued for the play thread.
#include "engine/engine_context.h"
#include "loader/av_api.h"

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

void stamp_open_step(std::atomic<std::int64_t>& step) {
  // A load first: the common case (marked long ago) reads no clock.
  if (step.load(std::memory_order_relaxed)) return;
  std::int64_t unset = 0;
  step.compare_exchange_strong(unset, avutil::av_gettime_relative());
}

}  // namespace vantor

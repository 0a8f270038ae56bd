// The host that paints the pictures itself (video driver vdHost): the size it asks for, the newest
// picture, the coalesced "picture ready" notification and the keys its widget forwards.
#include "engine/engine_sdl.h"
#include "engine/playback.h"
#include "player/custom_player.h"
#include "player/key_modifiers.h"

namespace vantor {

void TCustomPlayer::SetHostPictureSize(int Width, int Height) {
  if (Width <= 0 || Height <= 0) return;
  {
    TCriticalSectionGuard guard(FHostSizeLock);
    FHostWidth = Width;
    FHostHeight = Height;
  }
  // Like a resize of SDL's own window: the play thread sets the new surface size and redraws.
  SDL_Event event{};
  event.type = SDL_VIDEORESIZE;
  event.resize.w = Width;
  event.resize.h = Height;
  TCriticalSectionGuard guard(FPlayback->UpdateRectLock());
  if (FSDLAlive && FHostSDL) FPlayback->PushEvent(event);
}

THostPictureRef TCustomPlayer::HostPicture() const { return FPlayback->HostPicture(); }

void TCustomPlayer::HostKeyDown(TKey Key, unsigned Modifiers) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = static_cast<SDLKey>(Key);
  event.key.keysym.mod = static_cast<SDLMod>(sdl_modifiers(Modifiers));
  TCriticalSectionGuard guard(FPlayback->UpdateRectLock());
  if (FSDLAlive) FPlayback->PushEvent(event);
}

void TCustomPlayer::HostPictureReady() {
  if (FOnHostPicture.Assigned()) FPlayEvent->Push({kPlayEventHostPicture, 0});
}

}  // namespace vantor

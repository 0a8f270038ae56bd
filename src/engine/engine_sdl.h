#pragma once
// The player's own SDL entry table, copied from its SDL loader after every successful load, so that
// the engine calls SDL through the player it serves. Internal header: it includes SDL's declarations.
#include "loader/sdl_api.h"

namespace vantor {

struct TPlayerSDL {
#define VANTOR_SDL_ENTRY(field, exported) decltype(&::exported) field = nullptr;
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY
  // Looked up on their own, beside the table: a screen surface that SDL keeps for an asynchronous
  // blit (X11) must be locked before its pixels are written. Without them pictures of a software
  // overlay on such a surface go through SDL's own overlay display.
  decltype(&::SDL_LockSurface) SDL_LockSurface = nullptr;
  decltype(&::SDL_UnlockSurface) SDL_UnlockSurface = nullptr;
};

}  // namespace vantor

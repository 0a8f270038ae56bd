#pragma once
// The player's own SDL entry table, copied from its SDL loader after every successful load, so that
// the engine calls SDL through the player it serves. Internal header: it includes SDL's declarations.
#include "loader/sdl_api.h"

namespace vantor {

struct TPlayerSDL {
#define VANTOR_SDL_ENTRY(field, exported) decltype(&::exported) field = nullptr;
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY
};

}  // namespace vantor

#pragma once
// The player's key modifier bits and SDL 1.2's, both ways side by side: window keys come in as SDL's
// (either side of each), keys a painting host forwards go out as SDL's left-hand ones.
#include "engine/engine_sdl.h"
#include "player/player_types.h"

namespace vantor {

inline unsigned key_modifiers(unsigned sdl_mod) {
  unsigned out = 0;
  if (sdl_mod & KMOD_SHIFT) out |= kmShift;
  if (sdl_mod & KMOD_CTRL) out |= kmCtrl;
  if (sdl_mod & KMOD_ALT) out |= kmAlt;
  return out;
}

inline unsigned sdl_modifiers(unsigned modifiers) {
  unsigned out = 0;
  if (modifiers & kmShift) out |= KMOD_LSHIFT;
  if (modifiers & kmCtrl) out |= KMOD_LCTRL;
  if (modifiers & kmAlt) out |= KMOD_LALT;
  return out;
}

}  // namespace vantor

#pragma once
// SDL 1.2's declarations, for the types of the SDL loader's entry fields. Internal header.
#include <SDL/SDL.h>

// SDL 1.2 spells these as macros over SDL_mutexP/SDL_mutexV; the loader has fields of these names.
#undef SDL_LockMutex
#undef SDL_UnlockMutex
#undef SDL_getenv
#undef SDL_putenv
#ifdef main
#undef main
#endif

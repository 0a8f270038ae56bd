#pragma once
// The engine's locks and conditions: SDL 1.2 mutexes and condition variables, reached through the
// player's SDL entry table, wrapped so that clang's thread-safety analysis knows them as locks.
//
// A wrapper owns its SDL object: it is created by Create (failure: false, nothing held) and destroyed
// with the wrapper or by Destroy. SDL's mutexes and conditions are plain POSIX objects that do not need
// SDL_Init, so they may outlive the SDL session of the playback that made them.
#include "platform/thread_annotations.h"
#include "engine/engine_sdl.h"

namespace vantor {

class CAPABILITY("mutex") TSDLMutex {
public:
  TSDLMutex() = default;
  ~TSDLMutex() { Destroy(); }
  TSDLMutex(const TSDLMutex&) = delete;
  TSDLMutex& operator=(const TSDLMutex&) = delete;

  bool Create(const TPlayerSDL* sdl) {
    Destroy();
    FSDL = sdl;
    FMutex = sdl->SDL_CreateMutex();
    return FMutex != nullptr;
  }
  void Destroy() {
    if (FMutex) FSDL->SDL_DestroyMutex(FMutex);
    FMutex = nullptr;
  }
  bool Valid() const { return FMutex != nullptr; }
  void Lock() ACQUIRE() { FSDL->SDL_LockMutex(FMutex); }
  void Unlock() RELEASE() { FSDL->SDL_UnlockMutex(FMutex); }
  SDL_mutex* Handle() const { return FMutex; }

private:
  const TPlayerSDL* FSDL = nullptr;
  SDL_mutex* FMutex = nullptr;
};

class SCOPED_CAPABILITY TSDLLock {
public:
  explicit TSDLLock(TSDLMutex& m) ACQUIRE(m) : FMutex(m) { FMutex.Lock(); }
  ~TSDLLock() RELEASE() { FMutex.Unlock(); }
  TSDLLock(const TSDLLock&) = delete;
  TSDLLock& operator=(const TSDLLock&) = delete;

private:
  TSDLMutex& FMutex;
};

class TSDLCond {
public:
  TSDLCond() = default;
  ~TSDLCond() { Destroy(); }
  TSDLCond(const TSDLCond&) = delete;
  TSDLCond& operator=(const TSDLCond&) = delete;

  bool Create(const TPlayerSDL* sdl) {
    Destroy();
    FSDL = sdl;
    FCond = sdl->SDL_CreateCond();
    return FCond != nullptr;
  }
  void Destroy() {
    if (FCond) FSDL->SDL_DestroyCond(FCond);
    FCond = nullptr;
  }
  bool Valid() const { return FCond != nullptr; }
  void Signal() {
    if (FCond) FSDL->SDL_CondSignal(FCond);
  }
  void Wait(TSDLMutex& m) REQUIRES(m) { FSDL->SDL_CondWait(FCond, m.Handle()); }
  // 0 when signalled, SDL_MUTEX_TIMEDOUT (1) after `ms` milliseconds.
  int WaitTimeout(TSDLMutex& m, unsigned ms) REQUIRES(m) { return FSDL->SDL_CondWaitTimeout(FCond, m.Handle(), ms); }

private:
  const TPlayerSDL* FSDL = nullptr;
  SDL_cond* FCond = nullptr;
};

}  // namespace vantor

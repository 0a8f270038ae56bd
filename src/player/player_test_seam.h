#pragma once
// The tests' one way into the player's run-time fields: what only the playback threads write (to put
// a player into the state a playback leaves behind), the engine context and playing state (to check
// what a control handed the engine), and the window procedures. Tests only; the pack never includes
// it. Each call runs on the caller's thread and takes no lock: a test uses it where the player's own
// thread discipline allows (nothing playing, or fields that are atomic or only read).
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/playback.h"
#include "player/custom_player.h"

namespace vantor {

class TPlayerTestSeam {
public:
  // The playback's engine state; empty when nothing plays.
  static std::shared_ptr<TVideoState> CurrentState(const TCustomPlayer& player) { return player.CurrentState(); }
  static TEngineContext& Engine(TCustomPlayer& player) { return player.FPlayback->Context(); }

  // The fields a playback's threads write, as a finished playback leaves them.
  static void SetRunState(TCustomPlayer& player, TPlayState state, std::int64_t pts, std::int64_t pos) {
    player.FState = state;
    player.FCurrentPTS = pts;
    player.FCurrentPos = pos;
  }
  // As while an open runs its implicit stop.
  static void SetLoading(TCustomPlayer& player, bool loading) { player.FLoading = loading; }
  // As while an open is under way.
  static void SetTryOpen(TCustomPlayer& player, bool trying) { player.FTryOpen = trying; }
  // The wanted-stream texts of media types -1 .. 5 as stored (before any pending reset).
  static std::span<std::string> WantedStreamSpecs(TCustomPlayer& player) { return player.FSettings.WantedStreamSpec; }

  // The host window's procedure before SDL started in it, and SDL's.
  static void SetWindowProcs(TCustomPlayer& player, TWndProc screen, TWndProc sdl) {
    player.FScreenWndProc = std::move(screen);
    player.FSDLWndProc = std::move(sdl);
  }
  static std::intptr_t ScreenWndProc(TCustomPlayer& player, TWindowHandle hwnd, unsigned msg, std::uintptr_t wparam,
                                     std::intptr_t lparam) {
    return player.ScreenWndProc(hwnd, msg, wparam, lparam);
  }
};

}  // namespace vantor

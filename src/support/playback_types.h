#pragma once
// The playback values the engine shares with the player: the play states, the repeat, show and
// synchronisation modes, a native window handle, a rectangle and the media libraries' "no time" value.
// They live below the engine so that the engine reads them without knowing the player; the player
// re-exports them (player/player_types.h), so a host sees the same names there. Ordinals are fixed:
// hosts store them and the engine numbers its show modes the same way.
#include <climits>
#include <cstdint>

namespace vantor {

enum TPlayState : int { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TRepeatType : int { rtNone, rtStop, rtLoop, rtPause, rtRewind };
// The engine's show mode of a state uses the same numbers (smDefault is its "auto").
enum TShowMode : int { smDefault, smVideo, smWaves, smRDFT, smNone };
// Master clock kind (audio, video or external).
enum Tav_sync_type : int { stAudio, stVideo, stExternal };

// A native window: an X11 window id here; 0 is none.
using THandle = std::uintptr_t;

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TRect&) const = default;
};

// The media libraries' "no time" value (AV_NOPTS_VALUE).
constexpr std::int64_t kNoPTSValue = INT64_MIN;

}  // namespace vantor

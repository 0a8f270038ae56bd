#pragma once
// The player's enumerations, small records and event types. Ordinals are fixed: hosts store them and
// the engine numbers its show modes and seek flags the same way. Members added for Linux follow the
// original ones so that no ordinal moves. The play states, the repeat, show and synchronisation modes,
// THandle, TRect and kNoPTSValue are the engine's too and are defined below it
// (support/playback_types.h); including this header gives them as before.
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "support/component_events.h"
#include "support/playback_types.h"
#include "support/seek_flags.h"

struct AVFormatContext;

namespace vantor {

class TComponent;
class TBitmap;
struct TAVPicture;

// adDirectSound/adWaveOut keep their ordinals and select the nearest Linux drivers ("pulse", "alsa");
// adDummy and adDisk are SDL's headless drivers (the disk driver writes to "SDL_DISKAUDIOFILE").
enum TAudioDriver : int { adDefault, adDirectSound, adWaveOut, adDummy, adDisk };
// vdDirectDraw/vdGDI select "x11" and "fbcon"; vdDummy renders nowhere. vdHost: the host paints the
// pictures itself (HostPicture, OnHostPicture); SDL runs its "dummy" video driver, without a window.
enum TVideoDriver : int { vdDefault, vdDirectDraw, vdGDI, vdDummy, vdHost };

// 0..128; 128 is full volume (SDL's maximum mixing volume).
using TAudioVolume = std::uint8_t;
constexpr TAudioVolume kMaxAudioVolume = 128;

// TSeekFlag and TSeekFlags are shared with the decoder component (support/seek_flags.h).

// Which time seeks are exact (as if sfExact were given): none (key-frame seeks, the default), the
// absolute ones (Seek to a time, StartTime and the open's start), or all, relative seeks included.
enum TExactSeekMode : int { esKeyFrame, esAbsolute, esAll };

// Value of "SDL_AUDIODRIVER" / "SDL_VIDEODRIVER" for a driver choice; nullptr for the default (the
// variable is removed so SDL picks its own).
constexpr const char* AudioDriverName(TAudioDriver d) {
  switch (d) {
    case adDirectSound: return "pulse";
    case adWaveOut: return "alsa";
    case adDummy: return "dummy";
    case adDisk: return "disk";
    default: return nullptr;
  }
}
constexpr const char* VideoDriverName(TVideoDriver d) {
  switch (d) {
    case vdDirectDraw: return "x11";
    case vdGDI: return "fbcon";
    case vdDummy: return "dummy";
    case vdHost: return "dummy";
    default: return nullptr;
  }
}

// The window-position record UpdateScreenPosition sends to the host window.
struct TWindowPos {
  THandle hwnd = 0;
  THandle hwndInsertAfter = 0;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  unsigned flags = 0;
};

// Event types: the sender comes first; reference parameters may be changed by the handler.
using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TFileOpenEvent = std::function<void(TComponent* Sender, std::int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(TComponent* Sender, std::int64_t APTS)>;
using TPlayStateEvent = std::function<void(TComponent* Sender, TPlayState APlayState)>;
using TAudioHookEvent = std::function<void(TComponent* Sender, std::int64_t APTS, std::uint8_t* ASample,
                                           int ASize, int ASampleRate, int AChannels)>;
using TVideoHookEvent = std::function<void(TComponent* Sender, TBitmap* ABitmap, std::int64_t APTS, bool& AUpdate)>;
// APixFmt is the media libraries' pixel format number.
using TFrameHookEvent = std::function<void(TComponent* Sender, TAVPicture* APicture, int APixFmt, int AWidth,
                                           int AHeight, std::int64_t APTS)>;

// A key pressed in the window SDL draws in (OnKeyDown). Key numbers are SDL 1.2's, so that a host
// needs no SDL header to read them: a printable key is its unshifted character ('a', ' ', ',', '9');
// the constants name the others a player is usually driven with.
using TKey = int;
constexpr TKey kKeyBackspace = 8, kKeyTab = 9, kKeyReturn = 13, kKeyEscape = 27, kKeySpace = 32;
constexpr TKey kKeyUp = 273, kKeyDown = 274, kKeyRight = 275, kKeyLeft = 276;
constexpr TKey kKeyHome = 278, kKeyEnd = 279, kKeyPageUp = 280, kKeyPageDown = 281;
// Modifier keys held with it (either side).
enum TKeyModifier : unsigned { kmShift = 1, kmCtrl = 2, kmAlt = 4 };
using TKeyDownEvent = std::function<void(TComponent* Sender, TKey AKey, unsigned AModifiers)>;
using TMouseEvent = std::function<void(TComponent* Sender, int AButton, int X, int Y)>;

}  // namespace vantor

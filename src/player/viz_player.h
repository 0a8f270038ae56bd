#pragma once
// TVIZezize: the player as a host places it on a form. It adds nothing to TCustomPlayer; the
// properties a form designer would list are AspectRatio, AudioDriver, AudioHook, AudioVolume,
// DisableAudio, DisableVideo, DisableDisplay, Mute, FrameHook, ScreenWidth, ScreenHeight,
// TriggerEventInMainThread, VideoDriver, VideoHook and the On... events.
#include "player/custom_player.h"

namespace vantor {

class TVIZezize : public TCustomPlayer {
public:
  explicit TVIZezize(TComponent* AOwner = nullptr) : TCustomPlayer(AOwner) {}
  std::string ClassName() const override { return "TVIZezize"; }
};

}  // namespace vantor

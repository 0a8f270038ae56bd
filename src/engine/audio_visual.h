#pragma once
// Drawing the sound for media without pictures, or in the waves and spectrum show modes.
#include "engine/video_state.h"

namespace vantor {

// Play thread, from the refresh.
void display_audio_visual(TEngineContext* ctx, TVideoState* is);

}  // namespace vantor

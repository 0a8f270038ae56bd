#pragma once
// Opening and closing one chosen stream: its codec, its decoder and decoding thread, and for sound
// the filter graph and the audio device.
#include "engine/video_state.h"

namespace vantor {

int open_stream_component(TEngineContext* ctx, TVideoState* is, int stream_index);
void close_stream_component(TEngineContext* ctx, TVideoState* is, int stream_index);

}  // namespace vantor

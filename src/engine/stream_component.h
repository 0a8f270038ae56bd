#pragma once
// Opening and closing one chosen stream: its codec, its decoder and decoding thread, and for sound
// the filter graph and the audio device.
#include "engine/engine_context.h"

struct AVCodecContext;

namespace vantor {

struct TVideoState;

int open_stream_component(TEngineContext* ctx, TVideoState* is, int stream_index);
void close_stream_component(TEngineContext* ctx, TVideoState* is, int stream_index);
// Switches the open stream of `type` (0 video, 1 audio, 3 subtitle); false with the reason reported.
// The host's thread, under ctx->StreamLock against the end of the playback.
bool cycle_stream(TEngineContext* ctx, TVideoState* is, int type, int stream_index);
// The codec context of stream `index` (made from the stream's parameters on first use).
AVCodecContext* stream_codec(TVideoState* is, int index);

}  // namespace vantor

#pragma once
// Opening the input of a playback on the demultiplexing thread (or the opener's, with
// OpenInCallerThread): the format context, its stream information, the first seek, and the stream
// components the settings ask for. Writes the input fields of TVideoState::demux before the state is
// published.
#include "engine/engine_context.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;

namespace vantor {

struct TVideoState;

// 0 once the input and at least one stream are open; negative after a failure that has been
// reported (the opener's thread has released the input then as the demultiplexing thread would).
int open_input(TEngineContext* ctx, TVideoState* is);
// The library's interrupt check (any thread in a blocking call of the input): an abort, a canceled
// open, or the read time-out end the call.
int io_interrupt_check(void* opaque);
int is_live_source(const AVFormatContext* s);
// The window size a picture of this size and aspect asks for (ctx->default_width/height).
void compute_default_window_size(TEngineContext* ctx, int width, int height, AVRational sar);

}  // namespace vantor

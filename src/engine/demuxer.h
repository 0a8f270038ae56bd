#pragma once
// The demultiplexing thread: opens the input (unless the opener did), keeps the packet queues filled,
// carries out pause, seek and flush requests, and on its way out closes the stream components and the
// input.
#include "engine/video_state.h"

namespace vantor {

// Thread body; `arg` is the TVideoState. Started by open_video_state, joined by close_video_state.
int demux_thread(void* arg);

// Closes the stream components and the input; a non-zero `ret` (the failure that ends the reading)
// asks the play thread to quit, and an open that never succeeded starts the failure report. Shared by the demultiplexing thread's exit and a failed open on the opener's thread.
void release_input(TEngineContext* ctx, TVideoState* is, int ret);

}  // namespace vantor

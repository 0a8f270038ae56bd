#pragma once
// Creating a TVideoState for one media and starting its demultiplexing thread; closing it.
//
// Threads: the opener (the host's Open, on its thread) calls open_video_state; close_video_state runs
// on the thread that stops the playback (a host's Stop, the play thread's teardown, the fail thread).
#include <string>

#include "engine/engine_context.h"

struct AVInputFormat;

namespace vantor {

struct TVideoState;

// Publishes the new state in ctx (VideoStateCB at once, VideoState when the input is open) and
// starts its demultiplexing thread. With `wait` it returns once the input is open (true) or has
// failed (false: the state is closed); without, the failure is reported by the fail thread.
bool open_video_state(TEngineContext* ctx, const std::string& filename, const AVInputFormat* iformat, bool paused,
                      bool wait);
// Raises abort_request, joins the demultiplexing thread and frees what the parts hold. Idempotent.
void close_video_state(TEngineContext* ctx, TVideoState* is);

}  // namespace vantor

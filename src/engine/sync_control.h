#pragma once
// The decisions taken on the clocks of one playback: which clock leads, how long the picture on
// screen stays, and the two requests that touch every clock: a seek and a pause.
#include <cstdint>

#include "engine/exact_seek.h"
#include "engine/video_state.h"

namespace vantor {

// Clocks and control over one state.
int resolve_master_sync_type(TVideoState* is);
double master_clock_time(TVideoState* is);
void adjust_external_clock_speed(TVideoState* is);
double target_frame_delay(double delay, TVideoState* is);
double frame_duration(TVideoState* is, const TQueuedFrame* vp, const TQueuedFrame* nextvp);
void update_video_clock(TVideoState* is, double pts, std::int64_t pos, int serial);
// With `exact`, the seek shows the picture shown at its target (exact_seek.h), and a wait lasts until
// that picture has been shown.
void request_seek(TEngineContext* ctx, TVideoState* is, std::int64_t pos, std::int64_t rel, int seek_flags, bool wait,
                  const TExactRequest* exact = nullptr);
void toggle_pause_state(TEngineContext* ctx, TVideoState* is);

}  // namespace vantor

#pragma once
// Drawing the sound for media without pictures, or in the waves and spectrum show modes: an
// oscilloscope of the samples being heard, or a spectrogram scrolling one column per redraw.
#include "engine/engine_context.h"

struct RDFTContext;

namespace vantor {

struct TVideoState;

// The visualisation's part of the state (TVideoState::visual): play thread only; freed by
// close_video_state once the play thread no longer draws.
struct TAudioVisual {
  int last_i_start = 0;
  RDFTContext* rdft = nullptr;
  int rdft_bits = 0;
  float* rdft_data = nullptr;
  int xpos = 0;
};

// What an area `height` pixels high gets: nothing below 5 pixels; otherwise the transform size
// (the smallest power of two of at least twice the height) and its number of frequency rows.
struct TVisualGeometry {
  bool draws = false;
  int rdft_bits = 0;
  int nb_freq = 0;
};
TVisualGeometry visual_geometry(int height);

// Play thread, from the refresh, under the data lock.
void display_audio_visual(TEngineContext* ctx, TVideoState* is);

// Frees the transform and its buffer (the state is closing; the play thread no longer draws).
void free_audio_visual(TVideoState* is);

}  // namespace vantor

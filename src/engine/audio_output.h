#pragma once
// Sound: the audio stream component (filter graph, device, decoding thread), the SDL audio device
// with its fallbacks, and the device callback that turns sample frames into device buffers.
//
// Threads: everything below audio_output_callback runs on SDL's audio thread, the single reader of
// sampq and the only writer of the chunk fields, the resampler, the tempo changer and the audio
// clock. It never logs through a path that waits for the main thread and never blocks for longer than
// half a device buffer.
#include <cstdint>

#include "engine/video_state.h"

namespace vantor {

// The audio branch of open_stream_component: 0 or more on success (the device buffer size).
int open_audio_component(TEngineContext* ctx, TVideoState* is, int stream_index, AVCodecContext* avctx);
// Stops the decoding thread and the device, then frees what the callback used.
void close_audio_component(TEngineContext* ctx, TVideoState* is);

int open_audio_device(TEngineContext* ctx, TVideoState* is, std::int64_t wanted_channel_layout,
                      int wanted_nb_channels, int wanted_sample_rate, TAudioParams* audio_hw_params);
void audio_output_callback(void* opaque, Uint8* stream, int len);
int decode_audio_chunk(TEngineContext* ctx, TVideoState* is, double* pts);
int audio_sync_adjust(TVideoState* is, int nb_samples);
bool tempo_change_usable(TEngineContext* ctx, TVideoState* is);
void store_visual_samples(TVideoState* is, const std::int16_t* samples, int size);
// Leaves a failure of the audio thread for the play thread to report (see audio_error); the first one
// stays. Never waits: safe in the device callback.
void audio_report(TVideoState* is, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vantor

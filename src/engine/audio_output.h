#pragma once
// Sound: the audio stream component (filter graph, device, decoding thread), the SDL audio device
// with its fallbacks, and the device callback that turns sample frames into device buffers.
//
// Threads: everything below audio_output_callback runs on SDL's audio thread, the single reader of
// sampq and the only writer of the chunk fields, the resampler, the tempo changer and the audio
// clock. It never logs through a path that waits for the main thread and never blocks for longer than
// half a device buffer.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/engine_context.h"
#include "loader/av_api.h"
#include "support/av_ptr.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVCodecContext;
struct SwrContext;

namespace vantor {

struct TVideoState;

struct TAudioParams {
  int freq = 0;
  int channels = 0;
  std::int64_t channel_layout = 0;
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int frame_size = 0;
  int bytes_per_sec = 0;
};

constexpr int kSampleArraySize = 8 * 65536;
// The longest the sound waits for a video's first picture, in seconds of silence played meanwhile.
constexpr double kFirstPictureWaitMax = 1.0;

// The audio output's part of the state (TVideoState::aout).
//
// Threads:
//   - the stream's open and close (the opening thread, or the caller's thread in a stream switch),
//     while the device is closed: audio_hw_buf_size, audio_src, audio_filter_src, audio_tgt and the
//     resampler's first settings; audio_ready (release) tells the callback they are written. The
//     audio decoding thread reads audio_filter_src and audio_tgt while it builds its graph;
//   - SDL's audio thread (the device callback) alone: the chunk buffers and their sizes, the resampler,
//     audio_clock and its serial and speed, the drift (audio_diff_*), the tempo changer (soundtouch,
//     st_*);
//   - SDL's audio thread, read by the play thread and the control calls (atomics): audio_landing and
//     its serial, audio_write_buf_size, audio_callback_time, audio_out_freq, audio_out_channels, the
//     sample ring, audio_error while audio_error_set is clear, audio_frame_available (the
//     demultiplexer resets it at a flush), AudioDuration (the stream's open and the end of the sound).
struct TAudioOutput {
  // --- the chunk being played (audio callback)
  double audio_clock = 0;
  int audio_clock_serial = -1;
  // Media seconds per second of the chunk being played (the tempo, or the speed it was resampled to).
  double audio_clock_speed = 1.0;
  // Where the sound of a serial starts: the time of the first sample frame the audio callback took
  // from it (written there: the serial goes to -1 first, then the time, then the serial). Until that
  // sound is heard the audio clock reads earlier, by what the device still holds from before the
  // open or the flush; the host's position never reads before it.
  std::atomic<double> audio_landing{NAN};
  std::atomic<int> audio_landing_serial{-1};
  double audio_diff_cum = 0, audio_diff_avg_coef = 0, audio_diff_threshold = 0;
  int audio_diff_avg_count = 0;
  int audio_hw_buf_size = 0;
  std::uint8_t* audio_buf = nullptr;
  std::uint8_t* audio_buf1 = nullptr;
  std::uint8_t* audio_buf2 = nullptr;
  unsigned audio_buf_size = 0, audio_buf1_size = 0, audio_buf2_size = 0;
  int audio_buf_index = 0;
  std::atomic<int> audio_frame_available{0};
  std::atomic<std::int64_t> AudioDuration{-1};
  // Written by the audio callback, read by the visualisation on the play thread.
  std::atomic<int> audio_write_buf_size{0};
  std::atomic<std::int64_t> audio_callback_time{0};  // av_gettime_relative at the start of the current callback
  // Set (release) once the stream open has written everything the callback reads; the device's own
  // unpausing is a plain flag of SDL's, which orders nothing.
  std::atomic<bool> audio_ready{false};
  // The sound starts with the pictures: the play thread sets first_picture_shown at the first picture
  // of the playback it shows; until then the callback plays silence, counted in first_picture_wait
  // (audio callback only) and bounded by kFirstPictureWaitMax.
  std::atomic<bool> first_picture_shown{false};
  std::int64_t first_picture_wait = 0;
  // The device's rate and channel count as the play thread's visualisation reads them: a stream
  // switch on the caller's thread rewrites audio_tgt while the play thread draws.
  std::atomic<int> audio_out_freq{0};
  std::atomic<int> audio_out_channels{0};
  // A failure met on the audio thread, which must not wait for a log delivery: the play thread logs it
  // at its next refresh. The text is written only while the flag is clear.
  char audio_error[256] = {};
  std::atomic<bool> audio_error_set{false};
  TAudioParams audio_src, audio_filter_src, audio_tgt;
  TAVPtr<SwrContext, &swresample::swr_free> swr_ctx;

  // The ring of output samples: the audio callback writes, the visualisation reads, without a lock
  // (relaxed element stores; the index is published with release).
  std::atomic<std::int16_t> sample_array[kSampleArraySize] = {};
  std::atomic<int> sample_array_index{0};

  // --- the tempo changer (audio callback only; freed by the stream's close once the device is closed).
  // In the chain only while the speed is not 1.0 (st_active: it holds, or is taking, sound of serial
  // st_serial). st_held: frames put in minus frames taken out times the tempo they were made at, so
  // the media time of the sound taken out last is st_end_time - st_held / st_sample_rate.
  void* soundtouch = nullptr;
  int st_channels = 0, st_sample_rate = 0;
  double st_tempo = 1.0;
  bool st_active = false;
  int st_serial = -1;
  double st_held = 0;
  double st_end_time = 0;  // media time at the end of the last sound put in (NaN: unknown)
};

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

#pragma once
// TVideoState: the engine's record of one open media, and the routines that open and close it.
//
// Life: open_video_state creates it and starts the demultiplexing thread, which opens the input
// (open_input) and the stream components; close_video_state raises abort_request, joins that thread
// (which closes the components and the input on its way out) and frees the queues. The record itself
// is shared (std::shared_ptr): the player's control calls hold a reference while they touch it, so a
// teardown on the play thread never frees it under them; a closed record is still safe to read and to
// signal (its locks and conditions live as long as the record).
//
// Threads (what writes each group; flags read by other threads are atomics):
//   - opening thread (the demultiplexing thread, or the opener): ic, streams, decoders, iformat;
//   - demultiplexing thread: the seek/flush bookkeeping, eof, EndEventDone, Reading, IOEOFLog...;
//   - control calls (any thread): paused, step, seek_req and its parameters, flush_req, show_mode,
//     force_refresh, av_sync_type;
//   - video thread: viddec_*, frame_drops_early, pictq writes, seek_paused 1 -> 2, open_paused rounds;
//   - play thread: frame_timer, frame_drops_late, width/height, last_display_rect, pictq reads;
//   - audio callback: audio output fields (audio_buf*, audio_clock ...).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/clocks.h"
#include "engine/decoder_driver.h"
#include "engine/engine_context.h"
#include "engine/text_subtitles.h"
#include "loader/av_api.h"
#include "support/av_owned.h"
#include "support/av_ptr.h"
#include "support/scaler_target.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

struct SwsContext;
struct SwrContext;
struct RDFTContext;

namespace vantor {

enum _TShowMode : int { SHOW_MODE_AUTO, SHOW_MODE_VIDEO, SHOW_MODE_WAVES, SHOW_MODE_RDFT, SHOW_MODE_NONE };

struct TAudioParams {
  int freq = 0;
  int channels = 0;
  std::int64_t channel_layout = 0;
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int frame_size = 0;
  int bytes_per_sec = 0;
};

constexpr int kSampleArraySize = 8 * 65536;

struct TVideoState {
  TVideoState() = default;
  ~TVideoState();
  TVideoState(const TVideoState&) = delete;
  TVideoState& operator=(const TVideoState&) = delete;

  TEngineContext* ctx = nullptr;  // Owner's engine context
  SDL_Thread* read_tid = nullptr;
  std::atomic<int> read_done{0};  // the demultiplexing thread has returned
  const AVInputFormat* iformat = nullptr;
  std::atomic<int> no_background{0};
  std::atomic<int> abort_request{0};
  std::atomic<int> force_refresh{0};
  std::atomic<int> paused{0};
  int last_paused = 0;  // demultiplexing thread
  std::atomic<int> queue_attachments_req{0};
  std::atomic<int> seek_req{0};
  std::atomic<int> seek_flags{0};
  std::atomic<std::int64_t> seek_pos{0};
  std::atomic<std::int64_t> seek_rel{0};
  std::atomic<int> read_pause_return{0};
  AVFormatContext* ic = nullptr;
  std::atomic<int> realtime{0};

  // The external clock follows its own serial, so it is never obsolete.
  TClock audclk, vidclk, extclk;

  TFrameQueue pictq, subpq, sampq;
  TDecoder auddec, viddec, subdec;

  std::atomic<int> viddec_width{0}, viddec_height{0};
  std::atomic<int> audio_stream{-1};
  std::atomic<int> av_sync_type{AV_SYNC_AUDIO_MASTER};

  // --- audio output (audio callback, and the stream open/close around it)
  double audio_clock = 0;
  int audio_clock_serial = -1;
  // Where the sound of a serial starts: the time of the first sample frame the audio callback took
  // from it (written there: the serial goes to -1 first, then the time, then the serial). Until that
  // sound is heard the audio clock reads earlier, by what the device still holds from before the
  // open or the flush; the host's position never reads before it.
  std::atomic<double> audio_landing{NAN};
  std::atomic<int> audio_landing_serial{-1};
  double audio_diff_cum = 0, audio_diff_avg_coef = 0, audio_diff_threshold = 0;
  int audio_diff_avg_count = 0;
  std::atomic<AVStream*> audio_st{nullptr};  // a stream switch on the caller's thread changes it
  TPacketQueue audioq;
  int audio_hw_buf_size = 0;
  std::uint8_t* audio_buf = nullptr;
  std::uint8_t* audio_buf1 = nullptr;
  std::uint8_t* audio_buf2 = nullptr;
  unsigned audio_buf_size = 0, audio_buf1_size = 0, audio_buf2_size = 0;
  int audio_buf_index = 0;
  // Written by the audio callback, read by the visualisation on the play thread.
  std::atomic<int> audio_write_buf_size{0};
  std::atomic<std::int64_t> audio_callback_time{0};  // av_gettime_relative at the start of the current callback
  // Set (release) once the stream open has written everything the callback reads; the device's own
  // unpausing is a plain flag of SDL's, which orders nothing.
  std::atomic<bool> audio_ready{false};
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
  std::atomic<int> frame_drops_early{0}, frame_drops_late{0};

  std::atomic<int> show_mode{SHOW_MODE_AUTO};
  // The ring of output samples: the audio callback writes, the visualisation reads, without a lock
  // (relaxed element stores; the index is published with release).
  std::atomic<std::int16_t> sample_array[kSampleArraySize] = {};
  std::atomic<int> sample_array_index{0};
  // --- play thread (the visualisation); freed by close_video_state
  int last_i_start = 0;
  RDFTContext* rdft = nullptr;
  int rdft_bits = 0;
  float* rdft_data = nullptr;
  int xpos = 0;
  double last_vis_time = 0;

  std::atomic<int> subtitle_stream{-1};
  std::atomic<AVStream*> subtitle_st{nullptr};
  TPacketQueue subtitleq;

  std::atomic<double> frame_timer{0};  // play thread; a resume (control call) moves it forward
  double frame_last_returned_time = 0, frame_last_filter_delay = 0;  // video thread

  std::atomic<int> video_stream{-1};
  std::atomic<AVStream*> video_st{nullptr};
  TPacketQueue videoq;
  double max_frame_duration = 3600.0;
  TSwsContextPtr img_convert_ctx;  // video thread
  TSwsContextPtr sub_convert_ctx;  // subtitle thread
  // Text subtitles: made by the open before any thread starts, freed with the state; its own lock
  // guards what the threads share (text_subtitles.h).
  TTextSubtitlesPtr text_subs;
  TSwsContextPtr display_convert_ctx;  // play thread: pictures into a software screen surface
  // Where the scaler converts rows it would overrun before they are copied into the overlay (video
  // thread) or the screen surface (play thread).
  TScalerScratch img_scratch;
  TScalerScratch display_scratch;
  SDL_Rect last_display_rect{};
  // Guards the lifetime of the picture queue's overlays: the play thread creates and frees them under
  // it (overlay allocation, close), frame capture on the caller's thread reads the one on screen under
  // it. Never held while waiting for anything else.
  TCriticalSection OverlayLock;
  std::atomic<int> eof{0};

  std::string filename;
  std::atomic<int> width{0}, height{0};  // display area: the screen surface (play thread)
  int xleft = 0, ytop = 0;
  std::atomic<int> step{0};

  // The ends of the graphs, set by the thread that builds the graph (video thread; opening or audio
  // thread) and used by the decoding thread of the stream.
  AVFilterContext* in_video_filter = nullptr;
  AVFilterContext* out_video_filter = nullptr;
  AVFilterContext* in_audio_filter = nullptr;
  AVFilterContext* out_audio_filter = nullptr;
  // A graph is not safe for two threads at once: a command may free what filtering uses (a scale
  // command replaces the scaler, an enable command the expression). Each lock is held by its decoding
  // thread while the graph takes in or gives out a frame and while it frees or replaces the graph, and
  // by a filter command (any thread) while it uses the graph. The decoding thread may log while it
  // holds the lock, and logging may wait for the main thread: the main thread never blocks on these
  // locks, it serves its calls while it waits. No thread holds both.
  TCriticalSection VideoFilterLock;
  TCriticalSection AudioFilterLock;
  AVFilterGraph* FilterGraph GUARDED_BY(VideoFilterLock) = nullptr;  // the video graph in use (video thread)
  AVFilterGraph* agraph GUARDED_BY(AudioFilterLock) = nullptr;  // opening thread, then the audio thread

  int last_video_stream = -1, last_audio_stream = -1, last_subtitle_stream = -1;
  TSDLCond continue_read_thread;

  std::atomic<int> FileOpened{0};
  std::int64_t StartTime = 0;
  std::int64_t FileDuration = -1;
  std::atomic<std::int64_t> AudioDuration{-1};
  int IsImage2 = 0;
  int IsDevice = 0;
  int IOEOFLog = 0, IOERRLog = 0;  // demultiplexing thread
  std::atomic<int> EndEventDone{0};
  std::atomic<int> Reading{0};
  // Set by the interrupt check when the read time-out ends a blocking call (on the thread in that
  // call); cleared by the demultiplexing thread before each read. The error a demuxer returns may
  // not show the interruption (a packet cut short comes back as a corrupt one).
  std::atomic<int> ReadTimedOut{0};
  std::atomic<int> open_paused{0};
  std::atomic<int> seek_paused{0};
  std::atomic<int> seek_done{0};
  std::atomic<int> seek_flushed{0};
  std::atomic<int> flush_req{0};
  std::atomic<int> audio_frame_available{0};
  double frame_delay = 0;
  std::atomic<int> pictq_total_size{0};
  std::atomic<int> master_sync_type{AV_SYNC_AUDIO_MASTER};
  std::atomic<int> av_sync_type_ok{0};

  // --- tempo changer (audio callback only; freed by the stream's close once the device is closed).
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
  // Media seconds per second of the chunk being played (the tempo, or the speed it was resampled to).
  double audio_clock_speed = 1.0;

  int wait_for_stream_opened = 0;
  int open_in_caller_thread = 0;
  // Codec contexts of the streams, by index (the libraries no longer keep one per stream).
  std::vector<TCodecContextPtr> stream_codecs;
};

bool open_video_state(TEngineContext* ctx, const std::string& filename, const AVInputFormat* iformat, bool paused,
                      bool wait);
int open_input(TEngineContext* ctx, TVideoState* is);
void close_video_state(TEngineContext* ctx, TVideoState* is);
int io_interrupt_check(void* opaque);
int is_live_source(const AVFormatContext* s);
void compute_default_window_size(TEngineContext* ctx, int width, int height, AVRational sar);
// Switches the open stream of `type` (0 video, 1 audio, 3 subtitle); false with the reason reported.
bool cycle_stream(TEngineContext* ctx, TVideoState* is, int type, int stream_index);
// The codec context of stream `index` (made from the stream's parameters on first use).
AVCodecContext* stream_codec(TVideoState* is, int index);

}  // namespace vantor

#pragma once
// TVideoState: the engine's record of one open media, split by owner. Each part is declared in the
// header of the file that runs it and says which thread writes what:
//
//   demux    demuxer.h        the input, the read thread, the seek request, flush and end of file
//   aout     audio_output.h   device buffers, resampler, tempo changer, audio clock and drift, samples
//   display  video_display.h  overlays and their lock, scalers, the display area
//   host_out host_output.h    the pictures handed to a host that paints them (play thread publishes)
//   visual   audio_visual.h   the visualisation's transform (play thread)
//   filters  filter_graphs.h  the graphs, their ends and their locks
//   clocks   clocks.h         the three clocks
//
// What stays here is truly shared: the packet and frame queues with their serials, the decoders, the
// open streams, the abort flag, pause and step, and the sync and seek rounds that several threads
// play a part in.
//
// Life: open_video_state (state_lifecycle.h) creates it and starts the demultiplexing thread, which
// opens the input (open_input) and the stream components; close_video_state raises abort_request,
// joins that thread (which closes the components and the input on its way out) and frees the queues.
// The record itself is shared (std::shared_ptr): the player's control calls hold a reference while
// they touch it, so a teardown on the play thread never frees it under them; a closed record is still
// safe to read and to signal (its locks and conditions live as long as the record).
//
// Lock order, where two are taken (the engine context's locks first):
//   ctx->StateLock                   alone: held only to copy or swap a pointer;
//   ctx->StreamLock                  then a queue's mutex or a filter lock (closing components);
//   ctx->DataLock                    then ctx->PauseLock, or ctx->UpdateRectLock then
//                                    ctx->DisplayRectLock, or display.OverlayLock (the refresh);
//   a packet or frame queue's mutex  then demux.SeekLock (the video thread's test for a seek);
//   filters.VideoFilterLock, filters.AudioFilterLock: never both, nothing under them;
//   display.OverlayLock, demux.SeekLock, a queue's mutex: nothing of ours under them, and no engine
//   code holds two queue mutexes at once;
//   host_out's pool lock: under ctx->DataLock (the refresh) or alone (the host's readings and the
//   buffers it lets go); nothing under it.
// The locks of one object carry ACQUIRED_AFTER where the compiler can check the order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio_output.h"
#include "engine/audio_visual.h"
#include "engine/clocks.h"
#include "engine/decoder_driver.h"
#include "engine/demuxer.h"
#include "engine/exact_seek.h"
#include "engine/engine_context.h"
#include "engine/filter_graphs.h"
#include "engine/frame_queue.h"
#include "engine/host_output.h"
#include "engine/packet_queue.h"
#include "engine/text_subtitles.h"
#include "engine/video_display.h"
#include "support/av_owned.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantor {

enum _TShowMode : int { SHOW_MODE_AUTO, SHOW_MODE_VIDEO, SHOW_MODE_WAVES, SHOW_MODE_RDFT, SHOW_MODE_NONE };

struct TVideoState {
  TVideoState() = default;
  ~TVideoState();
  TVideoState(const TVideoState&) = delete;
  TVideoState& operator=(const TVideoState&) = delete;

  TEngineContext* ctx = nullptr;  // Owner's engine context (immutable)

  // --- the owners' parts
  TDemuxer demux;
  TAudioOutput aout;
  TVideoDisplay display;
  THostOutput host_out;
  TAudioVisual visual;
  TFilterGraphs filters;
  TPlaybackClocks clocks;

  // --- queues and decoders. Each queue's fields are guarded by its own mutex or atomic (see
  // packet_queue.h, frame_queue.h); a queue's serial counts its flushes (demultiplexing thread, under
  // the queue's mutex). A decoder belongs to its stream's decoding thread.
  TPacketQueue audioq, videoq, subtitleq;
  TFrameQueue pictq, subpq, sampq;
  TDecoder auddec, viddec, subdec;
  std::atomic<int> pictq_total_size{0};  // video thread; the demultiplexer clears it at a seek

  // --- the open streams: opening thread, or the caller's thread in a stream switch (under
  // ctx->StreamLock); every thread reads them.
  std::atomic<int> audio_stream{-1}, video_stream{-1}, subtitle_stream{-1};
  std::atomic<AVStream*> audio_st{nullptr}, video_st{nullptr}, subtitle_st{nullptr};
  int last_video_stream = -1, last_audio_stream = -1, last_subtitle_stream = -1;  // opening thread, stream switch
  std::atomic<int> viddec_width{0}, viddec_height{0};  // video thread (the stream's open sets the first)
  // Codec contexts of the streams, by index (the libraries no longer keep one per stream): opening
  // thread, stream switch (under ctx->StreamLock).
  std::vector<TCodecContextPtr> stream_codecs;

  // --- control: any thread writes (the control calls), every thread reads
  std::atomic<int> abort_request{0};
  std::atomic<int> paused{0};
  std::atomic<int> step{0};
  std::atomic<int> no_background{0};
  std::atomic<int> show_mode{SHOW_MODE_AUTO};
  std::atomic<int> av_sync_type{AV_SYNC_AUDIO_MASTER};
  std::atomic<int> master_sync_type{AV_SYNC_AUDIO_MASTER};
  std::atomic<int> av_sync_type_ok{0};

  // --- the rounds of a seek and of a paused open, which the control calls, the demultiplexer, the
  // video thread and the play thread take part in: seek_paused (control call, then video thread 1 ->
  // 2), open_paused, seek_done and seek_flushed (demultiplexer sets, decoding and play threads clear).
  std::atomic<int> open_paused{0};
  // A paused open's pause, reported once by the video thread after its first picture (a step before
  // it takes it back). Apart from open_paused, which the display clears when it draws that picture:
  // the display may well come first.
  std::atomic<bool> open_pause_report{false};
  std::atomic<int> seek_paused{0};
  std::atomic<int> seek_done{0};
  std::atomic<int> seek_flushed{0};
  // Text subtitles: made by the open before any thread starts, freed with the state; its own lock
  // guards what the threads share (text_subtitles.h).
  TTextSubtitlesPtr text_subs;
  TExactSeek exact;  // the exact part of the latest seek (exact_seek.h says who writes what)

  // --- timing figures
  double max_frame_duration = 3600.0;  // opening thread, before the play thread reads it
  // A picture's stay by the video stream's rate: its open writes it (opening thread, or a stream
  // switch on a host's thread), a host's seek reads it.
  std::atomic<double> frame_delay{0};
  double frame_last_returned_time = 0, frame_last_filter_delay = 0;  // video thread
  std::atomic<int> frame_drops_early{0};  // video thread
  std::atomic<int> frame_drops_late{0};   // play thread
};

}  // namespace vantor

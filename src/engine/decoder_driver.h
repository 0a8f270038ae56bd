#pragma once
// TDecoder: the part every decoding thread shares. It takes packets of its stream's queue, drops the
// ones from before a seek, flushes the codec at the flush packet, and hands the codec packets until it
// gives one frame (or one subtitle) per step; an empty packet drains the codec's delayed frames.
//
// The codec speaks the libraries' send/receive protocol: a packet is sent once, then frames are
// received until the codec asks for the next packet. A packet the codec refuses because it still
// holds frames stays pending and is sent again after those frames.
//
// Threads: dec_next_frame runs only on the decoder's own thread; dec_abort runs on the closing thread
// and joins it. finished, pkt_serial and packet_pending are read by the demultiplexer and the clocks
// without a lock (atomics).
#include <atomic>
#include <cstdint>

#include "engine/frame_queue.h"

namespace vantor {

struct TVideoState;

struct TDecoder {
  AVPacket* pkt = nullptr;  // the packet being decoded, owned by the decoder
  TPacketQueue* queue = nullptr;
  AVCodecContext* avctx = nullptr;  // owned by the stream component
  std::atomic<int> pkt_serial{-1};
  std::atomic<int> finished{0};
  std::atomic<int> packet_pending{0};
  TSDLCond* empty_queue_cond = nullptr;
  std::int64_t start_pts = AV_NOPTS_VALUE;
  AVRational start_pts_tb{0, 1};
  std::int64_t next_pts = AV_NOPTS_VALUE;
  AVRational next_pts_tb{0, 1};
  SDL_Thread* decoder_tid = nullptr;
  // The thread body and its argument, and whether it has returned (so that a closer on the main thread
  // can keep serving the main thread's queue while it waits: the thread may be delivering a log line).
  int (*thread_fn)(void*) = nullptr;
  void* thread_arg = nullptr;
  std::atomic<int> thread_done{0};
  TVideoState* is = nullptr;  // the state whose stream this is
};

// -12 when the packet record cannot be allocated.
int dec_init(TVideoState* is, TDecoder* d, AVCodecContext* avctx, TPacketQueue* queue, TSDLCond* empty_queue_cond);
// Starts the queue and the decoding thread; -12 when the thread cannot be created.
int dec_start(TDecoder* d, int (*fn)(void*), void* arg);
void dec_abort(TDecoder* d, TFrameQueue* fq);
void dec_destroy(TDecoder* d);
// Joins an engine thread; on the main thread it keeps running the calls queued for the main thread
// until the thread has returned.
void wait_for_engine_thread(const TPlayerSDL* sdl, SDL_Thread* thread, const std::atomic<int>& done);
// 1: a frame (or subtitle) was produced; 0: drained for the current serial, nothing produced;
// -1: the queue was aborted.
int dec_next_frame(TDecoder* d, AVFrame* frame, AVSubtitle* sub);

}  // namespace vantor

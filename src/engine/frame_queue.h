#pragma once
// TFrameQueue: the bounded ring of decoded output between a decoding thread (the only writer) and the
// display or the audio output (the only reader): pictures in `pictq`, sample frames in `sampq`,
// subtitles in `subpq`.
//
// Keep-last: with keep_last the element last shown stays readable (rindex_shown 1) until the next
// one is shown, so the display can redraw it and the clocks can refer to it; it still counts in size.
//
// Threads: the writer owns windex and the element it fills, the reader owns rindex, rindex_shown and
// the element it reads; both change size under `mutex` and signal `cond`. Fields other threads read
// without the lock (size, rindex, windex, rindex_shown, cindex) are atomics. `allocated`/`alloc_failed`
// of a picture are handed between the video thread and the play thread under `mutex`.
#include <atomic>
#include <cstdint>

#include "engine/packet_queue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace vantor {

constexpr int kFrameQueueCapacity = 16;
constexpr int kVideoPictureQueueSize = 3;
constexpr int kSubpictureQueueSize = 16;
constexpr int kSampleQueueSize = 9;

struct TQueuedFrame {
  AVFrame* frame = nullptr;  // allocated once by fq_init, reused
  AVSubtitle sub{};
  std::atomic<int> serial{0};  // also read by the position code on other threads
  double pts = 0;       // seconds; NaN when unknown
  double duration = 0;  // seconds
  std::atomic<std::int64_t> pos{-1};
  SDL_Overlay* overlay = nullptr;  // pictures: the display-ready copy
  std::atomic<int> allocated{0};
  int width = 0;  // even
  int height = 0;  // even
  AVRational sample_aspect_ratio{0, 1};
  std::atomic<int> alloc_failed{0};
  // For frame capture on another thread: the video thread makes fill_seq odd while it writes the
  // overlay's pixels and even again after (a reader that sees it change retries); the colour space
  // and range of the picture in the overlay; the display stores shown_pts when it shows the element.
  std::atomic<unsigned> fill_seq{0};
  std::atomic<int> colorspace{AVCOL_SPC_UNSPECIFIED};
  std::atomic<int> color_range{AVCOL_RANGE_UNSPECIFIED};
  std::atomic<double> shown_pts{0};
};

struct TFrameQueue {
  TQueuedFrame queue[kFrameQueueCapacity];
  std::atomic<int> rindex{0};
  std::atomic<int> windex{0};
  std::atomic<int> size{0};  // changed under mutex
  int max_size = 0;
  int keep_last = 0;
  std::atomic<int> rindex_shown{0};
  TSDLMutex mutex;
  TSDLCond cond;
  TPacketQueue* pktq = nullptr;
  std::atomic<int> cindex{0};  // element on screen; written by the display
  std::atomic<bool> shown_any{false};  // the display has shown a picture (cindex means something)
  std::atomic<int> shown_serial{-1};  // the serial of the picture at cindex; written by the display
  const TPlayerSDL* sdl = nullptr;
};

// 0, or -12 when the lock, the condition or a frame cannot be made.
int fq_init(const TPlayerSDL* sdl, TFrameQueue* f, TPacketQueue* pktq, int max_size, int keep_last);
void fq_destroy(TFrameQueue* f);
void fq_release_item(TQueuedFrame* vp);
void fq_signal(TFrameQueue* f);
TQueuedFrame* fq_peek(TFrameQueue* f);
TQueuedFrame* fq_peek_next(TFrameQueue* f);
TQueuedFrame* fq_peek_last(TFrameQueue* f);
// The element to fill, once there is room; nullptr when the packet queue is aborted.
TQueuedFrame* fq_wait_writable(TFrameQueue* f);
// The next element to read, once there is one; nullptr when aborted, or at end of input with nothing
// left.
TQueuedFrame* fq_wait_readable(TFrameQueue* f);
void fq_push(TFrameQueue* f);
void fq_advance(TFrameQueue* f);
int fq_unshow(TFrameQueue* f);
int fq_remaining(const TFrameQueue* f);
// Byte position of the element on screen when it belongs to the queue's current serial, else -1.
std::int64_t fq_last_position(const TFrameQueue* f);
// Frees an element's overlay.
void free_picture_overlay(const TPlayerSDL* sdl, TQueuedFrame* vp);

}  // namespace vantor

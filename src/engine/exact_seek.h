#pragma once
// Exact seeks: a seek that shows the picture shown at its target instead of the key frame the
// demultiplexer lands on. The demultiplexer lands at or before the target (and is sent back further
// where a container lands after it); the video thread decodes on from there and drops every picture
// before the one shown at the target, the last one whose time is at or before it; the audio thread
// drops the sound before the target and cuts the frame that straddles it.
//
// A seek's exact part travels with its serial: the demultiplexer, when it carries the seek out, names
// the serials the queues get from its flush, and the decoding threads act on frames of those serials
// only. A later seek gives new serials, so it replaces an exact seek under way without further ado.
//
// Threads (what writes each field; all are atomics):
//   - the caller of request_seek: req_limit, req_shown (before it raises seek_req);
//   - the demultiplexing thread: limit, shown, video_serial, audio_serial, seek_pos, and the
//     resetting of back and retries when a host's seek begins; it takes a retry (retry_serial := -1);
//   - the video thread: found_serial, the retry request (retry_pos, then retry_serial), back, retries,
//     released_*;
//   - the audio thread: trimmed_serial.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

#include "support/av_ptr.h"
#include "loader/av_api.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

namespace vantor {

struct TVideoState;
struct TEngineContext;

// What a host's exact seek asks for, in microseconds of stream time (the start time included):
// the picture to show is the last one at or before `limit`; `shown` is the time the playback then
// reports (the seek's target), or no value for the picture's own time (a step back).
struct TExactRequest {
  std::int64_t limit = AV_NOPTS_VALUE;
  std::int64_t shown = AV_NOPTS_VALUE;
};

struct TExactSeek {
  std::atomic<std::int64_t> req_limit{AV_NOPTS_VALUE};
  std::atomic<std::int64_t> req_shown{AV_NOPTS_VALUE};

  std::atomic<std::int64_t> limit{AV_NOPTS_VALUE};
  std::atomic<std::int64_t> shown{AV_NOPTS_VALUE};
  std::atomic<int> video_serial{-1};  // pictures of this serial are sought through
  std::atomic<int> audio_serial{-1};  // sound of this serial is cut at the target
  std::atomic<int> found_serial{-1};  // the picture of video_serial is in the picture queue
  std::atomic<int> trimmed_serial{-1};  // the sound of audio_serial starts at the target
  std::atomic<std::int64_t> seek_pos{AV_NOPTS_VALUE};  // where the seek that gave video_serial aimed

  // A landing after the picture: the video thread asks the demultiplexer to seek again, earlier.
  std::atomic<std::int64_t> retry_pos{AV_NOPTS_VALUE};
  std::atomic<bool> retry_bytes{false};  // retry_pos is the first byte: the search landed late from the start
  std::atomic<int> retry_serial{-1};
  std::atomic<bool> rewound{false};
  std::atomic<std::int64_t> back{0};
  std::atomic<int> retries{0};

  // The picture an exact seek put into the queue: the time it was queued with (the reported one)
  // and its own, so that a step back starts from the picture, not from the target.
  std::atomic<int> released_serial{-1};
  std::atomic<double> released_shown{NAN};
  std::atomic<double> released_own{NAN};
};

// The video thread's picture held back while an exact seek looks for the next one.
struct TExactHeld {
  TAVPtr<AVFrame, &avutil::av_frame_free> frame;
  double pts = NAN;
  double duration = 0;
  std::int64_t pos = -1;
  int serial = -1;
  int seen_serial = -1;  // the serial whose first picture has been looked at
};

// Puts one picture into the picture queue with the time given; returns the queue's result.
using TQueuePicture = std::function<int(AVFrame* frame, double pts, double duration, std::int64_t pos)>;

// --- the host's side (any thread)
// The request of an exact seek to `target` (microseconds of stream time).
TExactRequest exact_seek_at(TVideoState* is, std::int64_t target);
// The request of a step back from the picture on screen: false (nothing to ask) when none is shown or
// it is the first picture of the stream.
bool exact_seek_step_back(TVideoState* is, TExactRequest* request);
// Hands the request to the demultiplexer with the seek; called by request_seek before seek_req rises.
void exact_seek_store_request(TVideoState* is, const TExactRequest* request);
// Waits (as request_seek waits) until the picture of the latest seek has been shown, or there is
// nothing left that could show it.
void exact_seek_wait_shown(TVideoState* is);

// --- the demultiplexing thread
// A retry the video thread asked for, for the queue's present serial: its position and seek flags,
// or no value.
std::int64_t exact_seek_take_retry(TVideoState* is, int* flags);
// Narrows the seek window of a seek about to be carried out so that an exact seek lands at or before
// its picture. `retry`: the seek is a retry (the exact part stays the one under way).
void exact_seek_window(TVideoState* is, bool retry, int flags, std::int64_t seek_target, std::int64_t* seek_min,
                       std::int64_t* seek_max);
// Before the queues are flushed for a seek at `seek_target`: names the serials the flush gives
// (or none when the seek is not exact).
void exact_seek_begin(TVideoState* is, bool retry, int flags, std::int64_t seek_target);
// The seek failed: nothing is sought any more.
void exact_seek_cancel(TVideoState* is);
// An exact seek has not yet queued its picture, and `serial` is its serial or one before it.
bool exact_seek_pending(const TVideoState* is, int serial);

// --- the open: the first seek, before any queue has started
void exact_seek_begin_at_open(TVideoState* is, std::int64_t target);

// --- the video thread
// Takes the decoded (filtered) picture `frame` of `serial` with its time `pts` (seconds): queues it
// through `queue`, holds it back, or drops it. Returns the queue's result (negative: the thread ends).
int exact_seek_video_picture(TVideoState* is, TExactHeld& held, AVFrame* frame, double pts, double duration,
                             std::int64_t pos, int serial, const TQueuePicture& queue);
// The decoder has drained serial `serial`: a held picture is the last one there is and is queued.
// True when an exact seek ended here (its picture is queued, or there is none).
bool exact_seek_video_drained(TVideoState* is, TExactHeld& held, int serial, const TQueuePicture& queue, int* ret);

// --- the audio thread
// Cuts the sample frame `frame` (time base `tb`) of `serial` so that the sound starts at an exact
// seek's target; false when nothing of it is left (the frame is to be dropped).
bool exact_seek_trim_audio(TVideoState* is, AVFrame* frame, AVRational tb, int serial);

}  // namespace vantor

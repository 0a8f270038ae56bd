// Exact seeks: the landing at or before the target, the pictures dropped on the way to the one shown
// there, and the sound cut to start at the target. The rules are the decoder component's (SeekExact):
// the picture shown at a time is the last one whose time is at or before it, with a tolerance of half
// a picture interval (at most a millisecond) for containers that round their times.
#include "engine/exact_seek.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "engine/frame_queue.h"
#include "engine/video_state.h"
#include "platform/main_thread.h"

namespace vantor {

namespace {

// Seeks an exact seek may make after landing too late: the aim moves back by a doubling step, so
// this reaches back 2^24 picture intervals; time stamps that never lead there are broken.
constexpr int kMaxRetries = 24;
constexpr std::int64_t kMaxTolerance = 1000;  // microseconds

std::int64_t frame_interval(TVideoState* is) {
  const AVStream* st = is->video_st;
  AVRational rate = st ? st->avg_frame_rate : AVRational{0, 1};
  if ((rate.num <= 0 || rate.den <= 0) && st) rate = st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 40000;
  return std::max<std::int64_t>(avutil::av_rescale_q(1, AVRational{rate.den, rate.num}, AVRational{1, 1000000}), 1);
}

std::int64_t tolerance(TVideoState* is) {
  if (!is->video_st) return kMaxTolerance;
  return std::clamp<std::int64_t>(frame_interval(is) / 2, 1, kMaxTolerance);
}

// A seek to the first byte lands on the first picture where a seek by time, searching the stream
// (MPEG-TS and -PS), lands on a cut packet and decodes from the second key frame.
bool can_rewind_by_bytes(const TVideoState* is) {
  const AVFormatContext* ic = is->demux.ic;
  if (!ic || !ic->pb) return false;
  const AVInputFormat* fmt = ic->iformat;
  return !(fmt->flags & AVFMT_NO_BYTE_SEEK) && !fmt->read_seek && !fmt->read_seek2;
}

// The landing at `landed` (seconds) is after the picture: asks for a seek further back. False when
// there is nothing earlier to land on (the seek aimed at the start already) or the retries are spent.
bool request_retry(TVideoState* is, int serial, double landed) {
  TExactSeek& x = is->exact;
  const std::int64_t used = x.seek_pos;
  const std::int64_t start = is->demux.StartTime;
  if (x.retries >= kMaxRetries || used == AV_NOPTS_VALUE) return false;
  if (used <= start) {
    if (x.rewound || !can_rewind_by_bytes(is)) return false;
    x.rewound = true;
    x.retries = x.retries + 1;
    x.retry_bytes = true;
    x.retry_pos = 0;
    x.retry_serial = serial;
    is->demux.continue_read_thread.Signal();
    return true;
  }
  const std::int64_t back = x.back > 0 ? x.back * 2 : frame_interval(is);
  std::int64_t next = (landed * 1000000.0 < double(used) ? std::llrint(landed * 1000000.0) : used) - back;
  if (next < start) next = start;
  x.back = back;
  x.retries = x.retries + 1;
  x.retry_bytes = false;
  x.retry_pos = next;
  x.retry_serial = serial;
  is->demux.continue_read_thread.Signal();
  return true;
}

// Queues the held picture as the one shown at the target, with the time the playback reports.
int release_held(TVideoState* is, TExactHeld& held, int serial, const TQueuePicture& queue) {
  TExactSeek& x = is->exact;
  double time = held.pts;
  const std::int64_t shown = x.shown;
  if (shown != AV_NOPTS_VALUE && (std::isnan(time) || shown / 1000000.0 > time)) time = shown / 1000000.0;
  x.released_own = held.pts;
  x.released_shown = time;
  x.released_serial = serial;
  x.found_serial = serial;
  const int ret = queue(held.frame.get(), time, held.duration, held.pos);
  avutil::av_frame_unref(held.frame.get());
  held.serial = -1;
  return ret;
}

}  // namespace

TExactRequest exact_seek_at(TVideoState* is, std::int64_t target) {
  TExactRequest r;
  r.limit = target > INT64_MAX - kMaxTolerance ? INT64_MAX : target + tolerance(is);
  r.shown = target;
  return r;
}

bool exact_seek_step_back(TVideoState* is, TExactRequest* request) {
  AVStream* st = is->video_st;
  if (is->video_stream < 0 || !st) return false;
  // The picture on screen: the video clock holds its time (display or not). An exact seek queued it
  // under its target; its own time is what the step starts from.
  const int serial = is->clocks.vidclk.serial;
  double own = is->clocks.vidclk.pts;
  if (std::isnan(own) || serial != is->videoq.serial) return false;
  const TExactSeek& x = is->exact;
  if (x.released_serial == serial && x.released_shown == own) own = x.released_own;
  if (std::isnan(own)) return false;
  const std::int64_t tol = tolerance(is);
  const std::int64_t limit = std::llrint(own * 1000000.0) - tol;
  if (st->start_time != AV_NOPTS_VALUE &&
      limit < avutil::av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000}))
    return false;
  request->limit = limit;
  request->shown = AV_NOPTS_VALUE;
  return true;
}

void exact_seek_store_request(TVideoState* is, const TExactRequest* request) {
  is->exact.req_limit = request ? request->limit : AV_NOPTS_VALUE;
  is->exact.req_shown = request ? request->shown : AV_NOPTS_VALUE;
}

void exact_seek_wait_shown(TVideoState* is) {
  // The picture is in the queue (the seek's wait has seen it queued); the display shows it when due,
  // or at once while paused, and sets the video clock to it. The clock is set before the picture is
  // drawn and published for a capture (drawing text subtitles into it takes a while): where the
  // display draws pictures, the wait lasts until the published one is of the seek's serial.
  const TEngineSettings& S = is->ctx->Settings;
  while (!is->abort_request && is->video_stream >= 0 && !is->demux.SeekPending()) {
    const int serial = is->videoq.serial;
    const bool drawn = S.DisableDisplay || is->show_mode != SHOW_MODE_VIDEO || is->pictq.shown_serial == serial;
    if (is->clocks.vidclk.serial == serial && drawn) return;
    if (!exact_seek_pending(is, serial) && fq_remaining(&is->pictq) == 0) return;
    if (IsMainThread()) {
      CheckSynchronize(5);
      PumpMessages();
    } else {
      avutil::av_usleep(5000);
    }
  }
}

std::int64_t exact_seek_take_retry(TVideoState* is, int* flags) {
  TExactSeek& x = is->exact;
  const int serial = x.retry_serial;
  // Taken, it stays asked for until the seek begins (or fails): the pictures of the serial keep
  // being dropped meanwhile. The seek's flush makes it another serial's.
  if (serial < 0 || serial != is->videoq.serial) return AV_NOPTS_VALUE;
  *flags = x.retry_bytes ? AVSEEK_FLAG_BYTE : AVSEEK_FLAG_BACKWARD;
  return x.retry_pos;
}

void exact_seek_window(TVideoState* is, bool retry, int flags, std::int64_t seek_target, std::int64_t* seek_min,
                       std::int64_t* seek_max) {
  if (flags & AVSEEK_FLAG_BYTE) return;
  const std::int64_t limit = retry ? seek_target : is->exact.req_limit.load();
  if (limit == AV_NOPTS_VALUE) return;
  *seek_min = INT64_MIN;
  *seek_max = std::max(limit, seek_target);
}

void exact_seek_begin(TVideoState* is, bool retry, int flags, std::int64_t seek_target) {
  TExactSeek& x = is->exact;
  if (!retry) {
    const std::int64_t limit = (flags & AVSEEK_FLAG_BYTE) ? AV_NOPTS_VALUE : x.req_limit.load();
    x.limit = limit;
    x.shown = x.req_shown.load();
    x.back = 0;
    x.retries = 0;
    x.rewound = false;
    if (limit == AV_NOPTS_VALUE) {
      x.video_serial = -1;
      x.audio_serial = -1;
      x.retry_serial = -1;
      return;
    }
  }
  // A rewind to the first byte is a landing at the start.
  x.seek_pos = (flags & AVSEEK_FLAG_BYTE) ? is->demux.StartTime : seek_target;
  // The serials the flush gives (each flush adds one); no picture or sound of them exists yet. The
  // retry asked for ends only now: until here its serial's pictures were being dropped.
  x.video_serial = is->video_stream >= 0 ? is->videoq.serial + 1 : -1;
  x.audio_serial = is->audio_stream >= 0 ? is->audioq.serial + 1 : -1;
  x.retry_serial = -1;
}

void exact_seek_cancel(TVideoState* is) {
  is->exact.video_serial = -1;
  is->exact.audio_serial = -1;
  is->exact.retry_serial = -1;
}

bool exact_seek_pending(const TVideoState* is, int serial) {
  // A serial before the exact seek's own counts too: the demultiplexer names the serial before its
  // flush makes it the queue's (a retry), and the pictures of the one before must not end the wait.
  const int sought = is->exact.video_serial;
  return sought >= 0 && serial <= sought && is->exact.found_serial != sought;
}

void exact_seek_begin_at_open(TVideoState* is, std::int64_t target) {
  TExactSeek& x = is->exact;
  x.limit = target > INT64_MAX - kMaxTolerance ? INT64_MAX : target + kMaxTolerance;
  x.shown = target;
  x.back = 0;
  x.retries = 0;
  x.rewound = false;
  x.seek_pos = target;
  x.retry_serial = -1;
  // No stream has started yet: their first start gives the serials after the present ones.
  x.video_serial = is->videoq.serial + 1;
  x.audio_serial = is->audioq.serial + 1;
}

int exact_seek_video_picture(TVideoState* is, TExactHeld& held, AVFrame* frame, double pts, double duration,
                             std::int64_t pos, int serial, const TQueuePicture& queue) {
  TExactSeek& x = is->exact;
  if (held.serial >= 0 && held.serial != serial) {
    // A later seek replaced the one this picture was held for.
    avutil::av_frame_unref(held.frame.get());
    held.serial = -1;
  }
  // A picture from before a retry's flush (the demultiplexer seeks again) never shows.
  if (x.retry_serial == serial || (x.video_serial >= 0 && serial < x.video_serial)) {
    avutil::av_frame_unref(frame);
    return 0;
  }
  if (x.video_serial != serial || x.found_serial == serial) return queue(frame, pts, duration, pos);
  const bool first = held.seen_serial != serial;
  held.seen_serial = serial;
  if (std::isnan(pts) || pts <= x.limit / 1000000.0) {
    if (!held.frame) held.frame.reset(avutil::av_frame_alloc());
    if (!held.frame) {
      avutil::av_frame_unref(frame);
      return 0;
    }
    avutil::av_frame_unref(held.frame.get());
    avutil::av_frame_move_ref(held.frame.get(), frame);
    held.pts = pts;
    held.duration = duration;
    held.pos = pos;
    held.serial = serial;
    return 0;
  }
  // The first picture after the landing is already after the target: the landing was too late.
  if (first && request_retry(is, serial, pts)) {
    avutil::av_frame_unref(frame);
    return 0;
  }
  if (held.serial == serial) {
    const int ret = release_held(is, held, serial, queue);
    if (ret < 0) return ret;
  } else {
    // Nothing before it (the target lies before the first picture): this one is shown.
    x.released_own = pts;
    x.released_shown = pts;
    x.released_serial = serial;
    x.found_serial = serial;
  }
  return queue(frame, pts, duration, pos);
}

bool exact_seek_video_drained(TVideoState* is, TExactHeld& held, int serial, const TQueuePicture& queue, int* ret) {
  TExactSeek& x = is->exact;
  *ret = 0;
  if (x.video_serial != serial || x.found_serial == serial || x.retry_serial == serial) return false;
  // Nothing decodable after the landing (a search that landed on a cut key frame near the end): only
  // an earlier landing can help.
  if (held.seen_serial != serial && request_retry(is, serial, INFINITY)) return false;
  if (held.serial == serial)
    *ret = release_held(is, held, serial, queue);
  else
    x.found_serial = serial;
  return true;
}

bool exact_seek_trim_audio(TVideoState* is, AVFrame* frame, AVRational tb, int serial) {
  TExactSeek& x = is->exact;
  if (x.audio_serial != serial || x.trimmed_serial == serial) return true;
  const std::int64_t start = x.shown != AV_NOPTS_VALUE ? x.shown.load() : x.limit.load();
  const int rate = frame->sample_rate;
  if (frame->pts == AV_NOPTS_VALUE || start == AV_NOPTS_VALUE || rate <= 0 || frame->nb_samples <= 0) {
    x.trimmed_serial = serial;
    return true;
  }
  const double begin = double(frame->pts) * av_q2d(tb);
  const std::int64_t skip = std::llrint((start / 1000000.0 - begin) * rate);
  if (skip <= 0) {
    x.trimmed_serial = serial;
    return true;
  }
  if (skip >= frame->nb_samples) return false;
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const bool planar = avutil::av_get_packed_sample_fmt(fmt) != fmt;
  const int channels = frame->channels;
  const int planes = planar ? channels : 1;
  const std::int64_t bytes = skip * avutil::av_get_bytes_per_sample(fmt) * (planar ? 1 : channels);
  // The planes stay in the frame's buffers: only where they start moves.
  for (int p = 0; p < planes; ++p) frame->extended_data[p] += bytes;
  if (frame->extended_data != frame->data)
    for (int p = 0; p < planes && p < AV_NUM_DATA_POINTERS; ++p) frame->data[p] = frame->extended_data[p];
  frame->linesize[0] -= int(bytes);
  frame->nb_samples -= int(skip);
  frame->pts += avutil::av_rescale_q(skip, AVRational{1, rate}, tb);
  x.trimmed_serial = serial;
  return true;
}

}  // namespace vantor

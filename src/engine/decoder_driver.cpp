#include "engine/decoder_driver.h"

#include "engine/video_state.h"
#include "loader/av_api.h"
#include "platform/main_thread.h"
#include "support/decode_step.h"
#include "support/logger.h"

namespace vantor {

int dec_init(TVideoState* is, TDecoder* d, AVCodecContext* avctx, TPacketQueue* queue, TSDLCond* empty_queue_cond) {
  d->is = is;
  d->avctx = avctx;
  d->queue = queue;
  d->empty_queue_cond = empty_queue_cond;
  d->start_pts = AV_NOPTS_VALUE;
  d->start_pts_tb = AVRational{0, 1};
  d->next_pts = AV_NOPTS_VALUE;
  d->next_pts_tb = AVRational{0, 1};
  d->pkt_serial = -1;
  d->finished = 0;
  d->packet_pending = 0;
  d->decoder_tid = nullptr;
  if (!d->pkt) d->pkt = avcodec::av_packet_alloc();
  return d->pkt ? 0 : -12;
}

namespace {
int decoder_thread_entry(void* arg) {
  auto* d = static_cast<TDecoder*>(arg);
  const int ret = d->thread_fn(d->thread_arg);
  d->thread_done = 1;
  return ret;
}
}  // namespace

void wait_for_engine_thread(const TPlayerSDL* sdl, SDL_Thread* thread, const std::atomic<int>& done) {
  if (!thread) return;
  if (IsMainThread())
    while (!done) CheckSynchronize(10);
  sdl->SDL_WaitThread(thread, nullptr);
}

int dec_start(TDecoder* d, int (*fn)(void*), void* arg) {
  pq_start(d->queue);
  d->thread_fn = fn;
  d->thread_arg = arg;
  d->thread_done = 0;
  d->decoder_tid = d->is->ctx->SDL.SDL_CreateThread(decoder_thread_entry, d);
  if (!d->decoder_tid) {
    d->is->ctx->Host->ReportError("SDL_CreateThread() failed.", false);
    return -12;
  }
  return 0;
}

void dec_abort(TDecoder* d, TFrameQueue* fq) {
  pq_abort(d->queue);
  fq_signal(fq);
  wait_for_engine_thread(&d->is->ctx->SDL, d->decoder_tid, d->thread_done);
  d->decoder_tid = nullptr;
  pq_flush(d->queue);
}

void dec_destroy(TDecoder* d) {
  if (d->pkt) avcodec::av_packet_free(&d->pkt);
}

namespace {

void log_decode_failure(TDecoder* d, int ret) {
  const char* what = d->avctx->codec_type == AVMEDIA_TYPE_VIDEO ? "avcodec_decode_video2() failed"
                     : d->avctx->codec_type == AVMEDIA_TYPE_AUDIO ? "avcodec_decode_audio4() failed"
                                                                   : "avcodec_decode_subtitle2() failed";
  GetLogger()->Log(d->is->ctx->Host->LogSender(), llInfo, what);
}

void fix_frame_timestamp(TDecoder* d, AVFrame* frame) {
  if (d->avctx->codec_type == AVMEDIA_TYPE_VIDEO) {
    const int reorder = d->is->ctx->Settings.decoder_reorder_pts;
    if (reorder == -1)
      frame->pts = frame->best_effort_timestamp;
    else if (reorder == 0)
      frame->pts = frame->pkt_dts;
    // Otherwise the decoder's own pts, which it takes from the packet that carried the picture.
    return;
  }
  // Audio: time base 1 / sample rate, continuing from the previous frame when the stream has no stamps.
  const AVRational tb{1, frame->sample_rate};
  if (frame->pts != AV_NOPTS_VALUE)
    frame->pts = avutil::av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
  else if (d->next_pts != AV_NOPTS_VALUE)
    frame->pts = avutil::av_rescale_q(d->next_pts, d->next_pts_tb, tb);
  if (frame->pts != AV_NOPTS_VALUE) {
    d->next_pts = frame->pts + frame->nb_samples;
    d->next_pts_tb = tb;
  }
}

void drained(TDecoder* d) {
  d->finished = d->pkt_serial.load();
  // The play loop reports the final position at its next pass (it owns the position bookkeeping).
  if (!d->is->demux.EndEventDone) d->is->ctx->PositionUpdateReq = true;
}

}  // namespace

int dec_next_frame(TDecoder* d, AVFrame* frame, AVSubtitle* sub) {
  const bool subtitles = d->avctx->codec_type == AVMEDIA_TYPE_SUBTITLE;
  for (;;) {
    if (d->queue->abort_request) return -1;
    // Frames the codec still holds for the current packet come first, one per step.
    if (!subtitles && d->queue->serial == d->pkt_serial) {
      TDecodeStep step;
      for (;;) {
        if (d->queue->abort_request) return -1;
        const TDecodeStatus status = step.Receive(d->avctx, frame);
        if (status == TDecodeStatus::kFrame) {
          fix_frame_timestamp(d, frame);
          return 1;
        }
        if (status == TDecodeStatus::kDrained) {
          drained(d);
          avcodec::avcodec_flush_buffers(d->avctx);
          return 0;
        }
        if (status == TDecodeStatus::kNeedPacket) break;
        log_decode_failure(d, step.Error);
      }
    }
    // Next packet of the current serial; older ones (read before a seek) are dropped.
    for (;;) {
      if (d->queue->nb_packets == 0) d->empty_queue_cond->Signal();
      if (d->packet_pending) {
        d->packet_pending = 0;
      } else {
        avcodec::av_packet_unref(d->pkt);
        int serial = 0;
        if (pq_get(d->queue, d->pkt, 1, &serial) < 0) return -1;
        d->pkt_serial = serial;
        if (is_flush_packet(d->pkt, d->queue->flush_pkt)) {
          avcodec::avcodec_flush_buffers(d->avctx);
          d->is->seek_flushed = 1;
          d->finished = 0;
          d->next_pts = d->start_pts;
          d->next_pts_tb = d->start_pts_tb;
          *d->pkt = AVPacket{};  // the flush packet owns nothing
          continue;
        }
      }
      if (d->queue->serial == d->pkt_serial) break;
      avcodec::av_packet_unref(d->pkt);
    }
    if (subtitles) {
      int got = 0;
      const int ret = avcodec::avcodec_decode_subtitle2(d->avctx, sub, &got, d->pkt);
      if (ret < 0) {
        log_decode_failure(d, ret);
        continue;
      }
      if (got) {
        // An empty packet drains one subtitle per call: keep sending it.
        if (!d->pkt->data) d->packet_pending = 1;
        return 1;
      }
      if (!d->pkt->data) {
        drained(d);
        return 0;
      }
      continue;
    }
    TDecodeStep step;
    if (step.Send(d->avctx, d->pkt) == TDecodeStatus::kFailed) {
      if (step.Error == AVERROR(EAGAIN))
        d->packet_pending = 1;  // the codec still holds frames: they come first, this packet after
      else
        log_decode_failure(d, step.Error);
    }
  }
}

}  // namespace vantor

// The demultiplexing thread: opens the input (unless the opener did), then keeps the packet queues
// filled, carries out pause, seek and flush requests, reports the end of playback once per seek, and
// on its way out closes the stream components and the input.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/demuxer.h"
#include "engine/exact_seek.h"
#include "engine/input_open.h"
#include "engine/stream_component.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/av_ptr.h"
#include "support/logger.h"
#include "support/wide_path_io.h"

namespace vantor {

namespace {

constexpr int kMaxQueueSize = 15 * 1024 * 1024;
constexpr int kMinFrames = 25;

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

bool stream_has_enough_packets(AVStream* st, int stream_id, TPacketQueue* queue) {
  return stream_id < 0 || queue->abort_request || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
         queue->nb_packets > kMinFrames;
}

void restart_queues(TEngineContext* ctx, TVideoState* is) {
  is->aout.audio_frame_available = -1;
  if (is->audio_stream >= 0) {
    pq_flush(&is->audioq);
    pq_start(&is->audioq);
  }
  if (is->subtitle_stream >= 0) {
    pq_flush(&is->subtitleq);
    pq_start(&is->subtitleq);
  }
  if (is->video_stream >= 0) {
    is->seek_flushed = 0;
    pq_flush(&is->videoq);
    pq_start(&is->videoq);
    ctx->PictEvent.ResetEvent();
  }
}

bool network_paused_input(TEngineContext* ctx, TVideoState* is) {
  return !std::strcmp(is->demux.ic->iformat->name, "rtsp") ||
         (is->demux.ic->pb && !std::strncmp(ctx->Settings.FileName.c_str(), "mmsh:", 5));
}

void wait_for_room(TSDLMutex& wait_mutex, TVideoState* is) {
  TSDLLock lock(wait_mutex);
  is->demux.continue_read_thread.WaitTimeout(wait_mutex, 10);
}

}  // namespace

void release_input(TEngineContext* ctx, TVideoState* is, int ret) {
  if (is->demux.FileOpened != 1) is->demux.FileOpened = -1;
  ctx->LastRead = INT64_MAX;
  if (is->demux.ic) is->demux.ic->interrupt_callback.callback = nullptr;
  std::shared_ptr<TVideoState> keep;
  {
    TCriticalSectionGuard guard(ctx->StateLock);
    if (ctx->VideoStateCB.get() == is) keep = ctx->VideoStateCB;
  }
  // The reference goes last (after a failure report has started), so that "an open is under way"
  // never reads false in between.
  auto forget = [&] {
    TCriticalSectionGuard guard(ctx->StateLock);
    if (ctx->VideoStateCB.get() == is) ctx->VideoStateCB.reset();
  };
  {
    // A stream switch from the host may be under way: it finishes first, and none starts after.
    TCriticalSectionGuard streams(ctx->StreamLock);
    if (is->audio_stream >= 0) close_stream_component(ctx, is, is->audio_stream);
    if (is->video_stream >= 0) close_stream_component(ctx, is, is->video_stream);
    if (is->subtitle_stream >= 0) close_stream_component(ctx, is, is->subtitle_stream);
    if (is->demux.ic) {
      ctx->Host->SetDecoderFileHandle(nullptr);
      ctx->FormatContext = nullptr;
      // Opened by open_input_file: a wide-path input's own I/O context goes with it.
      close_input_file(&is->demux.ic);
    }
  }
  if (ret != 0) {
    push_quit_event(ctx, is);
    avutil::av_usleep(10000);
  }
  if (is->demux.FileOpened == -1) {
    is->demux.FileOpened = -2;
    ctx->Host->StartFailThread(keep, is->demux.wait_for_stream_opened != 0);
  }
  forget();
}

namespace {

// What a pass of the loop asks for next.
enum class TPass {
  kNext,  // another pass (after a wait where there was nothing to do)
  kStop,  // the reading is over (a stop, or a read error that ends it): idle until the close
  kFail,  // a failure ends the reading at once (loop's `ret`)
};

// One demultiplexing thread's loop and what it keeps between passes. Runs on that thread only.
class TDemuxLoop {
public:
  TDemuxLoop(TEngineContext* ctx, TVideoState* is, TSDLMutex& wait_mutex, AVPacket* pkt)
      : ctx(ctx), is(is), S(ctx->Settings), wait_mutex(wait_mutex), pkt(pkt) {}

  // Until the playback is closed; the failure that ended the reading (0: none).
  int run() {
    TPass pass = TPass::kNext;
    while (!is->abort_request && (pass = thread_work()) == TPass::kNext) {
    }
    if (pass == TPass::kFail) return ret;
    // Leaving the loop: idle until the playback is closed, in the loop's own short waits, so that a
    // stop after a read error is not held up by the idling.
    is->seek_paused = 0;
    ctx->LastRead = INT64_MAX;
    while (!is->abort_request) wait_for_room(wait_mutex, is);
    return 0;
  }

private:
  TEngineContext* ctx;
  TVideoState* is;
  const TEngineSettings& S;
  TSDLMutex& wait_mutex;
  AVPacket* pkt;
  bool input_timed_out = false;  // the last read ended by the read time-out
  int ret = 0;

  AVFormatContext* ic() const { return is->demux.ic; }

  // One pass: the pause, a seek or a flush, the attached picture, then one packet if there is room.
  TPass thread_work() {
    follow_pause();
    if (is->paused && network_paused_input(ctx, is)) {
      avutil::av_usleep(10000);
      return TPass::kNext;
    }
    const TSeekRequest seek = is->demux.SeekRequest();
    // An exact seek that landed after its picture seeks again, earlier; a host's seek that came
    // meanwhile replaces it.
    int retry_flags = 0;
    const std::int64_t retry_pos = seek.pending ? AV_NOPTS_VALUE : exact_seek_take_retry(is, &retry_flags);
    const bool retry = retry_pos != AV_NOPTS_VALUE;
    if (seek.pending || retry || is->demux.flush_req) input_timed_out = false;
    if (seek.pending)
      execute_seek(seek, false);
    else if (retry)
      execute_seek(TSeekRequest{true, retry_pos, 0, retry_flags}, true);
    else if (is->demux.flush_req)
      execute_flush();
    if (is->demux.queue_attachments_req && !queue_attached_picture()) {
      ret = AVERROR(ENOMEM);
      return TPass::kFail;
    }
    if (queues_full()) {
      wait_for_room(wait_mutex, is);
      return TPass::kNext;
    }
    report_end_once();
    if (input_timed_out) {
      // Reading again would block in the network for another time-out; a seek or flush retries.
      wait_for_room(wait_mutex, is);
      return TPass::kNext;
    }
    return read_packet();
  }

  void follow_pause() {
    if (is->paused == is->demux.last_paused) return;
    is->demux.last_paused = is->paused;
    if (is->paused)
      is->demux.read_pause_return = avformat::av_read_pause(ic());
    else
      avformat::av_read_play(ic());
  }

  // Carries out the host's seek: the input moves, the queues restart with a new serial and the
  // external clock takes the target; then the waiting host is released and the request cleared. A
  // retry (an exact seek sent back earlier, exact_seek.h) is no host's request: one that came
  // meanwhile stays pending.
  void execute_seek(const TSeekRequest& seek, bool retry) {
    const int r = seek_input(seek, retry);
    if (r < 0) {
      ctx->Host->ReportError(is->demux.filename + ": error while seeking", false);
      exact_seek_cancel(is);
      is->seek_paused = 0;
      // The seek is over: a host waiting for its picture returns.
      ctx->Seeking = false;
      if (is->video_stream >= 0) ctx->PictEvent.SetEvent();
    } else {
      exact_seek_begin(is, retry, seek.flags, seek.pos);
      restart_queues(ctx, is);
      if (seek.flags & AVSEEK_FLAG_BYTE)
        clock_set(&is->clocks.extclk, NAN, 0);
      else
        clock_set(&is->clocks.extclk, seek.pos / 1000000.0, 0);
      is->demux.flush_req = 0;
    }
    is->demux.IOEOFLog = 0;
    is->demux.IOERRLog = 0;
    is->demux.EndEventDone = 0;
    is->seek_done = 1;
    is->pictq_total_size = 0;
    ctx->SeekEvent.SetEvent();
    if (is->video_stream < 0) ctx->Seeking = false;
    if (!retry) {
      TCriticalSectionGuard guard(is->demux.SeekLock);
      is->demux.seek.pending = false;
    }
    is->demux.queue_attachments_req = 1;
    is->demux.eof = 0;
  }

  // The library's seek within the bounds the step sets; the other direction when that fails.
  int seek_input(const TSeekRequest& seek, bool retry) {
    std::int64_t seek_min = seek.rel > 0 ? seek.pos - seek.rel + 2 : INT64_MIN;
    std::int64_t seek_max = seek.rel < 0 ? seek.pos - seek.rel - 2 : INT64_MAX;
    exact_seek_window(is, retry, seek.flags, seek.pos, &seek_min, &seek_max);
    ctx->LastRead = avutil::av_gettime_relative();
    int r = avformat::avformat_seek_file(ic(), -1, seek_min, seek.pos, seek_max, seek.flags);
    if (r < 0) {
      ctx->LastRead = avutil::av_gettime_relative();
      r = avformat::avformat_seek_file(ic(), -1, seek_min, seek.pos, seek_max, seek.flags ^ AVSEEK_FLAG_BACKWARD);
    }
    ctx->LastRead = INT64_MAX;
    return r;
  }

  void execute_flush() {
    restart_queues(ctx, is);
    clock_set(&is->clocks.extclk, double(AV_NOPTS_VALUE), 0);
    is->demux.flush_req = 0;
    is->seek_done = 1;
  }

  // A cover picture is queued again after every seek. False when the copy cannot be made.
  bool queue_attached_picture() {
    AVStream* video_st = is->video_st;
    if (video_st && (video_st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      AVPacket* copy = avcodec::av_packet_clone(&video_st->attached_pic);
      if (!copy) return false;
      pq_put(&is->videoq, copy);
      avcodec::av_packet_free(&copy);
      pq_put_empty(&is->videoq, is->video_stream);
    }
    is->demux.queue_attachments_req = 0;
    return true;
  }

  bool queues_full() const {
    return ctx->infinite_buffer < 1 &&
           (is->audioq.size + is->videoq.size + is->subtitleq.size > kMaxQueueSize ||
            (stream_has_enough_packets(is->audio_st, is->audio_stream, &is->audioq) &&
             stream_has_enough_packets(is->video_st, is->video_stream, &is->videoq) &&
             stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, &is->subtitleq)));
  }

  // Once every stream has played out everything it was given: the end of the playback, once per seek.
  void report_end_once() {
    if (!is->paused && !is->demux.IsDevice && !is->demux.EndEventDone &&
        (!is->audio_st || (is->auddec.finished == is->audioq.serial && fq_remaining(&is->sampq) == 0)) &&
        (!is->video_st || (is->viddec.finished == is->videoq.serial && fq_remaining(&is->pictq) == 0))) {
      is->demux.EndEventDone = 1;
      ctx->Host->ChangeState(psEnd);
    }
  }

  TPass read_packet() {
    is->demux.Reading = 1;
    is->demux.ReadTimedOut = 0;
    ctx->LastRead = avutil::av_gettime_relative();
    const int r = avformat::av_read_frame(ic(), pkt);
    ctx->LastRead = INT64_MAX;
    is->demux.Reading = 0;
    if (is->abort_request) {
      if (r >= 0) avcodec::av_packet_unref(pkt);
      return TPass::kStop;
    }
    // The demuxer may not pass the time-out on (a packet it cut short comes back as a corrupt one);
    // reading on would block in the network at once, and a stop would wait for the library's next
    // poll of the interrupt check.
    if (is->demux.ReadTimedOut) input_timed_out = true;
    if (r < 0) return read_failed(r);
    stamp_open_step(ctx->FirstPacketTime);
    is->demux.eof = 0;
    put_packet();
    return TPass::kNext;
  }

  void put_packet() {
    if (pkt->stream_index == is->audio_stream) {
      pq_put(&is->audioq, pkt);
    } else if (pkt->stream_index == is->video_stream && is->video_st &&
               !(is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      pq_put(&is->videoq, pkt);
    } else if (pkt->stream_index == is->subtitle_stream) {
      pq_put(&is->subtitleq, pkt);
    } else {
      avcodec::av_packet_unref(pkt);
    }
  }

  // A read that gave no packet: the end of the input, a pause of a network source, or an error.
  TPass read_failed(int r) {
    AVIOContext* pb = ic()->pb;
    // The interrupt check ended the read: the read time-out (an abort left the loop above).
    if (r == AVERROR_EXIT || (pb && pb->error == AVERROR_EXIT)) input_timed_out = true;
    // The end of the input also ends a seek that waits for its picture; the seek is over then. An
    // exact seek is over once the video thread has decoded up to its picture (the input of a short
    // file ends long before).
    const bool exact_pending = is->video_stream >= 0 && exact_seek_pending(is, is->videoq.serial);
    if (!is->demux.SeekPending() && !exact_pending) ctx->Seeking = false;
    if (is->video_stream >= 0 && !exact_pending) ctx->PictEvent.SetEvent();
    if (is_end_of_input(r)) reached_end_of_input();
    if (pb && pb->error) {
      if (S.CheckIOERR) return TPass::kStop;
      clear_io_state(pb);
    }
    wait_for_room(wait_mutex, is);
    return TPass::kNext;
  }

  // Whether the failed read `r` is the end of the input; clears what a retry needs cleared.
  bool is_end_of_input(int r) {
    AVIOContext* pb = ic()->pb;
    if (r == AVERROR_EOF || r == AVERROR(EPIPE)) return true;
    if (r == AVERROR(EAGAIN)) {
      avutil::av_usleep(10000);
      if (pb) clear_io_state(pb);
      return false;
    }
    if (pb && pb->error == AVERROR(EAGAIN)) {
      avutil::av_usleep(10000);
      clear_io_state(pb);
      return false;
    }
    if (pb && avformat::avio_feof(pb)) {
      if (S.CheckIOEOF) return true;
      clear_io_state(pb);
      return false;
    }
    if (!is->demux.IsImage2 && !is->demux.IOERRLog) {
      is->demux.IOERRLog = 1;
      ctx->Host->ReportError("error #" + std::to_string(r) + " while reading file: " + is->demux.filename, false);
    }
    return r == -1 && S.NegativeOneAsEOF;
  }

  static void clear_io_state(AVIOContext* pb) {
    pb->eof_reached = 0;
    pb->error = 0;
  }

  // Each stream's decoder is told once that nothing more comes (until the next packet or seek).
  void reached_end_of_input() {
    if (!is->demux.eof) {
      if (is->video_stream >= 0) pq_put_empty(&is->videoq, is->video_stream);
      if (is->audio_stream >= 0) pq_put_empty(&is->audioq, is->audio_stream);
      if (is->subtitle_stream >= 0) pq_put_empty(&is->subtitleq, is->subtitle_stream);
      is->demux.eof = 1;
    }
    if (is->audio_stream >= 0 && is->audioq.nb_packets == 0) {
      is->audioq.eof = 1;
      fq_signal(&is->sampq);
    }
    if (!is->demux.IsImage2 && !is->demux.IOEOFLog) {
      is->demux.IOEOFLog = 1;
      GetLogger()->Log(Sender(ctx), llInfo, "reach end of file: %s", is->demux.filename.c_str());
    }
    if (ic()->pb) ic()->pb->error = 0;
  }
};

}  // namespace

int demux_thread(void* arg) {
  auto* is = static_cast<TVideoState*>(arg);
  TEngineContext* ctx = is->ctx;
  TSDLMutex wait_mutex;
  TAVPtr<AVPacket, &avcodec::av_packet_free> pkt;
  int ret = 0;
  if (!wait_mutex.Create(&ctx->SDL)) ret = AVERROR(ENOMEM);
  if (ret == 0 && !is->demux.open_in_caller_thread) ret = std::min(open_input(ctx, is), 0);
  if (ret == 0) {
    pkt.reset(avcodec::av_packet_alloc());
    if (!pkt) ret = AVERROR(ENOMEM);
  }
  if (ret == 0) ret = TDemuxLoop(ctx, is, wait_mutex, pkt.get()).run();
  pkt.reset();
  release_input(ctx, is, ret);
  wait_mutex.Destroy();
  is->demux.read_done = 1;
  return 0;
}

}  // namespace vantor

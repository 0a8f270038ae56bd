// The demultiplexing thread: opens the input (unless the opener did), then keeps the packet queues
// filled, carries out pause, seek and flush requests, reports the end of playback once per seek, and
// on its way out closes the stream components and the input.
#include <climits>
#include <cstring>

#include "engine/demuxer.h"
#include "engine/exact_seek.h"
#include "engine/stream_component.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/logger.h"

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
  is->audio_frame_available = -1;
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
  return !std::strcmp(is->ic->iformat->name, "rtsp") ||
         (is->ic->pb && !std::strncmp(ctx->Settings.FileName.c_str(), "mmsh:", 5));
}

void wait_for_room(TSDLMutex& wait_mutex, TVideoState* is) {
  TSDLLock lock(wait_mutex);
  is->continue_read_thread.WaitTimeout(wait_mutex, 10);
}

}  // namespace

void release_input(TEngineContext* ctx, TVideoState* is, int ret) {
  if (is->FileOpened != 1) is->FileOpened = -1;
  ctx->LastRead = INT64_MAX;
  if (is->ic) is->ic->interrupt_callback.callback = nullptr;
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
    if (is->ic) {
      ctx->Host->SetDecoderFileHandle(nullptr);
      ctx->FormatContext = nullptr;
      avformat::avformat_close_input(&is->ic);
      is->ic = nullptr;
    }
  }
  if (ret != 0) {
    push_quit_event(ctx, is);
    avutil::av_usleep(10000);
  }
  if (is->FileOpened == -1) {
    is->FileOpened = -2;
    ctx->Host->StartFailThread(keep, is->wait_for_stream_opened != 0);
  }
  forget();
}

int demux_thread(void* arg) {
  auto* is = static_cast<TVideoState*>(arg);
  TEngineContext* ctx = is->ctx;
  const TEngineSettings& S = ctx->Settings;
  TSDLMutex wait_mutex;
  int ret = 0;
  AVPacket* pkt = nullptr;
  bool input_timed_out = false;  // the last read ended by the read time-out
  if (!wait_mutex.Create(&ctx->SDL)) {
    ret = AVERROR(ENOMEM);
    goto fail;
  }
  if (!is->open_in_caller_thread) {
    ret = open_input(ctx, is);
    if (ret < 0) goto fail;
  }
  pkt = avcodec::av_packet_alloc();
  if (!pkt) {
    ret = AVERROR(ENOMEM);
    goto fail;
  }

  while (!is->abort_request) {
    AVFormatContext* ic = is->ic;
    if (is->paused != is->last_paused) {
      is->last_paused = is->paused;
      if (is->paused)
        is->read_pause_return = avformat::av_read_pause(ic);
      else
        avformat::av_read_play(ic);
    }
    if (is->paused && network_paused_input(ctx, is)) {
      avutil::av_usleep(10000);
      continue;
    }
    if (is->seek_req || is->flush_req) input_timed_out = false;
    // An exact seek that landed after its picture seeks again, earlier; a host's seek that came
    // meanwhile replaces it (and stays requested while the retry is carried out).
    int retry_flags = 0;
    const std::int64_t retry_pos = is->seek_req ? AV_NOPTS_VALUE : exact_seek_take_retry(is, &retry_flags);
    const bool retry = retry_pos != AV_NOPTS_VALUE;
    if (is->seek_req || retry) {
      const std::int64_t seek_target = retry ? retry_pos : is->seek_pos.load();
      const std::int64_t rel = retry ? 0 : is->seek_rel.load();
      std::int64_t seek_min = rel > 0 ? seek_target - rel + 2 : INT64_MIN;
      std::int64_t seek_max = rel < 0 ? seek_target - rel - 2 : INT64_MAX;
      const int flags = retry ? retry_flags : is->seek_flags.load();
      exact_seek_window(is, retry, flags, seek_target, &seek_min, &seek_max);
      ctx->LastRead = avutil::av_gettime_relative();
      int r = avformat::avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags);
      if (r < 0) {
        ctx->LastRead = avutil::av_gettime_relative();
        r = avformat::avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags ^ AVSEEK_FLAG_BACKWARD);
      }
      ctx->LastRead = INT64_MAX;
      if (r < 0) {
        ctx->Host->ReportError(is->filename + ": error while seeking", false);
        exact_seek_cancel(is);
        is->seek_paused = 0;
        // The seek is over: a host waiting for its picture returns.
        ctx->Seeking = false;
        if (is->video_stream >= 0) ctx->PictEvent.SetEvent();
      } else {
        exact_seek_begin(is, retry, flags, seek_target);
        restart_queues(ctx, is);
        if (flags & AVSEEK_FLAG_BYTE)
          clock_set(&is->extclk, NAN, 0);
        else
          clock_set(&is->extclk, seek_target / 1000000.0, 0);
        is->flush_req = 0;
      }
      is->IOEOFLog = 0;
      is->IOERRLog = 0;
      is->EndEventDone = 0;
      is->seek_done = 1;
      is->pictq_total_size = 0;
      ctx->SeekEvent.SetEvent();
      if (is->video_stream < 0) ctx->Seeking = false;
      if (!retry) is->seek_req = 0;
      is->queue_attachments_req = 1;
      is->eof = 0;
    } else if (is->flush_req) {
      restart_queues(ctx, is);
      clock_set(&is->extclk, double(AV_NOPTS_VALUE), 0);
      is->flush_req = 0;
      is->seek_done = 1;
    }
    if (is->queue_attachments_req) {
      if (is->video_st && (is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        AVPacket* copy = avcodec::av_packet_clone(&is->video_st.load()->attached_pic);
        if (!copy) {
          ret = AVERROR(ENOMEM);
          goto fail;
        }
        pq_put(&is->videoq, copy);
        avcodec::av_packet_free(&copy);
        pq_put_empty(&is->videoq, is->video_stream);
      }
      is->queue_attachments_req = 0;
    }
    if (ctx->infinite_buffer < 1 &&
        (is->audioq.size + is->videoq.size + is->subtitleq.size > kMaxQueueSize ||
         (stream_has_enough_packets(is->audio_st, is->audio_stream, &is->audioq) &&
          stream_has_enough_packets(is->video_st, is->video_stream, &is->videoq) &&
          stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, &is->subtitleq)))) {
      wait_for_room(wait_mutex, is);
      continue;
    }
    if (!is->paused && !is->IsDevice && !is->EndEventDone &&
        (!is->audio_st || (is->auddec.finished == is->audioq.serial && fq_remaining(&is->sampq) == 0)) &&
        (!is->video_st || (is->viddec.finished == is->videoq.serial && fq_remaining(&is->pictq) == 0))) {
      is->EndEventDone = 1;
      ctx->Host->ChangeState(psEnd);
    }
    if (input_timed_out) {
      // Reading again would block in the network for another time-out; a seek or flush retries.
      wait_for_room(wait_mutex, is);
      continue;
    }
    is->Reading = 1;
    is->ReadTimedOut = 0;
    ctx->LastRead = avutil::av_gettime_relative();
    int r = avformat::av_read_frame(ic, pkt);
    ctx->LastRead = INT64_MAX;
    is->Reading = 0;
    if (is->abort_request) {
      if (r >= 0) avcodec::av_packet_unref(pkt);
      break;
    }
    // The demuxer may not pass the time-out on (a packet it cut short comes back as a corrupt one);
    // reading on would block in the network at once, and a stop would wait for the library's next
    // poll of the interrupt check.
    if (is->ReadTimedOut) input_timed_out = true;
    if (r < 0) {
      bool end_of_input = false;
      // The interrupt check ended the read: the read time-out (an abort left the loop above).
      if (r == AVERROR_EXIT || (ic->pb && ic->pb->error == AVERROR_EXIT)) input_timed_out = true;
      // The end of the input also ends a seek that waits for its picture; the seek is over then. An
      // exact seek is over once the video thread has decoded up to its picture (the input of a short
      // file ends long before).
      const bool exact_pending = is->video_stream >= 0 && exact_seek_pending(is, is->videoq.serial);
      if (!is->seek_req && !exact_pending) ctx->Seeking = false;
      if (is->video_stream >= 0 && !exact_pending) ctx->PictEvent.SetEvent();
      if (r == AVERROR_EOF || r == AVERROR(EPIPE)) {
        end_of_input = true;
      } else if (r == AVERROR(EAGAIN)) {
        avutil::av_usleep(10000);
        if (ic->pb) {
          ic->pb->eof_reached = 0;
          ic->pb->error = 0;
        }
      } else if (ic->pb && ic->pb->error == AVERROR(EAGAIN)) {
        avutil::av_usleep(10000);
        ic->pb->eof_reached = 0;
        ic->pb->error = 0;
      } else if (ic->pb && avformat::avio_feof(ic->pb)) {
        if (S.CheckIOEOF) {
          end_of_input = true;
        } else {
          ic->pb->eof_reached = 0;
          ic->pb->error = 0;
        }
      } else {
        if (!is->IsImage2 && !is->IOERRLog) {
          is->IOERRLog = 1;
          ctx->Host->ReportError("error #" + std::to_string(r) + " while reading file: " + is->filename, false);
        }
        if (r == -1 && S.NegativeOneAsEOF) end_of_input = true;
      }
      if (end_of_input) {
        if (!is->eof) {
          if (is->video_stream >= 0) pq_put_empty(&is->videoq, is->video_stream);
          if (is->audio_stream >= 0) pq_put_empty(&is->audioq, is->audio_stream);
          if (is->subtitle_stream >= 0) pq_put_empty(&is->subtitleq, is->subtitle_stream);
          is->eof = 1;
        }
        if (is->audio_stream >= 0 && is->audioq.nb_packets == 0) {
          is->audioq.eof = 1;
          fq_signal(&is->sampq);
        }
        if (!is->IsImage2 && !is->IOEOFLog) {
          is->IOEOFLog = 1;
          GetLogger()->Log(Sender(ctx), llInfo, "reach end of file: %s", is->filename.c_str());
        }
        if (ic->pb) ic->pb->error = 0;
      }
      // WAIT
      if (ic->pb && ic->pb->error) {
        if (S.CheckIOERR) break;
        ic->pb->eof_reached = 0;
        ic->pb->error = 0;
      }
      wait_for_room(wait_mutex, is);
      continue;
    }
    is->eof = 0;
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
  // Leaving the loop: idle until the playback is closed, in the loop's own short waits, so that a stop
  // after a read error is not held up by the idling.
  is->seek_paused = 0;
  ctx->LastRead = INT64_MAX;
  while (!is->abort_request) wait_for_room(wait_mutex, is);
  if (ret > 0) ret = 0;

fail:
  if (pkt) avcodec::av_packet_free(&pkt);
  release_input(ctx, is, ret);
  wait_mutex.Destroy();
  is->read_done = 1;
  return 0;
}

}  // namespace vantor

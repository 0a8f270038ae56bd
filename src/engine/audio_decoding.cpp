// The audio decoding thread: decodes, passes the frames through the audio filter graph (rebuilt when
// the decoded format changes) and queues them in the sample queue for the device callback.
#include "engine/audio_decoding.h"
#include "engine/exact_seek.h"
#include "engine/filter_graphs.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/logger.h"

namespace vantor {

namespace {

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

// True means the frame was queued or trimmed away, and is empty for reuse either way. False means
// the queue gave no slot; the frame then still holds its data and the thread has to end.
bool queue_audio_frame(TVideoState* is, AVFrame* frame, AVRational tb) {
  // After an exact seek the sound starts at its target: what lies before goes.
  if (!exact_seek_trim_audio(is, frame, tb, is->auddec.pkt_serial)) {
    avutil::av_frame_unref(frame);
    return true;
  }
  TQueuedFrame* af = fq_wait_writable(&is->sampq);
  if (!af) return false;
  // Queue times are in seconds: pts 96000 in a time base of 1/48000 becomes 2.0. A missing time
  // becomes NAN, which the clock code tests for.
  af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
  af->pos = frame->pkt_pos;
  af->serial = is->auddec.pkt_serial.load();
  af->duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
  // Moves the buffers without copying and blanks the source, so the fields above must be read
  // first.
  avutil::av_frame_move_ref(af->frame, frame);
  fq_push(&is->sampq);
  return true;
}

// Nonzero when the formats differ. With one channel, planar and packed samples lie in memory
// alike, so mono S16 and S16P count as equal and cause no rebuild.
int cmp_audio_fmts(AVSampleFormat fmt1, std::int64_t channel_count1, AVSampleFormat fmt2, std::int64_t channel_count2) {
  if (channel_count1 == 1 && channel_count2 == 1)
    return avutil::av_get_packed_sample_fmt(fmt1) != avutil::av_get_packed_sample_fmt(fmt2);
  return channel_count1 != channel_count2 || fmt1 != fmt2;
}

std::string layout_text(std::int64_t layout) {
  char buf[1024];
  avutil::av_get_channel_layout_string(buf, sizeof(buf), -1, std::uint64_t(layout));
  return buf;
}

}  // namespace

// Each round decodes one frame, rebuilds the graph if needed, feeds it and queues whatever comes
// out. A single AVFrame serves as decoder output, filter input and filter output, which works
// because each step empties it before the next one fills it.
int audio_thread(void* arg) {
  auto* is = static_cast<TVideoState*>(arg);
  TEngineContext* ctx = is->ctx;
  const TEngineSettings& S = ctx->Settings;
  TAVPtr<AVFrame, &avutil::av_frame_free> frame_owner(avutil::av_frame_alloc());
  AVFrame* frame = frame_owner.get();
  if (!frame) return AVERROR(ENOMEM);
  int last_serial = -1;
  int ret = 0;
  do {
    const int got = dec_next_frame(&is->auddec, frame, nullptr);
    if (got < 0) break;
    // No frame this time; continue still tests the loop condition, with ret from the round before.
    if (got == 0) continue;
    AVRational tb{1, frame->sample_rate};
    if (S.DisableAudioFilter) {
      if (!queue_audio_frame(is, frame, tb)) break;
      continue;
    }
    // A layout that contradicts the channel count, such as a 5.1 mask on 2 channels, is treated as
    // unknown (0). open_audio_component fills audio_filter_src by the same rule, so the comparison
    // below sees like against like.
    const std::int64_t dec_channel_layout =
        frame->channel_layout && avutil::av_get_channel_layout_nb_channels(frame->channel_layout) == frame->channels
            ? std::int64_t(frame->channel_layout)
            : 0;
    const bool reconfigure =
        cmp_audio_fmts(is->aout.audio_filter_src.fmt, is->aout.audio_filter_src.channels, AVSampleFormat(frame->format),
                       frame->channels) ||
        is->aout.audio_filter_src.channel_layout != dec_channel_layout || is->aout.audio_filter_src.freq != frame->sample_rate ||
        (S.ResetFilterAfterSeeking && is->auddec.pkt_serial != last_serial);
    if (reconfigure) {
      GetLogger()->Log(Sender(ctx), llDebug,
                       "Audio frame changed from rate:%d ch:%d fmt:%s layout:%s serial:%d to rate:%d ch:%d fmt:%s "
                       "layout:%s serial:%d",
                       is->aout.audio_filter_src.freq, is->aout.audio_filter_src.channels,
                       avutil::av_get_sample_fmt_name(is->aout.audio_filter_src.fmt),
                       layout_text(is->aout.audio_filter_src.channel_layout).c_str(), last_serial, frame->sample_rate,
                       frame->channels, avutil::av_get_sample_fmt_name(AVSampleFormat(frame->format)),
                       layout_text(dec_channel_layout).c_str(), is->auddec.pkt_serial.load());
      // Stored after the log line, which still prints the old values, so that following frames of
      // this format compare equal and do not rebuild again.
      is->aout.audio_filter_src.fmt = AVSampleFormat(frame->format);
      is->aout.audio_filter_src.channels = frame->channels;
      is->aout.audio_filter_src.channel_layout = dec_channel_layout;
      is->aout.audio_filter_src.freq = frame->sample_rate;
      last_serial = is->auddec.pkt_serial;
      if ((ret = configure_audio_filters(ctx, is, S.AudioFilters.c_str(), true)) < 0) break;
    }
    // The graph under its lock (filter commands), the queue wait outside it.
    {
      TCriticalSectionGuard guard(is->filters.AudioFilterLock);
      // Takes over the frame's reference and leaves the frame blank for the sink to fill.
      ret = avfilter::av_buffersrc_add_frame(is->filters.in_audio_filter, frame);
    }
    if (ret < 0) break;
    // One frame in may yield none, one or several out, so the sink is read until it reports an
    // error; EAGAIN just means that it wants more input.
    for (;;) {
      {
        TCriticalSectionGuard guard(is->filters.AudioFilterLock);
        ret = avfilter::av_buffersink_get_frame_flags(is->filters.out_audio_filter, frame, 0);
        // Frames from the sink are timed in its own time base, which need not be 1/sample_rate; it
        // is read under the lock, while the graph cannot be replaced.
        if (ret >= 0) tb = is->filters.out_audio_filter->inputs[0]->time_base;
      }
      if (ret < 0) break;
      if (!queue_audio_frame(is, frame, tb)) {
        ret = -1;
        goto the_end;
      }
      // The packet queue has moved to a new serial, so what the graph still gives is stale. ret is
      // not negative here, and the outer loop goes on.
      if (is->audioq.serial != is->auddec.pkt_serial) break;
    }
    // decode_audio_chunk compares this serial with the queue's before it drains the last sound
    // from the tempo changer.
    if (ret == AVERROR_EOF) is->auddec.finished = is->auddec.pkt_serial.load();
  } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
the_end:
  {
    TCriticalSectionGuard guard(is->filters.AudioFilterLock);
    // The pointer is cleared and the graph freed under one lock, so whoever takes the lock next
    // finds no graph rather than a freed one.
    AVFilterGraph* graph = is->filters.agraph;
    is->filters.agraph = nullptr;
    avfilter::avfilter_graph_free(&graph);
  }
  return ret;
}

}  // namespace vantor

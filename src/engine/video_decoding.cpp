// The video decoding thread: decodes, drops pictures that are already late, filters, deinterlaces and
// copies each picture into a YUV overlay of the picture queue. Overlays belong to the thread that owns
// the SDL surface, so the play thread creates them on request while this thread waits.
#include <cmath>
#include <cstring>

#include "engine/exact_seek.h"
#include "engine/filter_graphs.h"
#include "engine/sync_control.h"
#include "engine/video_decoding.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/av_ptr.h"
#include "support/deinterlace.h"
#include "support/error_texts.h"
#include "support/logger.h"
#include "support/options.h"
#include "support/scaler_target.h"

namespace vantor {

AVRational stream_frame_rate_guess(TVideoState* is);

namespace {

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

AVRational picture_sample_aspect_ratio(AVStream* st, AVFrame* frame) {
  AVRational sar = st->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) {
    avutil::av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT_MAX);
    if (sar.num > 0 && sar.den > 0) return sar;
  }
  sar = frame->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) {
    avutil::av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT_MAX);
    if (sar.num > 0 && sar.den > 0) return sar;
  }
  return AVRational{0, 1};
}

int get_video_frame(TEngineContext* ctx, TVideoState* is, AVFrame* frame) {
  const int got = dec_next_frame(&is->viddec, frame, nullptr);
  if (got < 0) return -1;
  if (got == 0) return 0;
  double dpts = NAN;
  if (frame->pts != AV_NOPTS_VALUE) dpts = av_q2d(is->video_st.load()->time_base) * frame->pts;
  frame->sample_aspect_ratio = picture_sample_aspect_ratio(is->video_st, frame);
  is->viddec_width = frame->width;
  is->viddec_height = frame->height;
  const int framedrop = ctx->Settings.framedrop;
  const bool consider = framedrop > 0 ||
                        (framedrop < 0 && resolve_master_sync_type(is) != AV_SYNC_VIDEO_MASTER && !is->step);
  if (consider && frame->pts != AV_NOPTS_VALUE) {
    const double diff = dpts - master_clock_time(is);
    if (!std::isnan(diff) && std::fabs(diff) < kNoSyncThreshold && diff - is->frame_last_filter_delay < 0 &&
        is->viddec.pkt_serial == is->clocks.vidclk.serial && is->videoq.nb_packets) {
      is->frame_drops_early++;
      avutil::av_frame_unref(frame);
      return 0;
    }
  }
  return 1;
}

// SDL's software overlays read one byte past the visible width when they scale; repeat the last
// pixel of each row there so the right edge does not bleed.
void pad_overlay_right_edge(SDL_Overlay* bmp) {
  for (int plane = 0; plane < 3; plane++) {
    const int w = plane == 0 ? bmp->w : bmp->w / 2;
    const int h = plane == 0 ? bmp->h : bmp->h / 2;
    const int pitch = bmp->pitches[plane];
    if (pitch <= w || w <= 0) continue;
    Uint8* row = bmp->pixels[plane];
    for (int y = 0; y < h; y++, row += pitch) row[w] = row[w - 1];
  }
}

struct TDeinterlaceBuffer {
  TAVPtr<std::uint8_t, &avutil::av_free> data;
  int size = 0;
  TAVPtr<AVFrame, &avutil::av_frame_free> copy;
};

AVFrame* deinterlace_picture(TEngineContext* ctx, TDeinterlaceBuffer& buf, AVFrame* picture) {
  if (!ctx->Deinterlace) return picture;
  const int size = avutil::av_image_get_buffer_size(AVPixelFormat(picture->format), picture->width, picture->height, 1);
  if (size > buf.size || !buf.data) {
    buf.data.reset(size > 0 ? static_cast<std::uint8_t*>(avutil::av_malloc(size)) : nullptr);
    buf.size = buf.data ? size : 0;
  }
  if (!buf.copy) buf.copy.reset(avutil::av_frame_alloc());
  if (!buf.data || !buf.copy) {
    GetLogger()->Log(Sender(ctx), llError, "deinterlace buffer malloc error.");
    ctx->Deinterlace = false;
    return picture;
  }
  AVFrame* copy = buf.copy.get();
  const int ret = deinterlace_frame(picture, copy, buf.data.get());
  if (ret < 0) {
    GetLogger()->Log(Sender(ctx), llError, "deinterlacing failed.");
    ctx->Deinterlace = false;
    return picture;
  }
  return copy;
}

int enqueue_picture(TEngineContext* ctx, TVideoState* is, AVFrame* src_frame, double pts, double duration,
                    std::int64_t pos, int serial, bool filtered) {
  TQueuedFrame* vp = fq_wait_writable(&is->pictq);
  if (!vp) return -1;
  vp->sample_aspect_ratio = src_frame->sample_aspect_ratio;
  const int even_w = src_frame->width & ~1;
  const int even_h = src_frame->height & ~1;
  if (!vp->overlay || !vp->allocated || vp->width != even_w || vp->height != even_h) {
    vp->allocated = 0;
    vp->alloc_failed = 0;
    vp->width = even_w;
    vp->height = even_h;
    SDL_Event event{};
    event.type = kAllocEvent;
    event.user.data1 = is;
    push_player_event(ctx, event);
    {
      TSDLLock lock(is->pictq.mutex);
      while (!vp->allocated && !is->videoq.abort_request) is->pictq.cond.Wait(is->pictq.mutex);
    }
    if (is->videoq.abort_request) {
      // Take the request back; when the play loop already took it, it is being answered: wait for that.
      SDL_Event events[1];
      if (ctx->SDL.SDL_PeepEvents(events, 1, SDL_GETEVENT, SDL_EVENTMASK(kAllocEvent)) != 1) {
        TSDLLock lock(is->pictq.mutex);
        while (!vp->allocated && !vp->alloc_failed && !is->abort_request)
          is->pictq.cond.WaitTimeout(is->pictq.mutex, 10);
      }
      return -1;
    }
  }
  if (!vp->overlay) return 0;  // the allocation failed; playback is being shut down

  SDL_Overlay* bmp = vp->overlay;
  // Odd while the pixels change: frame capture on another thread retries its copy.
  vp->fill_seq.fetch_add(1, std::memory_order_acq_rel);
  vp->colorspace.store(src_frame->colorspace, std::memory_order_relaxed);
  vp->color_range.store(src_frame->color_range, std::memory_order_relaxed);
  ctx->SDL.SDL_LockYUVOverlay(bmp);
  std::uint8_t* dst_data[4] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1], nullptr};
  int dst_linesize[4] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1], 0};
  std::uint8_t* saved_data[4];
  int saved_linesize[4];
  std::memcpy(saved_data, src_frame->data, sizeof(saved_data));
  std::memcpy(saved_linesize, src_frame->linesize, sizeof(saved_linesize));
  if (ctx->Settings.VerticalFlip) {
    src_frame->data[0] += src_frame->linesize[0] * (src_frame->height - 1);
    src_frame->linesize[0] = -src_frame->linesize[0];
    for (int i = 1; i < 3; i++) {
      if (!src_frame->data[i]) continue;
      src_frame->data[i] += src_frame->linesize[i] * (src_frame->height / 2 - 1);
      src_frame->linesize[i] = -src_frame->linesize[i];
    }
  }
  TAVPicture src_picture, dst_picture;
  for (int i = 0; i < 4; i++) {
    src_picture.data[i] = src_frame->data[i];
    src_picture.linesize[i] = src_frame->linesize[i];
    dst_picture.data[i] = dst_data[i];
    dst_picture.linesize[i] = dst_linesize[i];
  }
  int ret = 0;
  if (filtered) {
    avutil::av_image_copy(dst_data, dst_linesize, const_cast<const std::uint8_t**>(src_frame->data),
                          src_frame->linesize, AVPixelFormat(src_frame->format), vp->width, vp->height);
    ctx->Host->HookVideo(is, src_picture, dst_picture, src_frame->format, AV_PIX_FMT_YUV420P, vp->width, vp->height,
                         pts, src_frame->colorspace, src_frame->color_range);
  } else if (!ctx->Host->HookVideo(is, src_picture, dst_picture, src_frame->format, AV_PIX_FMT_YUV420P, vp->width,
                                   vp->height, pts, src_frame->colorspace, src_frame->color_range)) {
    if (src_frame->format == AV_PIX_FMT_YUV420P) {
      // What the scaler does for this format (the overlay's even size, no scaling): a copy of the
      // rows, here without its runs past them.
      avutil::av_image_copy(dst_data, dst_linesize, const_cast<const std::uint8_t**>(src_frame->data),
                            src_frame->linesize, AV_PIX_FMT_YUV420P, vp->width, vp->height);
    } else if (ctx->Options->FetchSwsFlags() < 0) {
      ctx->Host->ReportError("Cannot fetch sws flags", false);
      ret = -1;
    } else {
      is->display.img_convert_ctx.reset(swscale::sws_getCachedContext(
          is->display.img_convert_ctx.release(), vp->width, vp->height, AVPixelFormat(src_frame->format), vp->width, vp->height,
          AV_PIX_FMT_YUV420P, int(ctx->Options->sws_flags()), nullptr, nullptr, nullptr));
      if (!is->display.img_convert_ctx) {
        ctx->Host->ReportError("Cannot initialize the conversion context.", false);
        ret = -1;
      } else {
        // The overlay's planes are SDL's: the scaler must not run past their rows.
        ScaleExactly(is->display.img_convert_ctx.get(), src_frame->data, src_frame->linesize, vp->height, dst_data,
                     dst_linesize, AV_PIX_FMT_YUV420P, vp->width, vp->height, is->display.img_scratch);
      }
    }
  }
  if (ret == 0) {
    ctx->Host->HookFrame(is, dst_picture, AV_PIX_FMT_YUV420P, vp->width, vp->height, pts);
    pad_overlay_right_edge(bmp);
  }
  ctx->SDL.SDL_UnlockYUVOverlay(bmp);
  vp->fill_seq.fetch_add(1, std::memory_order_release);
  std::memcpy(src_frame->data, saved_data, sizeof(saved_data));
  std::memcpy(src_frame->linesize, saved_linesize, sizeof(saved_linesize));
  if (ret < 0) return ret;
  vp->pts = pts;
  vp->duration = duration;
  vp->pos = pos;
  vp->serial = serial;
  fq_push(&is->pictq);
  is->pictq_total_size++;
  return 0;
}

void after_round(TEngineContext* ctx, TVideoState* is) {
  const int serial = is->viddec.pkt_serial;
  if (is->seek_done && is->seek_flushed) {
    is->seek_done = 0;
    // Only a paused seek still waiting for its picture lets the display show one while paused. The
    // demultiplexer marks the seek done after its flush, so this round may come after the display has
    // shown the seek's picture (and cleared the mark), or after a step began: another picture would
    // then be shown while paused.
    int waiting = 1;
    is->seek_paused.compare_exchange_strong(waiting, 2);
  }
  // Cleared before the picture event is set: a seek that waits for it then sees the seek finished.
  // A picture decoded from packets before the latest flush is not the picture after a seek: it would
  // set the event the demultiplexer has just reset and a waiting seek would return with the seek
  // still pending. The queue's lock orders this test against the flush, which changes the serial
  // under it before the event is reset.
  {
    TSDLLock lock(is->videoq.mutex);
    if (!is->demux.SeekPending() && serial == is->videoq.serial && !exact_seek_pending(is, serial)) {
      if (ctx->Seeking) ctx->Seeking = false;
      ctx->PictEvent.SetEvent();
    }
  }
  if (is->open_pause_report.exchange(false)) ctx->Host->ChangeState(psPause);
  // A picture alone in the queue wakes the play thread, which may be waiting out its refresh period
  // (one queued behind others is due after them, and the refresh knows when). Only now, once the
  // round's marks are set: the display reads them (a paused seek's picture is shown only once the
  // mark says the seek has landed, and is dropped before).
  if (fq_remaining(&is->pictq) == 1) ctx->EventPushed.SetEvent();
}

}  // namespace

int video_thread(void* arg) {
  auto* is = static_cast<TVideoState*>(arg);
  TEngineContext* ctx = is->ctx;
  const TEngineSettings& S = ctx->Settings;
  TAVPtr<AVFrame, &avutil::av_frame_free> frame_owner(avutil::av_frame_alloc());
  AVFrame* frame = frame_owner.get();
  AVRational tb = is->video_st.load()->time_base;
  AVRational frame_rate = stream_frame_rate_guess(is);
  AVFilterGraph* graph = nullptr;
  AVFilterContext* filt_out = nullptr;
  AVFilterContext* filt_in = nullptr;
  int last_w = 0, last_h = 0, last_format = -2, last_serial = -1;
  std::string last_vfilters;
  TDeinterlaceBuffer deint;
  TExactHeld held;  // an exact seek's candidate picture
  if (!frame) return AVERROR(ENOMEM);
  bool filtered = false;
  // Into the picture queue, through the exact seek's choice of what to show (exact_seek.h).
  const TQueuePicture queue = [&](AVFrame* f, double pts, double duration, std::int64_t pos) {
    AVFrame* picture = deinterlace_picture(ctx, deint, f);
    return enqueue_picture(ctx, is, picture, pts, duration, pos, is->viddec.pkt_serial, filtered);
  };

  auto free_graph = [&] {
    TCriticalSectionGuard guard(is->filters.VideoFilterLock);
    is->filters.FilterGraph = nullptr;
    avfilter::avfilter_graph_free(&graph);
  };

  for (;;) {
    int ret = get_video_frame(ctx, is, frame);
    if (ret < 0) {
      // An aborted queue is the normal end of this thread.
      if (!is->videoq.abort_request)
        GetLogger()->Log(Sender(ctx), llError, "Error: get_video_frame() return %d", ret);
      break;
    }
    if (ret == 0) {
      if (is->viddec.finished == is->viddec.pkt_serial &&
          exact_seek_video_drained(is, held, is->viddec.pkt_serial, queue, &ret)) {
        if (ret < 0) break;
        after_round(ctx, is);
      }
      continue;
    }
    stamp_open_step(ctx->FirstDecodedTime);
    if (!S.DisableVideoFilter) {
      const std::string vfilters = ctx->Host->VideoFilters();
      if (last_w != frame->width || last_h != frame->height || last_format != frame->format ||
          vfilters != last_vfilters || (S.ResetFilterAfterSeeking && last_serial != is->viddec.pkt_serial)) {
        if (!(last_format == -2 && last_serial == -1)) {
          const char* old_name = avutil::av_get_pix_fmt_name(AVPixelFormat(last_format));
          const char* new_name = avutil::av_get_pix_fmt_name(AVPixelFormat(frame->format));
          GetLogger()->Log(Sender(ctx), llInfo,
                           "Video frame changed from size:%dx%d format:%s serial:%d to size:%dx%d format:%s serial:%d",
                           last_w, last_h, old_name ? old_name : "none", last_serial, frame->width, frame->height,
                           new_name ? new_name : "none", is->viddec.pkt_serial.load());
        }
        free_graph();
        graph = avfilter::avfilter_graph_alloc();
        if (!graph) {
          ret = AVERROR(ENOMEM);
        } else {
          graph->nb_threads = 0;
          ret = configure_video_filters(ctx, graph, is, vfilters.c_str(), frame);
        }
        if (ret < 0) {
          push_quit_event(ctx, is);
          GetLogger()->Log(Sender(ctx), llError, error_text("configure_video_filters() failed", ret));
          break;
        }
        stamp_open_step(ctx->GraphBuiltTime);
        filt_in = is->filters.in_video_filter;
        filt_out = is->filters.out_video_filter;
        last_w = frame->width;
        last_h = frame->height;
        last_format = frame->format;
        last_serial = is->viddec.pkt_serial;
        frame_rate = filt_out->inputs[0]->frame_rate;
        last_vfilters = vfilters;
        {
          TCriticalSectionGuard guard(is->filters.VideoFilterLock);
          is->filters.FilterGraph = graph;
        }
      }
      // The graph under its lock (filter commands), the picture queue's wait outside it.
      {
        TCriticalSectionGuard guard(is->filters.VideoFilterLock);
        ret = avfilter::av_buffersrc_add_frame(filt_in, frame);
      }
      if (ret < 0) break;
      while (ret >= 0) {
        is->frame_last_returned_time = avutil::av_gettime_relative() / 1000000.0;
        {
          TCriticalSectionGuard guard(is->filters.VideoFilterLock);
          ret = avfilter::av_buffersink_get_frame_flags(filt_out, frame, 0);
          if (ret >= 0) tb = filt_out->inputs[0]->time_base;
        }
        if (ret < 0) {
          if (ret == AVERROR_EOF) is->viddec.finished = is->viddec.pkt_serial.load();
          ret = 0;
          break;
        }
        is->frame_last_filter_delay = avutil::av_gettime_relative() / 1000000.0 - is->frame_last_returned_time;
        if (std::fabs(is->frame_last_filter_delay) > kNoSyncThreshold / 10.0) is->frame_last_filter_delay = 0;
        const double duration = frame_rate.num && frame_rate.den ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
        const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
        filtered = true;
        ret = exact_seek_video_picture(is, held, frame, pts, duration, frame->pkt_pos, is->viddec.pkt_serial, queue);
        avutil::av_frame_unref(frame);
      }
    } else {
      const double duration = frame_rate.num && frame_rate.den ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
      const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
      filtered = false;
      ret = exact_seek_video_picture(is, held, frame, pts, duration, frame->pkt_pos, is->viddec.pkt_serial, queue);
      avutil::av_frame_unref(frame);
    }
    if (ret < 0) break;
    after_round(ctx, is);
  }
  free_graph();
  return 0;
}

}  // namespace vantor

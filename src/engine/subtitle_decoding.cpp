// The subtitle thread: decodes bitmap subtitles and converts each rectangle from its paletted form to
// 4:2:0 planar with alpha, scaled to the video's size, ready to be blended into the picture. Text
// subtitles go to the stream's libass track instead (text_subtitles.h).
#include "engine/subtitle_decoding.h"
#include "engine/text_subtitles.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/options.h"
#include "support/scaler_target.h"

namespace vantor {

namespace {

// Converts one rectangle; false when the scaler or a plane could not be made.
bool convert_subtitle_rect(TEngineContext* ctx, TVideoState* is, AVSubtitleRect* rect, AVCodecContext* avctx) {
  const int in_w = rect->w, in_h = rect->h;
  int ref_w = avctx->width ? avctx->width : is->viddec_width.load();
  int ref_h = avctx->height ? avctx->height : is->viddec_height.load();
  const int vw = is->viddec_width, vh = is->viddec_height;
  const int out_w = vw && ref_w ? in_w * vw / ref_w : in_w;
  const int out_h = vh && ref_h ? in_h * vh / ref_h : in_h;
  if (out_w <= 0 || out_h <= 0 || in_w <= 0 || in_h <= 0) return false;
  int linesize[4];
  if (avutil::av_image_fill_linesizes(linesize, AV_PIX_FMT_YUVA420P, out_w) < 0) return false;
  // Each plane with the scaler's tail room: it runs past the last row of rectangles a few pixels wide.
  const auto plane = [](int rows, int line) {
    return static_cast<std::uint8_t*>(avutil::av_malloc(std::size_t(rows) * line + kScalerTailBytes));
  };
  std::uint8_t* planes[4] = {plane(out_h, linesize[0]), plane((out_h + 1) / 2, linesize[1]),
                             plane((out_h + 1) / 2, linesize[2]), plane(out_h, linesize[3])};
  // The cached-context call frees the old context when it makes a new one.
  is->display.sub_convert_ctx.reset(swscale::sws_getCachedContext(is->display.sub_convert_ctx.release(), in_w, in_h, AV_PIX_FMT_PAL8, out_w, out_h,
                                                      AV_PIX_FMT_YUVA420P, int(ctx->Options->sws_flags()), nullptr,
                                                      nullptr, nullptr));
  if (!is->display.sub_convert_ctx || !planes[0] || !planes[1] || !planes[2] || !planes[3]) {
    avutil::av_log(nullptr, AV_LOG_FATAL, "Cannot initialize the sub conversion context\n");
    for (std::uint8_t*& p : planes) avutil::av_freep(&p);
    return false;
  }
  swscale::sws_scale(is->display.sub_convert_ctx.get(), rect->data, rect->linesize, 0, in_h, planes, linesize);
  avutil::av_freep(&rect->data[0]);
  avutil::av_freep(&rect->data[1]);
  for (int i = 0; i < 4; i++) {
    rect->data[i] = planes[i];
    rect->linesize[i] = linesize[i];
  }
  rect->x = out_w * rect->x / in_w;
  rect->y = out_h * rect->y / in_h;
  rect->w = out_w;
  rect->h = out_h;
  return true;
}

}  // namespace

int subtitle_thread(void* arg) {
  auto* is = static_cast<TVideoState*>(arg);
  TEngineContext* ctx = is->ctx;
  for (;;) {
    TQueuedFrame* sp = fq_wait_writable(&is->subpq);
    if (!sp) break;
    const int got = dec_next_frame(&is->subdec, nullptr, &sp->sub);
    if (got < 0) break;
    if (got == 0) continue;
    if (sp->sub.format != 0) {
      text_subs_add(is, sp->sub);
      avcodec::avsubtitle_free(&sp->sub);
      continue;
    }
    sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? sp->sub.pts / 1000000.0 : 0;
    sp->serial = is->subdec.pkt_serial.load();
    bool ok = true;
    for (unsigned i = 0; i < sp->sub.num_rects && ok; i++)
      ok = convert_subtitle_rect(ctx, is, sp->sub.rects[i], is->subdec.avctx);
    if (!ok) {
      avcodec::avsubtitle_free(&sp->sub);
      continue;
    }
    fq_push(&is->subpq);
  }
  return 0;
}

}  // namespace vantor

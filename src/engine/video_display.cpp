// The play thread's side of video: deciding when the next picture is due, dropping late ones, and
// drawing the picture letter-boxed into the SDL surface inside the host window, with its subtitle.
#include <algorithm>
#include <cmath>

#include "engine/audio_visual.h"
#include "engine/host_output.h"
#include "engine/input_open.h"
#include "engine/sync_control.h"
#include "engine/osd.h"
#include "engine/text_subtitles.h"
#include "engine/video_display.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/logger.h"
#include "support/scaler_target.h"
#include "support/text_utils.h"

namespace vantor {

namespace {

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

void publish_display_rect(TEngineContext* ctx, const SDL_Rect& rect) {
  const TRect r{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h};
  TCriticalSectionGuard guard(ctx->DisplayRectLock);
  if (ctx->DisplayRect == r) return;
  ctx->DisplayRect = r;
}

void fill_display_border(TEngineContext* ctx, SDL_Surface* screen, int xleft, int ytop, int width, int height,
                         const SDL_Rect& pic, std::uint32_t color, bool update) {
  const int x = pic.x, y = pic.y, w = pic.w, h = pic.h;
  const int left = std::max(x, 0);
  const int right = std::max(width - (x + w), 0);
  const int top = std::max(y, 0);
  const int bottom = std::max(height - (y + h), 0);
  fill_screen_rect(ctx, screen, xleft, ytop, left, height, color, update);
  fill_screen_rect(ctx, screen, xleft + width - right, ytop, right, height, color, update);
  fill_screen_rect(ctx, screen, xleft + left, ytop, width - left - right, top, color, update);
  fill_screen_rect(ctx, screen, xleft + left, ytop + height - bottom, width - left - right, bottom, color, update);
}

inline std::uint8_t blend(int dst, int src, int a) { return std::uint8_t((dst * (255 - a) + src * a) / 255); }

void blend_subtitle_rect(std::uint8_t* const dst[3], const int dst_pitch[3], const AVSubtitleRect* rect, int imgw,
                         int imgh) {
  const int dw = std::clamp(rect->w, 0, imgw);
  const int dh = std::clamp(rect->h, 0, imgh);
  const int dx = std::clamp(rect->x, 0, imgw - dw);
  const int dy = std::clamp(rect->y, 0, imgh - dh);
  const std::uint8_t* sy = rect->data[0];
  const std::uint8_t* su = rect->data[1];
  const std::uint8_t* sv = rect->data[2];
  const std::uint8_t* sa = rect->data[3];
  for (int j = 0; j < dh; j++) {
    std::uint8_t* d = dst[0] + (dy + j) * dst_pitch[0] + dx;
    for (int i = 0; i < dw; i++) {
      const int a = sa[j * rect->linesize[3] + i];
      d[i] = blend(d[i], sy[j * rect->linesize[0] + i], a);
    }
  }
  for (int j = 0; j < dh / 2; j++) {
    std::uint8_t* du = dst[1] + (dy / 2 + j) * dst_pitch[1] + dx / 2;
    std::uint8_t* dv = dst[2] + (dy / 2 + j) * dst_pitch[2] + dx / 2;
    for (int i = 0; i < dw / 2; i++) {
      const int ai = 2 * i, aj = 2 * j;
      const int a = (sa[aj * rect->linesize[3] + ai] + sa[aj * rect->linesize[3] + ai + 1] +
                     sa[(aj + 1) * rect->linesize[3] + ai] + sa[(aj + 1) * rect->linesize[3] + ai + 1]) >>
                    2;
      du[i] = blend(du[i], su[j * rect->linesize[1] + i], a);
      dv[i] = blend(dv[i], sv[j * rect->linesize[2] + i], a);
    }
  }
}

// The screen surface's layout as swscale names it; none for layouts it is not given here.
AVPixelFormat screen_pixel_format(const SDL_PixelFormat* f) {
  switch (f->BitsPerPixel) {
    case 32: return f->Rmask == 0xFF0000 ? AV_PIX_FMT_BGR0 : f->Rmask == 0xFF ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_NONE;
    case 24: return f->Rmask == 0xFF0000 ? AV_PIX_FMT_BGR24 : f->Rmask == 0xFF ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_NONE;
    case 16: return f->Rmask == 0xF800 ? AV_PIX_FMT_RGB565 : AV_PIX_FMT_NONE;
    case 15: return f->Rmask == 0x7C00 ? AV_PIX_FMT_RGB555 : AV_PIX_FMT_NONE;
    default: return AV_PIX_FMT_NONE;
  }
}

// Without a hardware overlay SDL converts each picture to RGB in software at about ten times the
// cost of swscale's conversion; this puts the same picture (BT.601 limited range, nearest-pixel
// stretch, like SDL's) into the same rectangle of the screen surface. False where it cannot, and the
// overlay is displayed as before.
bool display_through_swscale(TEngineContext* ctx, TVideoState* is, SDL_Overlay* bmp, const SDL_Rect& rect) {
  SDL_Surface* screen = ctx->screen;
  if (bmp->hw_overlay || bmp->format != SDL_YV12_OVERLAY) return false;
  const bool must_lock = SDL_MUSTLOCK(screen);
  if (must_lock && (!ctx->SDL.SDL_LockSurface || !ctx->SDL.SDL_UnlockSurface)) return false;
  const AVPixelFormat dst_format = screen_pixel_format(screen->format);
  if (dst_format == AV_PIX_FMT_NONE || rect.w <= 0 || rect.h <= 0 || rect.x < 0 || rect.y < 0 ||
      rect.x + rect.w > screen->w || rect.y + rect.h > screen->h)
    return false;
  // The cached-context call frees the old context when it makes a new one.
  is->display.display_convert_ctx.reset(swscale::sws_getCachedContext(is->display.display_convert_ctx.release(), bmp->w, bmp->h,
                                                              AV_PIX_FMT_YUV420P, rect.w, rect.h, dst_format,
                                                              SWS_POINT, nullptr, nullptr, nullptr));
  if (!is->display.display_convert_ctx) return false;
  if (must_lock && ctx->SDL.SDL_LockSurface(screen) < 0) return false;
  if (!screen->pixels) {
    if (must_lock) ctx->SDL.SDL_UnlockSurface(screen);
    return false;
  }
  // YV12 keeps V before U.
  // The scaler reads four plane pointers and strides whatever the format.
  const std::uint8_t* const src[4] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1], nullptr};
  const int src_stride[4] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1], 0};
  std::uint8_t* const dst[4] = {static_cast<std::uint8_t*>(screen->pixels) + rect.y * screen->pitch +
                                rect.x * screen->format->BytesPerPixel, nullptr, nullptr, nullptr};
  const int dst_stride[4] = {screen->pitch, 0, 0, 0};
  // The surface is SDL's: rows the scaler would overrun (a picture 360 pixels wide ran past the end
  // of the surface's memory, and into the right border where the picture is narrower) go through
  // a scratch picture.
  ScaleExactly(is->display.display_convert_ctx.get(), src, src_stride, bmp->h, dst, dst_stride, dst_format, rect.w, rect.h,
               is->display.display_scratch);
  if (must_lock) ctx->SDL.SDL_UnlockSurface(screen);
  ctx->SDL.SDL_UpdateRect(screen, rect.x, rect.y, rect.w, rect.h);
  return true;
}

void display_picture(TEngineContext* ctx, TVideoState* is) {
  SDL_Surface* screen = ctx->screen;
  // A forced repaint with nothing unshown redraws the picture on screen; the slot after it is the
  // decoder's to fill and may be half written.
  TQueuedFrame* vp;
  int cindex;
  if (fq_remaining(&is->pictq) > 0) {
    cindex = (is->pictq.rindex + is->pictq.rindex_shown) % is->pictq.max_size;
    vp = fq_peek(&is->pictq);
  } else if (is->pictq.rindex_shown) {
    cindex = is->pictq.rindex;
    vp = fq_peek_last(&is->pictq);
  } else {
    return;
  }
  vp->shown_pts.store(vp->pts, std::memory_order_relaxed);
  const bool drawable = vp->overlay && screen;
  // The subtitles go into the picture before it is published as the one on screen: a capture of it
  // never sees it without them.
  if (drawable && is->subtitle_st && fq_remaining(&is->subpq) > 0) {
    TQueuedFrame* sp = fq_peek(&is->subpq);
    if (vp->pts >= sp->pts + double(sp->sub.start_display_time) / 1000) {
      SDL_Overlay* bmp = vp->overlay;
      ctx->SDL.SDL_LockYUVOverlay(bmp);
      std::uint8_t* planes[3] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1]};
      const int pitches[3] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1]};
      for (unsigned i = 0; i < sp->sub.num_rects; i++)
        blend_subtitle_rect(planes, pitches, sp->sub.rects[i], bmp->w, bmp->h);
      ctx->SDL.SDL_UnlockYUVOverlay(bmp);
    }
  }
  if (drawable && text_subs_may_draw(is)) {
    SDL_Overlay* bmp = vp->overlay;
    ctx->SDL.SDL_LockYUVOverlay(bmp);
    std::uint8_t* planes[3] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1]};
    const int pitches[3] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1]};
    text_subs_blend(is, {vp, bmp, vp->serial, vp->pts}, planes, pitches, bmp->w, bmp->h);
    ctx->SDL.SDL_UnlockYUVOverlay(bmp);
  }
  is->pictq.cindex.store(cindex, std::memory_order_release);
  is->pictq.shown_serial.store(vp->serial, std::memory_order_release);
  is->pictq.shown_any.store(true, std::memory_order_release);
  if (!drawable) return;
  float aspect = ctx->AspectRatio;
  const int width = is->display.width, height = is->display.height;
  if (aspect < 0 && width && height)
    aspect = float(width) / float(height);
  else if (!(aspect > 0))
    aspect = 0;
  SDL_Rect rect = fit_display_rect(is->display.xleft, is->display.ytop, width, height, vp->width, vp->height, vp->sample_aspect_ratio,
                                   aspect);
  publish_display_rect(ctx, rect);
  SDL_Overlay* bmp = vp->overlay;
  if (const TAssLayer* osd = osd_layer(ctx->Osd.get(), bmp->w, bmp->h)) {
    // The on-screen display is for the screen only: it goes into the picture just for its display and
    // out again before a capture (which takes the same lock) can see it.
    TCriticalSectionGuard overlays(is->display.OverlayLock);
    std::uint8_t* planes[3] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1]};
    const int pitches[3] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1]};
    TPictureArea& under = is->display.osd_under;
    const bool saved = ass_layer_area(*osd, bmp->w, bmp->h, under);
    ctx->SDL.SDL_LockYUVOverlay(bmp);
    if (saved) copy_picture_area(under, planes, pitches, false);
    blend_ass_layer(*osd, planes, pitches, bmp->w, bmp->h);
    ctx->SDL.SDL_UnlockYUVOverlay(bmp);
    if (!display_through_swscale(ctx, is, bmp, rect)) ctx->SDL.SDL_DisplayYUVOverlay(bmp, &rect);
    ctx->SDL.SDL_LockYUVOverlay(bmp);
    if (saved) copy_picture_area(under, planes, pitches, true);
    ctx->SDL.SDL_UnlockYUVOverlay(bmp);
  } else if (!display_through_swscale(ctx, is, bmp, rect)) {
    ctx->SDL.SDL_DisplayYUVOverlay(bmp, &rect);
  }
  const SDL_Rect& last = is->display.last_display_rect;
  if (rect.x != last.x || rect.y != last.y || rect.w != last.w || rect.h != last.h || is->display.force_refresh) {
    fill_display_border(ctx, screen, is->display.xleft, is->display.ytop, width, height, rect, map_back_color(ctx, screen), true);
    is->display.last_display_rect = rect;
  }
}

void present_display(TEngineContext* ctx, TVideoState* is) {
  if (!ctx->screen) open_video_surface(ctx, is, false, nullptr);
  if (is->audio_st && is->show_mode != SHOW_MODE_VIDEO) {
    display_audio_visual(ctx, is);
    if (ctx->HostOutput && is->show_mode != SHOW_MODE_NONE) host_output_present(ctx, is, visual_time(is), clock_now());
  } else if (is->video_st) {
    display_picture(ctx, is);
    if (ctx->HostOutput && is->pictq.shown_any)
      host_output_present(ctx, is, is->pictq.queue[is->pictq.cindex].shown_pts, is->display.frame_timer);
  }
}

// Statistics the command-line player prints: how far the video clock is from the master clock at
// each picture shown, and when the first one appeared.
void count_picture_shown(TEngineContext* ctx, TVideoState* is) {
  if (ctx->PicturesShown.fetch_add(1) == 0) ctx->FirstPictureTime = avutil::av_gettime_relative();
  if (resolve_master_sync_type(is) == AV_SYNC_VIDEO_MASTER) return;
  const double diff = std::fabs(clock_time(&is->clocks.vidclk) - master_clock_time(is));
  if (std::isnan(diff) || diff > kNoSyncThreshold) return;
  ctx->AVDiffSum = ctx->AVDiffSum + diff;
  if (diff > ctx->AVDiffMax) ctx->AVDiffMax = diff;
  ctx->AVDiffCount++;
}

}  // namespace

std::uint32_t map_back_color(TEngineContext* ctx, SDL_Surface* screen) {
  const std::uint32_t c = ctx->BackColor;
  return ctx->SDL.SDL_MapRGB(screen->format, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

SDL_Rect fit_display_rect(int scr_xleft, int scr_ytop, int scr_width, int scr_height, int pic_width, int pic_height,
                          AVRational pic_sar, float aspect_override) {
  float aspect_ratio;
  if (aspect_override > 0) {
    aspect_ratio = aspect_override;
  } else {
    aspect_ratio = pic_sar.num == 0 ? 0.0f : float(pic_sar.num) / float(pic_sar.den);
    if (aspect_ratio <= 0.0f) aspect_ratio = 1.0f;
    aspect_ratio *= float(pic_width) / float(pic_height);
  }
  // The ratio is kept in single precision; the products and quotients are taken in double, so that
  // for example 800 / 1.7777778f falls just below 450.
  int height = scr_height;
  int width = int(std::floor(double(height) * double(aspect_ratio))) & ~1;
  if (width > scr_width) {
    width = scr_width;
    height = int(std::floor(double(width) / double(aspect_ratio))) & ~1;
  }
  const int x = (scr_width - width) / 2;
  const int y = (scr_height - height) / 2;
  SDL_Rect rect;
  rect.x = Sint16(scr_xleft + x);
  rect.y = Sint16(scr_ytop + y);
  rect.w = Uint16(std::max(width, 1));
  rect.h = Uint16(std::max(height, 1));
  return rect;
}

void fill_screen_rect(TEngineContext* ctx, SDL_Surface* screen, int x, int y, int w, int h, std::uint32_t color,
                      bool update) {
  SDL_Rect rect{Sint16(x), Sint16(y), Uint16(std::max(w, 0)), Uint16(std::max(h, 0))};
  ctx->SDL.SDL_FillRect(screen, &rect, color);
  if (update && w > 0 && h > 0) {
    TCriticalSectionGuard guard(ctx->UpdateRectLock);
    ctx->SDL.SDL_UpdateRect(screen, x, y, w, h);
  }
}

int open_video_surface(TEngineContext* ctx, TVideoState* is, bool force, TQueuedFrame* vp) {
  if (vp && vp->width > 0) compute_default_window_size(ctx, vp->width, vp->height, vp->sample_aspect_ratio);
  int w, h;
  // Full screen as the host last asked for it (at the open, or since).
  const bool full_screen = ctx->FullScreen;
  if (full_screen && ctx->fs_screen_width > 0) {
    w = ctx->fs_screen_width;
    h = ctx->fs_screen_height;
  } else if (!full_screen && ctx->ScreenWidth > 0) {
    w = ctx->ScreenWidth;
    h = ctx->ScreenHeight;
  } else {
    w = ctx->default_width;
    h = ctx->default_height;
  }
  w = std::min(w, 16383);
  SDL_Surface* screen = ctx->screen;
  if (screen && screen->w == w && screen->h == h && is->display.width == w && is->display.height == h && !force) return 0;
  Uint32 flags = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL;
  flags |= full_screen ? SDL_FULLSCREEN : SDL_RESIZABLE;
  // SDL's dummy driver gives an 8-bit surface for depth 0, on which overlays cannot be shown.
  const int bpp = ctx->HeadlessVideo ? 32 : 0;
  {
    TCriticalSectionGuard guard(ctx->UpdateRectLock);
    screen = ctx->SDL.SDL_SetVideoMode(w, h, bpp, flags);
    ctx->screen = screen;
  }
  if (!screen) {
    ctx->Host->ReportError("SDL: could not set video mode.", false);
    return -1;
  }
  if (!ctx->ScreenHandle) {
    std::string caption;
    {
      TCriticalSectionGuard guard(ctx->WindowLock);
      caption = ctx->Caption.empty() ? "VIZezize" : ctx->Caption;
    }
    ctx->SDL.SDL_WM_SetCaption(caption.c_str(), caption.c_str());
  }
  is->display.width = screen->w;
  is->display.height = screen->h;
  fill_screen_rect(ctx, screen, is->display.xleft, is->display.ytop, is->display.width, is->display.height, map_back_color(ctx, screen), true);
  return 0;
}

void prepare_video_surface(TEngineContext* ctx, TVideoState* is) {
  if (is->display.surface_prepared) return;
  is->display.surface_prepared = true;
  const TEngineSettings& S = ctx->Settings;
  AVStream* st = is->video_st;
  if (ctx->screen || S.DisableDisplay || !st || is->show_mode != SHOW_MODE_VIDEO) return;
  // Setting the mode and painting the background (page faults on a new surface of the picture's size
  // for the most part) takes tens of milliseconds at 1080p; done here, it overlaps the decoder's
  // start instead of following the first picture. The picture's size is known in advance unless the
  // user's filters may change it. Where the guess is wrong, the first picture sets the mode again.
  if (!S.DisableVideoFilter && !ctx->Host->VideoFilters().empty()) return;
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0) return;
  TQueuedFrame vp;
  vp.width = par->width & ~1;
  vp.height = par->height & ~1;
  vp.sample_aspect_ratio = par->sample_aspect_ratio;
  if (S.DisableVideoFilter) {
    // The picture's own ratio comes first there (see the video thread).
    if (st->sample_aspect_ratio.num > 0 && st->sample_aspect_ratio.den > 0) vp.sample_aspect_ratio = st->sample_aspect_ratio;
  } else if (S.AutoRotate) {
    const double theta = stream_rotation_angle(st);
    if (std::fabs(theta - 90) < 1.0 || std::fabs(theta - 270) < 1.0) {
      std::swap(vp.width, vp.height);
      std::swap(vp.sample_aspect_ratio.num, vp.sample_aspect_ratio.den);
    }
  }
  if (vp.sample_aspect_ratio.den <= 0) vp.sample_aspect_ratio = AVRational{0, 1};
  open_video_surface(ctx, is, false, &vp);
}

void allocate_overlay(TEngineContext* ctx, TVideoState* is) {
  TQueuedFrame* vp = &is->pictq.queue[is->pictq.windex];
  {
    TCriticalSectionGuard guard(is->display.OverlayLock);
    free_picture_overlay(&ctx->SDL, vp);
  }
  open_video_surface(ctx, is, false, vp);
  ctx->FrameWidth = vp->width;
  ctx->FrameHeight = vp->height;
  SDL_Surface* screen = ctx->screen;
  {
    TCriticalSectionGuard guard(is->display.OverlayLock);
    vp->overlay = screen ? ctx->SDL.SDL_CreateYUVOverlay(vp->width, vp->height, SDL_YV12_OVERLAY, screen) : nullptr;
  }
  std::ptrdiff_t bufferdiff = 0;
  if (vp->overlay) {
    ctx->SDL.SDL_LockYUVOverlay(vp->overlay);
    bufferdiff = vp->overlay->pixels[1] - vp->overlay->pixels[0];
    ctx->SDL.SDL_UnlockYUVOverlay(vp->overlay);
  }
  if (vp->overlay && vp->overlay->pitches[0] >= vp->width &&
      bufferdiff >= std::ptrdiff_t(vp->height) * vp->overlay->pitches[0]) {
    TSDLLock lock(is->pictq.mutex);
    vp->allocated = 1;
    is->pictq.cond.Signal();
    return;
  }
  if (vp->overlay)
    GetLogger()->Log(Sender(ctx), llFatal,
                     "Error: the video system does not support an image size of %dx%d pixels. Try using -lowres or "
                     "-vf \"scale=w:h\" to reduce the image size.",
                     vp->width, vp->height);
  else
    GetLogger()->Log(Sender(ctx), llFatal, "SDL_CreateYUVOverlay() error: %s", ctx->SDL.SDL_GetError());
  {
    TCriticalSectionGuard guard(is->display.OverlayLock);
    free_picture_overlay(&ctx->SDL, vp);
  }
  {
    TSDLLock lock(is->pictq.mutex);
    vp->alloc_failed = 1;
    is->pictq.cond.Signal();
  }
  ctx->Host->ExitPlayback();
}

void refresh_video(TEngineContext* ctx, TVideoState* is, double* remaining_time) {
  const TEngineSettings& S = ctx->Settings;
  bool seek_seen = is->seek_done != 0;
  if (!is->paused && resolve_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->demux.realtime)
    adjust_external_clock_speed(is);
  if (!S.DisableDisplay && is->show_mode != SHOW_MODE_VIDEO && is->audio_st) {
    const double now = clock_now();
    if (is->display.force_refresh || now > is->display.last_vis_time + S.rdftspeed) {
      present_display(ctx, is);
      is->display.last_vis_time = now;
    }
    *remaining_time = std::min(*remaining_time, is->display.last_vis_time + S.rdftspeed - clock_now());
  }
  if (is->video_st) {
    int redisplay = is->display.force_refresh ? fq_unshow(&is->pictq) : 0;
    for (;;) {
      if (is->seek_done) seek_seen = true;
      if (fq_remaining(&is->pictq) == 0) {
        if (is->display.force_refresh) present_display(ctx, is);
        // The sound's position still moves on while the pictures wait (a still picture with sound).
        *remaining_time = std::min(*remaining_time, kRefreshRate);
        break;
      }
      TQueuedFrame* lastvp = fq_peek_last(&is->pictq);
      TQueuedFrame* vp = fq_peek(&is->pictq);
      if (is->seek_paused == 1) vp->serial = -1;
      if (vp->serial != is->videoq.serial) {
        fq_advance(&is->pictq);
        redisplay = 0;
        continue;
      }
      if (lastvp->serial != vp->serial && !redisplay) is->display.frame_timer = clock_now();
      if (!is->paused) {
        const double last_duration = frame_duration(is, lastvp, vp);
        const double delay = redisplay ? 0.0 : target_frame_delay(last_duration, is);
        const double time = clock_now();
        if (time < is->display.frame_timer + delay && !redisplay) {
          *remaining_time = std::min(is->display.frame_timer + delay - time, *remaining_time);
          return;
        }
        is->display.frame_timer += delay;
        if (delay > 0 && time - is->display.frame_timer > kAVSyncThresholdMax) is->display.frame_timer = time;
        {
          TSDLLock lock(is->pictq.mutex);
          if (!redisplay && !std::isnan(vp->pts)) update_video_clock(is, vp->pts, vp->pos, vp->serial);
        }
        if (fq_remaining(&is->pictq) > 1 && !is->step) {
          TQueuedFrame* nextvp = fq_peek_next(&is->pictq);
          const double duration = frame_duration(is, vp, nextvp);
          const bool may_drop = redisplay || S.framedrop > 0 ||
                                (S.framedrop && resolve_master_sync_type(is) != AV_SYNC_VIDEO_MASTER);
          if (seek_seen || (may_drop && time > is->display.frame_timer + duration && !is->demux.IsDevice)) {
            if (!redisplay) is->frame_drops_late++;
            fq_advance(&is->pictq);
            redisplay = 0;
            continue;
          }
        }
        if (is->subtitle_st) {
          while (fq_remaining(&is->subpq) > 0) {
            TQueuedFrame* sp = fq_peek(&is->subpq);
            TQueuedFrame* sp2 = fq_remaining(&is->subpq) > 1 ? fq_peek_next(&is->subpq) : nullptr;
            const double vclock = is->clocks.vidclk.pts;
            if (sp->serial != is->subtitleq.serial ||
                vclock > sp->pts + double(sp->sub.end_display_time) / 1000 ||
                (sp2 && vclock > sp2->pts + double(sp2->sub.start_display_time) / 1000)) {
              fq_advance(&is->subpq);
              continue;
            }
            break;
          }
        }
      } else {
        TSDLLock lock(is->pictq.mutex);
        update_video_clock(is, vp->pts, vp->pos, vp->serial);
      }
      // Display.
      is->seek_paused = 0;
      is->open_paused = 0;
      if (!S.DisableDisplay && is->show_mode == SHOW_MODE_VIDEO) present_display(ctx, is);
      if (!redisplay) count_picture_shown(ctx, is);
      is->aout.first_picture_shown.store(true, std::memory_order_release);
      fq_advance(&is->pictq);
      // The next picture's due time is the next pass's to find.
      if (fq_remaining(&is->pictq) > 0) *remaining_time = 0;
      if (is->step && !is->display.force_refresh) {
        TCriticalSectionGuard pause(ctx->PauseLock);
        if (is->step && !is->paused) toggle_pause_state(ctx, is);
      }
      break;
    }
  }
  ctx->Host->UpdatePosition();
  is->display.force_refresh = 0;
}

}  // namespace vantor

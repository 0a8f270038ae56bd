/*
 * Passes decoded frames from a writer to a reader through a ring of reused slots. The writer waits
 * for a slot, fills it and pushes; the reader waits or peeks, then advances. The two meet in size,
 * which changes under the mutex with a signal to the other side. Waits also end on flags of the
 * packet queue, but those are only looked at after a wake-up, so setting one has to be followed by
 * fq_signal.
 */
#include "engine/frame_queue.h"

#include <algorithm>

#include "loader/av_api.h"

namespace vantor {

int fq_init(const TPlayerSDL* sdl, TFrameQueue* f, TPacketQueue* pktq, int max_size, int keep_last) {
  f->rindex = f->windex = f->size = f->rindex_shown = f->cindex = 0;
  f->sdl = sdl;
  if (!f->mutex.Create(sdl) || !f->cond.Create(sdl)) return -12;
  f->pktq = pktq;
  f->max_size = std::min(max_size, kFrameQueueCapacity);
  f->keep_last = keep_last ? 1 : 0;
  for (int i = 0; i < f->max_size; i++)
    if (!(f->queue[i].frame = avutil::av_frame_alloc())) return -12;
  return 0;
}

void fq_release_item(TQueuedFrame* vp) {
  avutil::av_frame_unref(vp->frame);
  avcodec::avsubtitle_free(&vp->sub);
}

void free_picture_overlay(const TPlayerSDL* sdl, TQueuedFrame* vp) {
  if (vp->overlay) sdl->SDL_FreeYUVOverlay(vp->overlay);
  vp->overlay = nullptr;
}

void fq_destroy(TFrameQueue* f) {
  for (int i = 0; i < f->max_size; i++) {
    TQueuedFrame* vp = &f->queue[i];
    if (vp->frame) {
      fq_release_item(vp);
      avutil::av_frame_free(&vp->frame);
    }
    free_picture_overlay(f->sdl, vp);
  }
  f->cond.Destroy();
  f->mutex.Destroy();
}

void fq_signal(TFrameQueue* f) {
  if (!f->mutex.Valid()) return;
  TSDLLock lock(f->mutex);
  f->cond.Signal();
}

// Skips the kept element: with rindex 2, rindex_shown 1 and max_size 3 this is slot 0.
TQueuedFrame* fq_peek(TFrameQueue* f) { return &f->queue[(f->rindex + f->rindex_shown) % f->max_size]; }

TQueuedFrame* fq_peek_next(TFrameQueue* f) { return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size]; }

TQueuedFrame* fq_peek_last(TFrameQueue* f) { return &f->queue[f->rindex]; }

TQueuedFrame* fq_wait_writable(TFrameQueue* f) {
  {
    TSDLLock lock(f->mutex);
    while (f->size >= f->max_size && !f->pktq->abort_request) f->cond.Wait(f->mutex);
  }
  if (f->pktq->abort_request) return nullptr;
  return &f->queue[f->windex];
}

TQueuedFrame* fq_wait_readable(TFrameQueue* f) {
  {
    TSDLLock lock(f->mutex);
    while (f->size - f->rindex_shown <= 0 && !f->pktq->abort_request && !f->pktq->eof) f->cond.Wait(f->mutex);
  }
  if (f->pktq->abort_request) return nullptr;
  if (f->size - f->rindex_shown <= 0) return nullptr;  // end of input, nothing left
  return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

void fq_push(TFrameQueue* f) {
  // Only the writer moves windex, so no lock is needed yet; raising size afterwards is what shows
  // the filled slot to the reader.
  if (++f->windex == f->max_size) f->windex = 0;
  TSDLLock lock(f->mutex);
  f->size.fetch_add(1);
  f->cond.Signal();
}

void fq_advance(TFrameQueue* f) {
  // The first advance only marks the element as shown and frees nothing: with size 1, fq_remaining
  // drops from 1 to 0 while the slot stays taken.
  if (f->keep_last && !f->rindex_shown) {
    f->rindex_shown = 1;
    return;
  }
  fq_release_item(&f->queue[f->rindex]);
  if (++f->rindex == f->max_size) f->rindex = 0;
  TSDLLock lock(f->mutex);
  f->size.fetch_sub(1);
  f->cond.Signal();
}

int fq_unshow(TFrameQueue* f) { return f->rindex_shown.exchange(0); }

int fq_remaining(const TFrameQueue* f) { return f->size - f->rindex_shown; }

std::int64_t fq_last_position(const TFrameQueue* f) {
  const TQueuedFrame* fp = &f->queue[f->rindex];
  if (f->rindex_shown && fp->serial == f->pktq->serial) return fp->pos;
  return -1;
}

}  // namespace vantor

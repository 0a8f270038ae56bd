// The host video output: the screen the SDL path has just drawn (SDL's dummy driver keeps it as a
// 32-bit software surface at the host's size) copied once into a pool buffer in the host's layout,
// published as the newest picture, and the host told.
#include "engine/host_output.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/clocks.h"
#include "engine/engine_context.h"
#include "engine/video_state.h"

namespace vantor {

THostPicturePool::THostPicturePool() {
  TCriticalSectionGuard guard(Lock);
  for (int i = 0; i < kMinBuffers; i++) Buffers.push_back(std::make_shared<TBuffer>());
}

std::shared_ptr<THostPicturePool::TBuffer> THostPicturePool::Acquire(std::size_t bytes) {
  std::shared_ptr<TBuffer> buffer;
  {
    TCriticalSectionGuard guard(Lock);
    for (const std::shared_ptr<TBuffer>& b : Buffers)
      if (!b->Busy) {
        buffer = b;
        break;
      }
    if (!buffer && int(Buffers.size()) < kMaxBuffers) {
      buffer = std::make_shared<TBuffer>();
      Buffers.push_back(buffer);
    }
    if (!buffer) return nullptr;
    buffer->Busy = true;
  }
  // A free buffer is nobody else's: it grows outside the lock.
  if (buffer->Bits.size() < bytes) buffer->Bits.resize(bytes);
  return buffer;
}

void THostPicturePool::Publish(const std::shared_ptr<TBuffer>& buffer) {
  // Each publication has a reference of its own: when the pool and every host copy have dropped it,
  // the buffer is free again (or, the pool gone, freed with the last copy).
  THostPictureRef ref(&buffer->Picture,
                      [pool = weak_from_this(), keep = buffer](const THostPicture*) {
                        if (const std::shared_ptr<THostPicturePool> p = pool.lock()) p->Release(keep.get());
                      });
  {
    TCriticalSectionGuard guard(Lock);
    buffer->Published = true;
    NewestRef.swap(ref);
  }
  // `ref` now holds the picture replaced; dropping it takes the lock.
}

THostPictureRef THostPicturePool::Newest() const {
  TCriticalSectionGuard guard(Lock);
  return NewestRef;
}

double THostPicturePool::DueOf(std::int64_t number) const {
  TCriticalSectionGuard guard(Lock);
  for (const std::shared_ptr<TBuffer>& b : Buffers)
    if (b->Published && b->Picture.Number == number) return b->Due;
  return std::nan("");
}

int THostPicturePool::BufferCount() const {
  TCriticalSectionGuard guard(Lock);
  return int(Buffers.size());
}

void THostPicturePool::Release(TBuffer* buffer) {
  TCriticalSectionGuard guard(Lock);
  buffer->Busy = false;
  buffer->Published = false;
}

namespace {

// One row of the screen as 0xffRRGGBB words. The dummy driver's 32-bit surface is 0x00RRGGBB
// already; other layouts go through the masks.
void convert_row(const std::uint32_t* src, std::uint32_t* dst, int width, const SDL_PixelFormat* f) {
  if (f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF) {
    for (int x = 0; x < width; x++) dst[x] = src[x] | 0xFF000000u;
    return;
  }
  for (int x = 0; x < width; x++) {
    const std::uint32_t v = src[x];
    const std::uint32_t r = ((v & f->Rmask) >> f->Rshift) << f->Rloss;
    const std::uint32_t g = ((v & f->Gmask) >> f->Gshift) << f->Gloss;
    const std::uint32_t b = ((v & f->Bmask) >> f->Bshift) << f->Bloss;
    dst[x] = 0xFF000000u | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
  }
}

}  // namespace

void host_output_open(TEngineContext* ctx, TVideoState* is) {
  if (ctx->HostOutput) is->host_out.pool = std::make_shared<THostPicturePool>();
}

void host_output_present(TEngineContext* ctx, TVideoState* is, double time, double due) {
  THostPicturePool* pool = is->host_out.pool.get();
  SDL_Surface* screen = ctx->screen;
  if (!pool || !screen || screen->w <= 0 || screen->h <= 0) return;
  const SDL_PixelFormat* f = screen->format;
  // The host mode asks SDL for 32 bits; anything else is no picture of ours.
  if (f->BytesPerPixel != 4) return;
  const int width = screen->w, height = screen->h;
  const int stride = width * 4;
  const bool must_lock = SDL_MUSTLOCK(screen);
  if (must_lock && ctx->SDL.SDL_LockSurface(screen) < 0) return;
  const auto* pixels = static_cast<const std::uint8_t*>(screen->pixels);
  // Every buffer held: the host has not let go of the older ones; this picture is skipped, never
  // waited for.
  const std::shared_ptr<THostPicturePool::TBuffer> buffer =
      pixels ? pool->Acquire(std::size_t(stride) * std::size_t(height)) : nullptr;
  if (buffer)
    for (int y = 0; y < height; y++)
      convert_row(reinterpret_cast<const std::uint32_t*>(pixels + std::ptrdiff_t(y) * screen->pitch),
                  reinterpret_cast<std::uint32_t*>(buffer->Bits.data() + std::ptrdiff_t(y) * stride), width, f);
  if (must_lock) ctx->SDL.SDL_UnlockSurface(screen);
  if (!buffer) return;
  buffer->Picture = THostPicture{width, height, stride, buffer->Bits.data(), ++is->host_out.delivered, time};
  buffer->Due = due;
  pool->Publish(buffer);
  ctx->Host->HostPictureReady();
}

double visual_time(TVideoState* is) {
  const double t = clock_time(&is->clocks.audclk);
  return std::isnan(t) ? 0.0 : std::max(t, 0.0);
}

THostPictureRef host_output_newest(const TVideoState* is) {
  return is->host_out.pool ? is->host_out.pool->Newest() : nullptr;
}

}  // namespace vantor

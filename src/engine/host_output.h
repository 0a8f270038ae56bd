#pragma once
// The host video output (video driver vdHost): where the SDL window path presents the screen, the
// picture as drawn (letter-boxed, with its subtitles, or the waves and spectrum views) is copied once
// into a pool of reused buffers and published as the newest for the host, which is then told.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "support/host_picture.h"

namespace vantor {

struct TEngineContext;
struct TVideoState;

// The buffers pictures are written into and handed to the host. A buffer is free, being written (by
// the play thread, outside the lock), or published: held through the references to its picture
// (the pool's "newest" and the host's copies); when the last goes, the buffer is free again. So the
// play thread never writes a buffer the host holds and never waits for the host: with every buffer
// held it makes another, up to kMaxBuffers, and past that skips the picture.
//
// Threads: the play thread acquires and publishes; any thread reads the newest; the thread that
// drops a picture's last reference (the host's, usually) frees its buffer. Lock guards the buffers'
// states and the newest; nothing else is taken under it, and no reference is dropped under it (the
// drop takes it).
class THostPicturePool : public std::enable_shared_from_this<THostPicturePool> {
public:
  static constexpr int kMinBuffers = 3;  // one the host holds, the newest, one being written
  static constexpr int kMaxBuffers = 8;
  struct TBuffer {
    std::vector<std::uint8_t> Bits;  // the play thread's while it writes; read-only once published
    THostPicture Picture;
    double Due = 0;     // when the picture was due, in clock_now()'s seconds (for the figures)
    bool Busy = false;       // being written or published (guarded by the pool's Lock)
    bool Published = false;  // published and not yet released: Picture and Due are final (the Lock)
  };

  THostPicturePool();
  // A buffer to write a picture of `bytes` into; null when every buffer is held (play thread).
  std::shared_ptr<TBuffer> Acquire(std::size_t bytes) EXCLUDES(Lock);
  // Publishes the written buffer as the newest (play thread).
  void Publish(const std::shared_ptr<TBuffer>& buffer) EXCLUDES(Lock);
  THostPictureRef Newest() const EXCLUDES(Lock);
  // When the picture numbered `number` was due (clock_now()'s seconds), while its buffer still holds
  // it; NaN otherwise. For the figures of the benchmark.
  double DueOf(std::int64_t number) const EXCLUDES(Lock);
  // Buffers made so far (for tests).
  int BufferCount() const EXCLUDES(Lock);

private:
  void Release(TBuffer* buffer) EXCLUDES(Lock);

  mutable TCriticalSection Lock;
  std::vector<std::shared_ptr<TBuffer>> Buffers GUARDED_BY(Lock);
  THostPictureRef NewestRef GUARDED_BY(Lock);
};

// The host output's part of the state (TVideoState::host_out).
//
// Threads: the opener creates the pool (before the play thread starts) when the host paints; the
// play thread numbers and publishes pictures (delivered); any thread reads the newest through the
// pool's lock.
struct THostOutput {
  std::shared_ptr<THostPicturePool> pool;  // null unless the host paints
  std::int64_t delivered = 0;              // play thread: pictures published since the open
};

// Creates the pool when the context says the host paints (opener).
void host_output_open(TEngineContext* ctx, TVideoState* is);
// The screen as just drawn into the pool, published, the host told (play thread, under DataLock, where
// the SDL path presents the screen). `time`: the picture's media time in seconds; `due`: when it was
// due to be shown (clock_now()'s seconds).
void host_output_present(TEngineContext* ctx, TVideoState* is, double time, double due);
// The media time of a waves or spectrum picture: the sound being heard, 0 before the audio clock
// runs (it reads a little below 0 at the start, NaN before it is set).
double visual_time(TVideoState* is);
// The newest picture published; null without one (any thread).
THostPictureRef host_output_newest(const TVideoState* is);

}  // namespace vantor

// The pool of the pictures handed to a host that paints them: a buffer the host holds is never
// written again, the newest replaces the one before, the pool grows to a bound when the host holds on
// and then skips pictures instead of waiting, and a picture outlives the pool (the playback's end).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/host_output.h"

namespace vantor {
namespace {

using TBufferPtr = std::shared_ptr<THostPicturePool::TBuffer>;

// Writes a picture of one byte value, as the play thread does, and publishes it.
TBufferPtr Deliver(THostPicturePool& pool, std::uint8_t value, std::int64_t number, std::size_t bytes = 64) {
  TBufferPtr buffer = pool.Acquire(bytes);
  if (!buffer) return nullptr;
  std::memset(buffer->Bits.data(), value, bytes);
  buffer->Picture = THostPicture{4, 4, 16, buffer->Bits.data(), number, double(number)};
  pool.Publish(buffer);
  return buffer;
}

TEST(HostPicturePool, TheNewestReplacesTheOneBeforeAndFreesItsBufferForReuse) {
  auto pool = std::make_shared<THostPicturePool>();
  EXPECT_EQ(pool->Newest(), nullptr);
  std::set<const std::uint8_t*> used;
  for (int n = 1; n <= 20; ++n) {
    ASSERT_TRUE(Deliver(*pool, std::uint8_t(n), n)) << "picture " << n;
    const THostPictureRef newest = pool->Newest();
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->Number, n);
    EXPECT_EQ(newest->Bits[0], std::uint8_t(n));
    used.insert(newest->Bits);
  }
  // Nobody held a picture: the buffers went round without the pool growing.
  EXPECT_EQ(pool->BufferCount(), THostPicturePool::kMinBuffers);
  EXPECT_LE(used.size(), std::size_t(THostPicturePool::kMinBuffers));
}

TEST(HostPicturePool, AHeldPictureIsNeverWrittenAndTheFullPoolSkipsInsteadOfWaiting) {
  auto pool = std::make_shared<THostPicturePool>();
  ASSERT_TRUE(Deliver(*pool, 0xA1, 1));
  const THostPictureRef held = pool->Newest();
  const std::vector<std::uint8_t> before(held->Bits, held->Bits + 64);
  for (int n = 2; n <= 50; ++n) ASSERT_TRUE(Deliver(*pool, std::uint8_t(n), n));
  EXPECT_EQ(held->Number, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(held->Bits, held->Bits + 64), before);
  EXPECT_EQ(pool->BufferCount(), THostPicturePool::kMinBuffers) << "one held, the newest, one written";

  // A host that keeps every picture: the pool grows to its bound, then has no buffer to give.
  std::vector<THostPictureRef> kept{held};
  int skipped = 0;
  for (int n = 51; n <= 51 + THostPicturePool::kMaxBuffers; ++n) {
    if (Deliver(*pool, std::uint8_t(n), n))
      kept.push_back(pool->Newest());
    else
      ++skipped;
  }
  EXPECT_EQ(pool->BufferCount(), THostPicturePool::kMaxBuffers);
  EXPECT_GT(skipped, 0);
  std::set<const std::uint8_t*> distinct;
  for (const THostPictureRef& p : kept) distinct.insert(p->Bits);
  EXPECT_EQ(distinct.size(), kept.size()) << "two pictures held share a buffer";
  // Let go, the buffers serve again.
  kept.clear();
  EXPECT_TRUE(Deliver(*pool, 0xEE, 100));
}

TEST(HostPicturePool, APictureOutlivesThePoolAndABiggerPictureGrowsItsBuffer) {
  auto pool = std::make_shared<THostPicturePool>();
  ASSERT_TRUE(Deliver(*pool, 0x11, 1, 64));
  ASSERT_TRUE(Deliver(*pool, 0x22, 2, 1 << 20));
  const THostPictureRef held = pool->Newest();
  EXPECT_EQ(held->Bits[(1 << 20) - 1], 0x22);
  pool.reset();  // the playback closed while the host still paints its last picture
  EXPECT_EQ(held->Number, 2);
  EXPECT_EQ(held->Bits[(1 << 20) - 1], 0x22);  // the sanitizers check the buffer is still there
}

}  // namespace
}  // namespace vantor

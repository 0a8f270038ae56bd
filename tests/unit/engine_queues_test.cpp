// The engine's packet and frame queues: serials and the flush packet, end of stream, aborts that wake
// waiting threads, and the keep-last ring, with SDL's real locks and the media libraries' packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/frame_queue.h"
#include "engine/packet_queue.h"
#include "loader/av_api.h"
#include "player/viz_player.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

class EngineQueues : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    player_ = new TVIZezize;
    ASSERT_TRUE(player_->LoadAVLib("")) << player_->LastErrMsg();
  }
  static void TearDownTestSuite() {
    delete player_;
    player_ = nullptr;
  }
  void SetUp() override {
    flush_ = AVPacket{};
    flush_.data = reinterpret_cast<std::uint8_t*>(&flush_);
    ASSERT_EQ(pq_init(&sdl(), &q_, &flush_), 0);
  }
  void TearDown() override { pq_destroy(&q_); }

  static const TPlayerSDL& sdl() { return player_->SDL(); }

  // A packet that owns `size` payload bytes, marked with `tag` in its pts.
  static AVPacket* NewPacket(int size, std::int64_t tag) {
    AVPacket* pkt = avcodec::av_packet_alloc();
    EXPECT_EQ(avcodec::av_new_packet(pkt, size), 0);
    pkt->pts = tag;
    return pkt;
  }
  int Put(int size, std::int64_t tag) {
    AVPacket* pkt = NewPacket(size, tag);
    const int ret = pq_put(&q_, pkt);
    avcodec::av_packet_free(&pkt);
    return ret;
  }

  static inline TVIZezize* player_ = nullptr;
  AVPacket flush_{};
  TPacketQueue q_;
};

constexpr int kNode = int(sizeof(TMyAVPacketList));

TEST_F(EngineQueues, AQueueRefusesPacketsUntilStartedAndThenBeginsWithTheFlushPacket) {
  EXPECT_EQ(Put(100, 1), -1);
  EXPECT_EQ(q_.nb_packets, 0);
  pq_start(&q_);
  EXPECT_EQ(q_.serial, 1);
  EXPECT_EQ(q_.nb_packets, 1);
  EXPECT_EQ(q_.size, kNode);
  AVPacket got{};
  int serial = -1;
  ASSERT_EQ(pq_get(&q_, &got, 0, &serial), 1);
  EXPECT_TRUE(is_flush_packet(&got, &flush_));
  EXPECT_EQ(serial, 1);
  EXPECT_EQ(q_.size, 0);
}

TEST_F(EngineQueues, EachFlushAndRestartRaisesTheSerialAndPacketsCarryTheirGeneration) {
  pq_start(&q_);
  ASSERT_EQ(Put(10, 100), 0);
  pq_flush(&q_);
  pq_start(&q_);
  ASSERT_EQ(Put(20, 200), 0);
  pq_flush(&q_);
  pq_start(&q_);
  ASSERT_EQ(Put(30, 300), 0);
  EXPECT_EQ(q_.serial, 3);
  // Only the last generation is left: its flush packet and packet 300.
  EXPECT_EQ(q_.nb_packets, 2);
  EXPECT_EQ(q_.size, 2 * kNode + 30);
  AVPacket got{};
  int serial = 0;
  ASSERT_EQ(pq_get(&q_, &got, 0, &serial), 1);
  EXPECT_TRUE(is_flush_packet(&got, &flush_));
  ASSERT_EQ(pq_get(&q_, &got, 0, &serial), 1);
  EXPECT_EQ(got.pts, 300);
  EXPECT_EQ(serial, 3);
  avcodec::av_packet_unref(&got);
  // A flush of an empty queue changes nothing.
  pq_flush(&q_);
  EXPECT_EQ(q_.serial, 3);
  EXPECT_EQ(pq_get(&q_, &got, 0, &serial), 0);
}

TEST_F(EngineQueues, EndOfStreamMarkerIsEmptyAndAnyAppendClearsTheEofFlag) {
  pq_start(&q_);
  q_.eof = 1;
  ASSERT_EQ(pq_put_empty(&q_, 4), 0);
  EXPECT_EQ(q_.eof, 0);
  AVPacket got{};
  pq_get(&q_, &got, 0, nullptr);  // the flush packet
  ASSERT_EQ(pq_get(&q_, &got, 0, nullptr), 1);
  EXPECT_EQ(got.data, nullptr);
  EXPECT_EQ(got.size, 0);
  EXPECT_EQ(got.stream_index, 4);
  q_.eof = 1;
  Put(5, 1);
  EXPECT_EQ(q_.eof, 0);
}

TEST_F(EngineQueues, ABlockingReaderWakesForAPacketAndForAnAbortWhichWinsOverQueuedPackets) {
  pq_start(&q_);
  AVPacket got{};
  pq_get(&q_, &got, 0, nullptr);  // the flush packet
  std::atomic<int> result{99};
  std::thread reader([&] {
    AVPacket pkt{};
    result = pq_get(&q_, &pkt, 1, nullptr);
    if (result == 1) avcodec::av_packet_unref(&pkt);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result, 99);  // still waiting on an empty queue
  Put(8, 7);
  reader.join();
  EXPECT_EQ(result, 1);

  std::thread waiter([&] {
    AVPacket pkt{};
    result = pq_get(&q_, &pkt, 1, nullptr);
  });
  std::this_thread::sleep_for(50ms);
  pq_abort(&q_);
  waiter.join();
  EXPECT_EQ(result, -1);
  // Aborted: queued packets are not handed out and appends are refused (the packet is freed).
  q_.abort_request = 0;
  Put(8, 8);
  pq_abort(&q_);
  EXPECT_EQ(pq_get(&q_, &got, 0, nullptr), -1);
  EXPECT_EQ(Put(8, 9), -1);
}

class EngineFrameQueue : public EngineQueues {
protected:
  void SetUp() override {
    EngineQueues::SetUp();
    pq_start(&q_);
  }
  void TearDown() override {
    fq_destroy(&f_);
    EngineQueues::TearDown();
  }
  // Writes one element as a decoding thread would.
  void Write(int serial, std::int64_t pos) {
    TQueuedFrame* vp = fq_wait_writable(&f_);
    ASSERT_NE(vp, nullptr);
    vp->serial = serial;
    vp->pos = pos;
    fq_push(&f_);
  }
  TFrameQueue f_;
};

TEST_F(EngineFrameQueue, CapacityIsAtMostSixteen) {
  ASSERT_EQ(fq_init(&sdl(), &f_, &q_, 40, 0), 0);
  EXPECT_EQ(f_.max_size, kFrameQueueCapacity);
}

TEST_F(EngineFrameQueue, KeepLastHoldsTheShownElementUntilTheNextAdvance) {
  ASSERT_EQ(fq_init(&sdl(), &f_, &q_, 3, 1), 0);
  EXPECT_EQ(fq_last_position(&f_), -1);  // nothing shown yet
  Write(q_.serial, 1234);
  EXPECT_EQ(fq_remaining(&f_), 1);
  fq_advance(&f_);
  EXPECT_EQ(fq_remaining(&f_), 0);
  EXPECT_EQ(f_.size, 1);
  EXPECT_EQ(fq_peek_last(&f_)->pos, 1234);
  EXPECT_EQ(fq_last_position(&f_), 1234);
  // After a seek the kept element belongs to an old serial.
  pq_flush(&q_);
  pq_start(&q_);
  EXPECT_EQ(fq_last_position(&f_), -1);
  // unshow makes it current again, once.
  EXPECT_EQ(fq_unshow(&f_), 1);
  EXPECT_EQ(fq_unshow(&f_), 0);
  EXPECT_EQ(fq_remaining(&f_), 1);
  fq_advance(&f_);
  fq_advance(&f_);
  EXPECT_EQ(f_.size, 0);
}

TEST_F(EngineFrameQueue, WithoutKeepLastOneAdvanceReleases) {
  ASSERT_EQ(fq_init(&sdl(), &f_, &q_, 16, 0), 0);
  Write(1, 1);
  fq_advance(&f_);
  EXPECT_EQ(f_.size, 0);
}

TEST_F(EngineFrameQueue, AFullQueueBlocksItsWriterUntilTheReaderAdvancesOrTheStreamIsAborted) {
  ASSERT_EQ(fq_init(&sdl(), &f_, &q_, 3, 1), 0);
  Write(1, 1);
  fq_advance(&f_);  // shown and kept
  Write(1, 2);
  Write(1, 3);  // two unshown pictures plus the kept one: full
  std::atomic<int> state{0};
  std::thread writer([&] {
    state = fq_wait_writable(&f_) ? 1 : 2;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(state, 0);
  fq_advance(&f_);  // releases the kept element
  writer.join();
  EXPECT_EQ(state, 1);
  fq_push(&f_);
  std::thread blocked([&] { state = fq_wait_writable(&f_) ? 1 : 2; });
  std::this_thread::sleep_for(50ms);
  pq_abort(&q_);
  fq_signal(&f_);
  blocked.join();
  EXPECT_EQ(state, 2);
}

TEST_F(EngineFrameQueue, AReaderAtTheEndOfInputDoesNotWait) {
  ASSERT_EQ(fq_init(&sdl(), &f_, &q_, 9, 1), 0);
  q_.eof = 1;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fq_wait_readable(&f_), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  Write(1, 1);
  q_.eof = 1;  // the append cleared it; the element is still readable
  EXPECT_NE(fq_wait_readable(&f_), nullptr);
}

}  // namespace
}  // namespace vantor

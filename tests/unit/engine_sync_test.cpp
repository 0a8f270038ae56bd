// Clocks and the decisions taken on them: staleness by serial, pausing, following another clock,
// the master choice, how long a picture stays, and the letter-box geometry of the display.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/sync_control.h"
#include "engine/video_display.h"
#include "engine/video_state.h"
#include "loader/ff_loader.h"

namespace vantor {
namespace {

class EngineSync : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader->Load(PlayerLibraries)) << FFLoader->LastErrMsg(); }
};

TEST_F(EngineSync, AClockOfAnOldSerialReadsUnknownUnlessTheCheckIsOff) {
  std::atomic<int> queue_serial{1};
  TClock c;
  clock_init(&c, &queue_serial);
  EXPECT_TRUE(std::isnan(clock_time(&c)));
  clock_set_at(&c, 5.0, 1, 100.0);
  EXPECT_DOUBLE_EQ(clock_time_at(&c, 101.5), 6.5);
  queue_serial = 2;  // a seek flushed the queue
  EXPECT_TRUE(std::isnan(clock_time_at(&c, 101.5)));
  c.check_serial = false;
  EXPECT_DOUBLE_EQ(clock_time_at(&c, 101.5), 6.5);
}

TEST_F(EngineSync, APausedClockStandsAndSpeedScalesTheRunningValue) {
  std::atomic<int> serial{0};
  TClock c;
  clock_init(&c, &serial);
  clock_set_at(&c, 3.0, 0, 10.0);
  c.paused = 1;
  EXPECT_DOUBLE_EQ(clock_time_at(&c, 500.0), 3.0);
  c.paused = 0;
  c.speed = 2.0;
  EXPECT_DOUBLE_EQ(clock_time_at(&c, 11.0), 5.0);
}

TEST_F(EngineSync, FollowingAnotherClockOnlyBeyondTheNoSyncThreshold) {
  std::atomic<int> serial{0};
  struct Case {
    double other;
    bool follows;
  } cases[] = {{10.0 + 10.001, true}, {10.0 + 9.999, false}, {NAN, false}};
  for (const Case& k : cases) {
    TClock c, other;
    clock_init(&c, &serial);
    clock_init(&other, &serial);
    clock_set(&c, 10.0, 0);
    clock_set(&other, k.other, 0);
    clock_sync_to(&c, &other);
    const double diff = std::fabs(clock_time(&c) - 10.0);
    if (k.follows)
      EXPECT_GT(diff, 10.0) << k.other;
    else
      EXPECT_LT(diff, 1.0) << k.other;
  }
}

// A state with clocks and streams set up as a test needs them, without an input.
struct FakeState {
  FakeState(int requested, bool video, bool audio) {
    clock_init(&is.clocks.vidclk, &is.videoq.serial);
    clock_init(&is.clocks.audclk, &is.audioq.serial);
    clock_init(&is.clocks.extclk, &is.clocks.extclk.serial);
    is.av_sync_type = requested;
    is.video_st = video ? &stream : nullptr;
    is.audio_st = audio ? &stream : nullptr;
    is.video_stream = video ? 0 : -1;
    is.audio_stream = audio ? 1 : -1;
  }
  // Sets the video clock `diff` seconds ahead of the audio and external clocks.
  void Ahead(double diff) {
    const double now = clock_now();
    clock_set_at(&is.clocks.audclk, 50.0, is.audioq.serial, now);
    clock_set_at(&is.clocks.extclk, 50.0, 0, now);
    clock_set_at(&is.clocks.vidclk, 50.0 + diff, is.videoq.serial, now);
  }
  AVStream stream{};
  TVideoState is;
};

TEST_F(EngineSync, TheMasterIsTheRequestedClockWhenItsStreamExists) {
  struct Case {
    int requested;
    bool video, audio;
    int master;
  } cases[] = {
      {AV_SYNC_AUDIO_MASTER, true, true, AV_SYNC_AUDIO_MASTER},
      {AV_SYNC_AUDIO_MASTER, true, false, AV_SYNC_VIDEO_MASTER},
      {AV_SYNC_AUDIO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
      {AV_SYNC_VIDEO_MASTER, false, true, AV_SYNC_AUDIO_MASTER},
      {AV_SYNC_VIDEO_MASTER, true, true, AV_SYNC_VIDEO_MASTER},
      {AV_SYNC_EXTERNAL_CLOCK, true, true, AV_SYNC_EXTERNAL_CLOCK},
  };
  for (const Case& k : cases) {
    FakeState s(k.requested, k.video, k.audio);
    EXPECT_EQ(resolve_master_sync_type(&s.is), k.master) << k.requested << k.video << k.audio;
    // Cached until the sync type is set again.
    s.is.audio_st = s.is.video_st = nullptr;
    EXPECT_EQ(resolve_master_sync_type(&s.is), k.master);
  }
}

TEST_F(EngineSync, FrameDelayFollowsTheMaster) {
  struct Case {
    int master;
    double delay, ahead, speed, expected;
  } cases[] = {
      {AV_SYNC_AUDIO_MASTER, 0.04, 0.2, 1.0, 0.08},    // ahead, short frame: shown twice as long
      {AV_SYNC_AUDIO_MASTER, 0.04, -0.2, 1.0, 0.0},    // behind: no wait
      {AV_SYNC_AUDIO_MASTER, 0.04, 0.02, 1.0, 0.04},   // inside the threshold
      {AV_SYNC_AUDIO_MASTER, 0.15, 0.2, 1.0, 0.35},    // ahead, long frame
      {AV_SYNC_EXTERNAL_CLOCK, 0.04, 0.2, 2.0, 0.02},  // external clock at double speed
      {AV_SYNC_VIDEO_MASTER, 0.04, 5.0, 1.0, 0.04},    // the video itself leads
      {AV_SYNC_VIDEO_MASTER, 0.04, 5.0, 2.0, 0.02},    // ... at the playback speed
  };
  for (const Case& k : cases) {
    FakeState s(k.master, true, true);
    s.Ahead(k.ahead);
    s.is.clocks.extclk.speed = k.speed;
    EXPECT_NEAR(target_frame_delay(k.delay, &s.is), k.expected, 1e-3) << k.master << " " << k.ahead;
  }
}

TEST_F(EngineSync, FrameDurationUsesTimestampsOnlyWithinOneSerialAndAPlausibleRange) {
  FakeState s(AV_SYNC_AUDIO_MASTER, true, true);
  s.is.max_frame_duration = 10.0;
  TQueuedFrame a, b;
  a.serial = 1;
  b.serial = 1;
  a.pts = 1.0;
  a.duration = 0.04;
  b.pts = 1.1;
  EXPECT_NEAR(frame_duration(&s.is, &a, &b), 0.1, 1e-9);
  b.pts = 20.0;  // a jump: the nominal duration
  EXPECT_DOUBLE_EQ(frame_duration(&s.is, &a, &b), 0.04);
  b.pts = NAN;
  EXPECT_DOUBLE_EQ(frame_duration(&s.is, &a, &b), 0.04);
  b.serial = 2;
  EXPECT_DOUBLE_EQ(frame_duration(&s.is, &a, &b), 0.0);
}

TEST_F(EngineSync, ALiveSourceMovesTheExternalClockSlowlyWithinItsBounds) {
  FakeState s(AV_SYNC_EXTERNAL_CLOCK, true, true);
  clock_set(&s.is.clocks.extclk, 1.0, 0);
  // Queues nearly empty: slow down, never below 0.9.
  for (int i = 0; i < 200; ++i) {
    const double before = s.is.clocks.extclk.speed;
    adjust_external_clock_speed(&s.is);
    EXPECT_LE(std::fabs(s.is.clocks.extclk.speed - before), 0.0010001);
  }
  EXPECT_NEAR(s.is.clocks.extclk.speed, kExternalClockSpeedMin, 1e-9);
  // Queues well filled: speed up, never above 1.01.
  s.is.videoq.nb_packets = 20;
  s.is.audioq.nb_packets = 20;
  for (int i = 0; i < 300; ++i) adjust_external_clock_speed(&s.is);
  EXPECT_NEAR(s.is.clocks.extclk.speed, kExternalClockSpeedMax, 1e-9);
  // In between: back toward 1.0 in steps.
  s.is.videoq.nb_packets = 5;
  s.is.audioq.nb_packets = 5;
  for (int i = 0; i < 30; ++i) adjust_external_clock_speed(&s.is);
  EXPECT_NEAR(s.is.clocks.extclk.speed, 1.0, 1e-6);
}

TEST_F(EngineSync, PictureRectangleIsLetterBoxedWithEvenFlooredSizes) {
  struct Case {
    int sw, sh, pw, ph;
    AVRational sar;
    float aspect;
    int x, y, w, h;
  } cases[] = {
      {800, 600, 1920, 1080, {1, 1}, 0, 0, 76, 800, 448},
      {600, 800, 1920, 1080, {1, 1}, 0, 0, 232, 600, 336},
      {640, 480, 1280, 720, {0, 1}, 1.0f, 80, 0, 480, 480},   // a square override
      {640, 1, 320, 240, {1, 1}, 0, 320, 0, 1, 1},            // too small: at least one pixel
      {720, 576, 720, 576, {16, 15}, 0, 0, 19, 720, 538},     // non-square pixels; 4:3 in single precision
  };
  for (const Case& k : cases) {
    const SDL_Rect r = fit_display_rect(0, 0, k.sw, k.sh, k.pw, k.ph, k.sar, k.aspect);
    EXPECT_EQ(r.x, k.x) << k.sw << "x" << k.sh;
    EXPECT_EQ(r.y, k.y) << k.sw << "x" << k.sh;
    EXPECT_EQ(r.w, k.w) << k.sw << "x" << k.sh;
    EXPECT_EQ(r.h, k.h) << k.sw << "x" << k.sh;
  }
}

// The host's seek request is one record: a request while one is pending is dropped whole, and of
// requests from several threads at once the one that is pending is entirely one of them (never the
// target of one with the step or flags of another).
TEST_F(EngineSync, ASeekRequestIsTakenWholeAndOnlyWhenNoneIsPending) {
  TEngineContext ctx;
  FakeState s(AV_SYNC_AUDIO_MASTER, true, true);
  s.is.paused = 1;
  s.is.step = 1;
  ctx.SeekEvent.SetEvent();
  request_seek(&ctx, &s.is, 5000000, -1000000, AVSEEK_FLAG_BACKWARD | 0x30, false);
  TSeekRequest req = s.is.demux.SeekRequest();
  EXPECT_TRUE(req.pending);
  EXPECT_EQ(req.pos, 5000000);
  EXPECT_EQ(req.rel, -1000000);
  EXPECT_EQ(req.flags, AVSEEK_FLAG_BACKWARD);  // only the library's seek flags are passed on
  EXPECT_TRUE(ctx.Seeking);
  EXPECT_EQ(s.is.seek_paused, 1);  // the pause a seek started in
  EXPECT_EQ(s.is.step, 0);
  EXPECT_NE(ctx.SeekEvent.WaitFor(0), wrSignaled);  // a waiting host waits for this seek

  request_seek(&ctx, &s.is, 9000000, 2000000, AVSEEK_FLAG_BYTE, false);
  req = s.is.demux.SeekRequest();
  EXPECT_EQ(req.pos, 5000000);
  EXPECT_EQ(req.rel, -1000000);
  EXPECT_EQ(req.flags, AVSEEK_FLAG_BACKWARD);

  constexpr int kThreads = 8;
  for (int round = 0; round < 300; ++round) {
    {
      // What the demultiplexing thread does once a seek is carried out.
      TCriticalSectionGuard guard(s.is.demux.SeekLock);
      s.is.demux.seek.pending = false;
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 1; i <= kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        request_seek(&ctx, &s.is, std::int64_t(i) * 1000, i, i & 0x0F, false);
      });
    }
    for (std::thread& t : threads) t.join();
    req = s.is.demux.SeekRequest();
    ASSERT_TRUE(req.pending);
    ASSERT_GE(req.rel, 1);
    ASSERT_LE(req.rel, kThreads);
    ASSERT_EQ(req.pos, req.rel * 1000) << "round " << round;
    ASSERT_EQ(req.flags, int(req.rel & 0x0F)) << "round " << round;
  }
}

}  // namespace
}  // namespace vantor

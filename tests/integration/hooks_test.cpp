// The application's view of a playback, headless: the sound hook edits what the device gets, the
// picture hook edits what is shown, the frame hook sees every picture and survives a throwing
// handler, frame capture returns the picture on screen, and filter commands steer running filters.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "platform/main_thread.h"
#include "support/av_picture.h"
#include "support/logger.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/playback_fixture.h"
#include "support/sound_measure.h"
#include "support/stress.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::MediaPath;
using test::WaitUntil;

bool Near(TPixelRGB a, test::Rgb b, int tolerance = 40) {
  return std::abs(a.R - b.r) <= tolerance && std::abs(a.G - b.g) <= tolerance && std::abs(a.B - b.b) <= tolerance;
}
std::string Show(TPixelRGB p) {
  return std::to_string(p.R) + "," + std::to_string(p.G) + "," + std::to_string(p.B);
}
bool Grey(TPixelRGB p) { return std::abs(p.R - p.G) <= 20 && std::abs(p.G - p.B) <= 20; }

// Error lines of the logger, collected on whichever thread logs them.
class ErrorLines {
public:
  ErrorLines() {
    auto* logger = GetLogger();
    saved_level_ = logger->LogLevel();
    saved_main_ = logger->TriggerEventInMainThread();
    logger->SetTriggerEventInMainThread(false);
    logger->SetLogLevel(llInfo);
    logger->SetOnLog([this](void*, std::uint32_t, TLogLevel level, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back({level, text});
    });
  }
  ~ErrorLines() {
    auto* logger = GetLogger();
    logger->SetOnLog(nullptr);
    logger->SetLogLevel(saved_level_);
    logger->SetTriggerEventInMainThread(saved_main_);
  }
  int count(TLogLevel level, const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const auto& l : lines_) n += l.first == level && l.second == text;
    return n;
  }
  int count_prefix(TLogLevel level, const std::string& prefix) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const auto& l : lines_) n += l.first == level && l.second.rfind(prefix, 0) == 0;
    return n;
  }

private:
  mutable std::mutex lock_;
  std::vector<std::pair<TLogLevel, std::string>> lines_;
  TLogLevel saved_level_;
  bool saved_main_;
};

class Hooks : public test::HeadlessPlayback {
protected:
  bool WaitForState(TPlayState s, std::chrono::milliseconds timeout = 30s) {
    return HeadlessPlayback::WaitForState(s, timeout);
  }
  // Sound goes to a raw file of interleaved 16-bit samples.
  void UseDiskAudio(const std::string& path) { HeadlessPlayback::UseDiskAudio(path, 20); }
  static std::vector<std::int16_t> ReadSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  static std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& s, int channels, int rate, double from,
                                         double to) {
    const size_t a = std::min(s.size(), size_t(from * rate) * channels);
    const size_t b = std::min(s.size(), size_t(to * rate) * channels);
    return std::vector<std::int16_t>(s.begin() + a, s.begin() + b);
  }
  // Captures until the picture on screen is at least `after` microseconds into the media.
  TBitmap* CaptureAfter(std::int64_t after, std::int64_t& pts) {
    TBitmap* bmp = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
      bmp = player.CurrentFrame(pts);
      return pts >= after && bmp->Width() > 0;
    }, 20s)) << "no picture after " << after;
    return bmp;
  }

  test::TempDir dir;
};

TEST_F(Hooks, AnAudioHookSeesTheDeviceFormatAndWhatItWritesIsHeard) {
  int ends = 0;
  for (const bool zero : {false, true}) {
    SCOPED_TRACE(zero ? "hook zeroes" : "hook only looks");
    const std::string out = dir.file(zero ? "zero.raw" : "look.raw");
    UseDiskAudio(out);
    std::atomic<int> calls{0}, rate{0}, channels{0};
    std::atomic<std::int64_t> last_pts{-1};
    player.SetAudioHook(true);
    player.SetOnAudioHook([&](TComponent*, std::int64_t pts, std::uint8_t* samples, int size, int r, int c) {
      calls++;
      rate = r;
      channels = c;
      last_pts = pts;
      if (zero) std::memset(samples, 0, size_t(size));
    });
    ASSERT_TRUE(player.TryOpen(MediaPath(test::kStereo44kWav.name), 0, false)) << player.LastErrMsg();
    ++ends;
    ASSERT_TRUE(WaitUntil([&] {
      const auto s = events.states();
      return std::count(s.begin(), s.end(), psEnd) == ends;
    }, 30s));
    player.Stop(true);
    EXPECT_GT(calls.load(), 10);
    EXPECT_EQ(rate.load(), 44100);
    EXPECT_EQ(channels.load(), 2);
    EXPECT_GT(last_pts.load(), 1500000);  // times run in microseconds of media time
    const auto samples = ReadSamples(out);
    ASSERT_GT(samples.size(), 44100u * 2);
    if (zero) {
      EXPECT_EQ(test::PeakLevel(samples, 2, 0), 0);
      EXPECT_EQ(test::PeakLevel(samples, 2, 1), 0);
    } else {
      EXPECT_GT(test::PeakLevel(samples, 2, 0), 10000);
      EXPECT_NEAR(test::ZeroCrossingFrequency(Slice(samples, 2, 44100, 0.2, 1.8), 2, 1, 44100), 880, 20);
    }
  }
}

// A video slow to give its first picture (here its hook holds the video thread) holds the sound
// back: sound heard before that picture would run the audio clock ahead of it, and the pictures after
// it would come late and be dropped. The sound then starts from the media's start.
TEST_F(Hooks, TheSoundWaitsForTheFirstPicture) {
  std::atomic<int> pictures{0};
  std::atomic<bool> picture_hooked{false}, sound_before_picture{false};
  std::atomic<std::int64_t> first_sound_pts{-1};
  player.SetFrameHook(true);
  player.SetOnFrameHook([&](TComponent*, TAVPicture*, int, int, int, std::int64_t) {
    if (pictures++ == 0) std::this_thread::sleep_for(600ms);
    picture_hooked = true;  // the picture is queued, and shown, only after its hook returns
  });
  player.SetAudioHook(true);
  player.SetOnAudioHook([&](TComponent*, std::int64_t pts, std::uint8_t*, int, int, int) {
    std::int64_t unset = -1;
    if (first_sound_pts.compare_exchange_strong(unset, pts)) sound_before_picture = !picture_hooked;
  });
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return first_sound_pts >= 0; }, 20s)) << "no sound";
  player.Stop(true);
  EXPECT_FALSE(sound_before_picture);
  EXPECT_LT(first_sound_pts.load(), 100000);  // media time of the end of the first chunk heard
}

TEST_F(Hooks, AVideoHookDrawingShowsWhereItKeepsTheUpdateAndNowhereElse) {
  struct Case {
    bool filters, update;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filters ? "with filters" : "without filters") +
                 (c.update ? ", update kept" : ", update cleared"));
    std::atomic<int> calls{0};
    std::atomic<bool> bitmap_ok{true};
    player.SetDisableVideoFilter(!c.filters);
    player.SetVideoHook(true);
    player.SetOnVideoHook([&](TComponent*, TBitmap* bmp, std::int64_t, bool& update) {
      calls++;
      if (bmp->Width() != 320 || bmp->Height() != 240) bitmap_ok = false;
      for (int y = 60; y < 120; y++)
        for (int x = 40; x < 100; x++) bmp->SetPixel(x, y, TPixelRGB{255, 0, 255});
      update = c.update;
    });
    ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
    std::int64_t pts = -1;
    TBitmap* bmp = CaptureAfter(400000, pts);
    ASSERT_EQ(bmp->Width(), 320);
    const TPixelRGB inside = bmp->Pixel(70, 90), outside = bmp->Pixel(250, 180);
    const test::Rgb segment = test::SegmentColour(int(pts / 40000), 25);
    EXPECT_TRUE(Near(outside, segment)) << Show(outside);
    if (c.update)
      EXPECT_TRUE(Near(inside, {255, 0, 255})) << Show(inside);
    else
      EXPECT_TRUE(Near(inside, segment)) << Show(inside);
    EXPECT_GT(calls.load(), 5);
    EXPECT_TRUE(bitmap_ok);
    player.Stop(true);
  }
}

TEST_F(Hooks, CurrentFrameIsThePictureOnScreenWithItsTime) {
  std::int64_t pts = 0;
  TBitmap* bmp = player.CurrentFrame(pts);
  EXPECT_EQ(bmp->Width(), 0);
  EXPECT_EQ(bmp->Height(), 0);
  EXPECT_EQ(pts, -1);

  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
  std::int64_t last = -1;
  for (int i = 0; i < 8; i++) {
    bmp = CaptureAfter(last + 200000, pts);
    ASSERT_EQ(bmp->Width(), 320);
    ASSERT_EQ(bmp->Height(), 240);
    std::vector<std::uint8_t> rgb(320 * 3 * test::kCounterBarHeight);
    for (int y = 0; y < test::kCounterBarHeight; y++)
      for (int x = 0; x < 320; x++) {
        const TPixelRGB p = bmp->Pixel(x, y);
        std::uint8_t* d = &rgb[(y * 320 + x) * 3];
        d[0] = p.R, d[1] = p.G, d[2] = p.B;
      }
    const int frame = test::ReadFrameCounter(rgb.data(), 320 * 3, 320);
    ASSERT_GE(frame, 0) << "no counter in the captured picture";
    EXPECT_NEAR(double(pts), frame * 40000.0, 1000.0) << "frame " << frame;
    const TPixelRGB body = bmp->Pixel(160, 160);
    EXPECT_TRUE(Near(body, test::SegmentColour(frame, 25), 24)) << "frame " << frame << ": " << Show(body);
    last = pts;
    if (pts > 3000000) break;
  }
  player.Stop(true);
  bmp = player.CurrentFrame(pts);
  EXPECT_EQ(bmp->Width(), 0);
  EXPECT_EQ(pts, -1);
}

TEST_F(Hooks, AThrowingFrameHookLogsOneLinePerPictureAndPlaybackGoesOn) {
  ErrorLines log;
  std::atomic<int> calls{0};
  std::atomic<bool> planes_ok{true};
  player.SetFrameHook(true);
  player.SetOnFrameHook([&](TComponent*, TAVPicture* picture, int fmt, int w, int h, std::int64_t) {
    calls++;
    if (fmt != 0 || w != 320 || h != 240 || !picture->data[0] || !picture->data[1] || !picture->data[2])
      planes_ok = false;
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitForState(psEnd)) << "playback stopped";
  player.Stop(true);
  EXPECT_GE(calls.load(), 90);  // 100 pictures, of which a few may be dropped before queueing
  EXPECT_EQ(log.count(llError, "Error occurs OnFrameHook: boom"), calls.load());
  EXPECT_TRUE(planes_ok);
}

TEST_F(Hooks, AVolumeCommandSilencesTheRunningAudioFilter) {
  const std::string out = dir.file("volume.raw");
  UseDiskAudio(out);
  player.SetAudioFilters("volume=1.0");
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kStereoMp3.name), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() >= 500000; }));
  EXPECT_TRUE(player.SendAudioFilterCommand("volume", "volume", "0")) << player.LastErrMsg();
  ASSERT_TRUE(WaitForState(psEnd));
  player.Stop(true);
  const auto samples = ReadSamples(out);
  EXPECT_GT(test::PeakLevel(Slice(samples, 2, 44100, 0.05, 0.3), 2, 0), 5000);
  EXPECT_EQ(test::PeakLevel(Slice(samples, 2, 44100, 1.5, 2.5), 2, 0), 0);
}

TEST_F(Hooks, HueAndEqCommandsTakeTheColourOutOfThePicture) {
  struct Case {
    const char *filters, *target, *cmd;
  } cases[] = {{"hue", "hue", "s"}, {"eq", "eq", "saturation"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    player.SetVideoFilters(c.filters);
    ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
    std::int64_t pts = -1;
    TBitmap* bmp = CaptureAfter(200000, pts);
    EXPECT_TRUE(Near(bmp->Pixel(160, 160), {255, 0, 0})) << Show(bmp->Pixel(160, 160));
    const std::int64_t sent = pts;
    EXPECT_TRUE(player.SendVideoFilterCommand(c.target, c.cmd, "0")) << player.LastErrMsg();
    bmp = CaptureAfter(sent + 400000, pts);
    EXPECT_TRUE(Grey(bmp->Pixel(160, 160))) << Show(bmp->Pixel(160, 160));
    player.Stop(true);
  }
}

// An unrotated recording starts with the system's rotation at an angle of 0; a command that sets an
// angle, at once or queued for a media time, still turns the picture. Turned by half a turn, the
// counter bar (black on the left at these frame numbers) moves from the top left to the bottom right.
TEST_F(Hooks, AnAngleCommandTurnsAPictureThatStartedUnrotated) {
  struct Case {
    const char *target, *cmd;
    bool queued;
  } cases[] = {{"player_rotate", "angle", false}, {"rotate", "a", false}, {"all", "angle", true}};
  const test::Rgb black{0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.cmd + (c.queued ? " queued" : " at once"));
    ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
    std::int64_t pts = -1;
    TBitmap* bmp = CaptureAfter(200000, pts);
    ASSERT_EQ(bmp->Width(), 320);
    EXPECT_TRUE(Near(bmp->Pixel(5, 5), black)) << Show(bmp->Pixel(5, 5));
    EXPECT_TRUE(Near(bmp->Pixel(314, 234), {255, 0, 0})) << Show(bmp->Pixel(314, 234));
    std::int64_t turned_from = pts;
    if (c.queued) {
      turned_from = 2000000;
      EXPECT_TRUE(player.QueueVideoFilterCommand(c.target, c.cmd, "PI", 0, turned_from / 1e6)) << player.LastErrMsg();
    } else {
      EXPECT_TRUE(player.SendVideoFilterCommand(c.target, c.cmd, "PI")) << player.LastErrMsg();
    }
    bmp = CaptureAfter(turned_from + 200000, pts);
    const test::Rgb segment = test::SegmentColour(int(pts / 40000), 25);
    EXPECT_TRUE(Near(bmp->Pixel(5, 5), segment)) << Show(bmp->Pixel(5, 5));
    EXPECT_TRUE(Near(bmp->Pixel(314, 234), black)) << Show(bmp->Pixel(314, 234));
    player.Stop(true);
  }
}

TEST_F(Hooks, CommandsWithoutAGraphOrToAnUnknownTargetFail) {
  EXPECT_FALSE(player.SendVideoFilterCommand("hue", "s", "0"));
  EXPECT_EQ(player.LastErrMsg(), "filter is not available");

  ASSERT_TRUE(player.TryOpen(MediaPath(test::kStereo44kWav.name), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitForState(psPlay));
  EXPECT_FALSE(player.QueueVideoFilterCommand("hue", "s", "0", 0, 1.0));
  EXPECT_EQ(player.LastErrMsg(), "filter is not available");
  EXPECT_FALSE(player.SendAudioFilterCommand("nosuch", "volume", "0"));
  EXPECT_EQ(player.LastErrMsg().rfind("avfilter_graph_send_command() failed: ", 0), 0u) << player.LastErrMsg();
  player.Stop(true);
}

TEST_F(Hooks, AQueuedCommandTakesEffectAtItsTime) {
  // Chroma at the centre of each picture, by time: green pictures from 1 s, blue from 2 s.
  std::mutex lock;
  std::vector<std::pair<std::int64_t, int>> chroma;
  player.SetVideoFilters("hue");
  player.SetFrameHook(true);
  player.SetOnFrameHook([&](TComponent*, TAVPicture* p, int, int, int, std::int64_t pts) {
    const int u = p->data[1][80 * p->linesize[1] + 80], v = p->data[2][80 * p->linesize[2] + 80];
    std::lock_guard<std::mutex> guard(lock);
    chroma.push_back({pts, std::abs(u - 128) + std::abs(v - 128)});
  });
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
  // The video thread builds its graph at the first picture.
  EXPECT_TRUE(WaitUntil([&] { return player.QueueVideoFilterCommand("hue", "s", "0", 0, 2.0); }))
      << player.LastErrMsg();
  ASSERT_TRUE(WaitForState(psEnd));
  player.Stop(true);
  std::lock_guard<std::mutex> guard(lock);
  int before = 0, after = 0;
  for (const auto& [pts, c] : chroma) {
    if (pts >= 1000000 && pts < 1960000) {
      before++;
      EXPECT_GT(c, 60) << "at " << pts;
    }
    if (pts >= 2000000 && pts < 2960000) {
      after++;
      EXPECT_LT(c, 8) << "at " << pts;
    }
  }
  EXPECT_GT(before, 15);
  EXPECT_GT(after, 15);
}

// Found by the control storm: a command ran on the caller's thread while the decoding thread filtered
// a frame through the same graph. A scale command replaces the scaler the video thread is scaling
// with (a crash in the scaler), an enable command frees the expression the graph evaluates, and a
// queued command changes the list the graph takes its commands from. Queued pings are answered by
// the decoding thread in the middle of a frame with a log line, which waits for the main thread while
// the main thread is sending the next command.
TEST_F(Hooks, CommandsWhileBothGraphsFilterNeitherCrashNorHang) {
  test::Watchdog dog("CommandsWhileBothGraphsFilterNeitherCrashNorHang", 20s);
  std::atomic<int> pongs{0}, off_main{0};
  auto* logger = GetLogger();
  const TLogLevel saved_level = logger->LogLevel();
  logger->SetLogLevel(llInfo);  // delivered on the main thread (the default)
  logger->SetOnLog([&](void*, std::uint32_t, TLogLevel, const std::string& text) {
    if (text.find("pong from:") != std::string::npos) pongs++;
    if (!IsMainThread()) off_main++;
  });
  struct Restore {
    TFFLogger* logger;
    TLogLevel level;
    ~Restore() {
      logger->SetOnLog(nullptr);
      logger->SetLogLevel(level);
    }
  } restore{logger, saved_level};

  player.SetVideoFilters("scale=160:120,hue");
  player.SetAudioFilters("volume=1.0");
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitForState(psPlay));
  struct Command {
    bool video;
    const char *target, *cmd, *arg;
  } const commands[] = {
      {true, "scale", "w", "160"},       {true, "scale", "h", "120"},     {true, "hue", "enable", "gte(t,0)"},
      {true, "hue", "s", "1"},           {true, "player_crop", "x", "0"}, {false, "volume", "volume", "1"},
      {false, "volume", "enable", "1"},
  };
  int sent = 0, queued = 0;
  while (!events.has_state(psEnd) && player.HasVideoState()) {
    for (const Command& c : commands) {
      test::Watchdog::Scope guard(dog, std::string("sending ") + c.target + " " + c.cmd);
      const bool ok = c.video ? player.SendVideoFilterCommand(c.target, c.cmd, c.arg)
                              : player.SendAudioFilterCommand(c.target, c.cmd, c.arg);
      // The video graph comes with the first picture, and the audio thread rebuilds its graph for
      // the device at the first sound: meanwhile there is none.
      if (!ok) {
        EXPECT_EQ(player.LastErrMsg(), "filter is not available") << c.target << " " << c.cmd;
        continue;
      }
      sent++;
    }
    test::Watchdog::Scope guard(dog, "queueing");
    const double at = player.CurrentPTS() / 1e6 + 0.1;
    for (const bool video : {true, false}) {
      const bool ok = video ? player.QueueVideoFilterCommand("all", "ping", "", 0, at)
                            : player.QueueAudioFilterCommand("all", "ping", "", 0, at);
      queued += ok;
    }
    CheckSynchronize(1);
  }
  ASSERT_TRUE(WaitForState(psEnd)) << "playback stopped";
  player.Stop(true);
  std::fprintf(stderr, "%d commands sent, %d queued, %d pongs\n", sent, queued, pongs.load());
  EXPECT_GT(sent, 100);
  EXPECT_GT(queued, 20);
  EXPECT_GT(pongs.load(), 0);
  EXPECT_EQ(off_main.load(), 0);
}

}  // namespace
}  // namespace vantor

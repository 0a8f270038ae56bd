// Exact seeks of the player on every container and coding pattern the generator makes: the picture on
// screen after the seek (its counter bar) is the one shown at the target, the last one whose time is at
// or before it, whether the player is paused or playing and whichever way it seeks; a step back shows
// the picture before; an exact start begins there; and the sound starts at the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "player/player_test_seam.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/playback_fixture.h"
#include "support/sound_measure.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::MediaFacts;
using test::MediaPath;
using test::WaitUntil;

struct Row {
  const MediaFacts* media;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.media->name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A picture of the clip as a plain forward decode gives it: its time in the player's terms
// (microseconds from the file's start) and its counter.
struct Picture {
  std::int64_t time;
  int counter;
  bool key;
};

int CounterOf(const TBitmap* bmp) {
  if (bmp->Width() < test::kCounterWidth) return -1;
  std::vector<std::uint8_t> rgb(std::size_t(bmp->Width()) * 3 * test::kCounterBarHeight);
  for (int y = 0; y < test::kCounterBarHeight; y++)
    for (int x = 0; x < bmp->Width(); x++) {
      const TPixelRGB p = bmp->Pixel(x, y);
      std::uint8_t* d = &rgb[(std::size_t(y) * bmp->Width() + x) * 3];
      d[0] = p.R, d[1] = p.G, d[2] = p.B;
    }
  return test::ReadFrameCounter(rgb.data(), bmp->Width() * 3, bmp->Width());
}

class ExactSeek : public test::HeadlessPlayback, public ::testing::WithParamInterface<Row> {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }

  void SetUp() override {
    HeadlessPlayback::SetUp();
    if (HasFatalFailure()) return;
    path = MediaPath(GetParam().media->name);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(path)) << d.LastErrMsg();
    const AVFormatContext* ic = d.FileHandle();
    ASSERT_GE(d.FirstVideoStreamIndex(), 0);
    const AVStream* st = ic->streams[d.FirstVideoStreamIndex()];
    // The decoder counts from the stream's start, the player from the file's.
    std::int64_t offset = 0;
    if (st->start_time != AV_NOPTS_VALUE) offset += avutil::av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000});
    if (ic->start_time != AV_NOPTS_VALUE) offset -= ic->start_time;
    while (d.Decode(-1)) {
      const TFrameInfo& f = d.FrameInfo();
      pictures.push_back({f.PTS + offset, test::ReadFrameCounterLuma(f.Picture.data[0], f.Picture.linesize[0], f.Width),
                          f.IsKeyFrame});
      ASSERT_LE(pictures.size(), 1000u);
    }
    ASSERT_GE(pictures.size(), 30u) << d.LastErrMsg();
    for (std::size_t i = 0; i < pictures.size(); ++i)
      if (pictures[i].key) keys.push_back(int(i));
    ASSERT_GE(keys.size(), 3u);
    // Every queued picture of the playback, in queue order, with the time it was queued with.
    player.SetFrameHook(true);
    player.SetOnFrameHook([this](TComponent*, TAVPicture* p, int, int w, int, std::int64_t pts) {
      const int counter = test::ReadFrameCounterLuma(p->data[0], p->linesize[0], w);
      std::lock_guard<std::mutex> guard(lock);
      queued.push_back({pts, counter, false});
    });
  }

  void OpenAndShowFirstPicture(bool paused) {
    ASSERT_TRUE(player.Open(path, 0, paused)) << player.LastErrMsg();
    std::int64_t pts = -1;
    ASSERT_TRUE(WaitUntil([&] {
      player.CurrentFrame(pts);
      return pts >= 0;
    }, 20s)) << "no picture shown";
  }

  std::vector<Picture> Queued() {
    std::lock_guard<std::mutex> guard(lock);
    return queued;
  }
  void ForgetQueued() {
    std::lock_guard<std::mutex> guard(lock);
    queued.clear();
  }

  // Between picture i and the next (three quarters on), or at picture i itself.
  std::int64_t Between(int i) const { return pictures[i].time + (pictures[i + 1].time - pictures[i].time) * 3 / 4; }

  // The picture on screen is picture i, reported at `time`.
  void ExpectShown(int i, std::int64_t time, const std::string& where) {
    std::int64_t pts = -1;
    const TBitmap* bmp = player.CurrentFrame(pts);
    EXPECT_EQ(CounterOf(bmp), pictures[i].counter) << where;
    EXPECT_NEAR(double(pts), double(time), 1.0) << where;
  }

  // The targets: inside the first group, just before the third key frame (the group before it is
  // decoded whole), in the middle of the clip, near its end; then back again.
  std::vector<int> Targets() const {
    const int last = int(pictures.size()) - 1;
    std::vector<int> t = {keys[1] / 2, keys[2] - 1, last / 2 + 1, last - 2};
    t.insert(t.end(), {last / 2 - 1, keys[2] - 1, keys[1] + 1, 1});
    return t;
  }

  std::string path;
  std::vector<Picture> pictures;
  std::vector<int> keys;
  std::mutex lock;
  std::vector<Picture> queued;
};

TEST_P(ExactSeek, PausedTheSeekShowsThePictureAtTheTargetAndStaysPaused) {
  OpenAndShowFirstPicture(true);
  for (int i : Targets()) {
    for (const bool on_picture : {false, true}) {
      const std::int64_t target = on_picture ? pictures[i].time : Between(i);
      const std::string where = "picture " + std::to_string(pictures[i].counter) + (on_picture ? " at its time" : " three quarters on");
      ForgetQueued();
      player.Seek(target, TSeekFlags{sfExact}, true);
      ExpectShown(i, target, where);
      EXPECT_TRUE(player.Paused()) << where;
      // Nothing before the target was queued: the first picture queued after the seek is the one
      // shown, under the target's time.
      const std::vector<Picture> q = Queued();
      const auto first = std::find_if(q.begin(), q.end(), [&](const Picture& p) { return std::llabs(p.time - target) <= 1; });
      ASSERT_NE(first, q.end()) << where << ": no picture queued at the target";
      EXPECT_EQ(first->counter, pictures[i].counter) << where;
    }
  }
}

TEST_P(ExactSeek, PlayingTheSeekShowsThePictureAtTheTargetAndPlaysOnFromIt) {
  OpenAndShowFirstPicture(false);
  for (int i : Targets()) {
    const std::int64_t target = Between(i);
    const std::string where = "picture " + std::to_string(pictures[i].counter);
    ForgetQueued();
    player.Seek(target, TSeekFlags{sfExact}, true);
    std::int64_t pts = -1;
    const int counter = CounterOf(player.CurrentFrame(pts));
    // Playing, the next picture may already be up when the seek returns.
    EXPECT_GE(pts, target) << where;
    EXPECT_GE(counter, pictures[i].counter) << where;
    EXPECT_LE(counter, pictures[std::min<std::size_t>(i + 3, pictures.size() - 1)].counter) << where;
    // The picture at the target went into the queue under the target's time, and the next ones after it.
    ASSERT_TRUE(WaitUntil([&] { return Queued().size() >= 40 || events.has_state(psEnd); }, 20s));
    const std::vector<Picture> q = Queued();
    const auto first = std::find_if(q.begin(), q.end(), [&](const Picture& p) { return std::llabs(p.time - target) <= 1; });
    ASSERT_NE(first, q.end()) << where << ": no picture queued at the target";
    EXPECT_EQ(first->counter, pictures[i].counter) << where;
    if (first + 1 != q.end() && i + 1 < int(pictures.size())) {
      EXPECT_EQ((first + 1)->counter, pictures[i + 1].counter) << where << ": the playing goes on from the picture";
    }
    EXPECT_FALSE(player.Paused()) << where;
  }
}

TEST_P(ExactSeek, StepBackShowsEachPictureOfTheFirstTwoGroupsInTurnAndStopsAtTheFirst) {
  OpenAndShowFirstPicture(true);
  const int from = keys[2] - 1;
  player.Seek(pictures[from].time, TSeekFlags{sfExact}, true);
  ExpectShown(from, pictures[from].time, "the start of the steps");
  for (int i = from - 1; i >= 0; --i) {
    const std::string where = "back to picture " + std::to_string(pictures[i].counter);
    ASSERT_TRUE(player.StepBack(true)) << where;
    ExpectShown(i, pictures[i].time, where);
    EXPECT_TRUE(player.Paused()) << where;
  }
  EXPECT_FALSE(player.StepBack(true)) << "a step back from the first picture";
  ExpectShown(0, pictures[0].time, "after the step back from the first picture");
  // Forward again from there by an exact seek to the next picture.
  player.Seek(pictures[1].time, TSeekFlags{sfExact}, true);
  ExpectShown(1, pictures[1].time, "the next picture after the steps back");
}

TEST_P(ExactSeek, AnExactStartBeginsAtThePictureThere) {
  const int i = keys[2] - 2;
  const std::int64_t target = Between(i);
  player.SetExactSeek(esAbsolute);
  player.Setstart_time(target);
  OpenAndShowFirstPicture(true);
  ExpectShown(i, target, "the first picture");
  // StartTime on an open player: an absolute seek, exact in this mode.
  const int j = keys[1] + 2;
  player.SetStartTime(pictures[j].time);
  ASSERT_TRUE(WaitUntil([&] {
    std::int64_t pts = -1;
    player.CurrentFrame(pts);
    return pts == pictures[j].time;
  }, 20s)) << "StartTime did not show its picture";
  ExpectShown(j, pictures[j].time, "StartTime");
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ExactSeek,
    ::testing::Values(Row {&test::kH264AacMp4}, Row {&test::kH264Mkv}, Row {&test::kH264OffsetTs},
                      Row {&test::kVp8Webm}, Row {&test::kVp9Webm}, Row {&test::kMpeg4Mp2Avi},
                      Row {&test::kTheoraOgg}, Row {&test::kVfrMkv}, Row {&test::kOpenGopMkv},
                      Row {&test::kIrregularKeysWebm}),
    RowName);

// ---- sound ---------------------------------------------------------------------------------------

class ExactSeekSound : public test::HeadlessPlayback {};

// The sound after an exact seek starts at the target: its first sample is the source's sample there
// (the tones' phase gives it away, to a sample), and the sound lasts from there to the end.
TEST_F(ExactSeekSound, TheSoundStartsAtTheTargetWithinOneSampleFrame) {
  const MediaFacts& m = test::kH264AacMp4;
  const int rate = m.sound.sample_rate;
  // Just before the fourth key frame (12 pictures at 25 fps: 1.44 s), so a key-frame seek would land
  // almost half a second earlier.
  const std::int64_t target_samples = 67800;  // 1.4125 s
  const std::int64_t target = target_samples * 1000000 / rate;
  test::TempDir dir;
  for (const bool at_open : {true, false}) {
    SCOPED_TRACE(at_open ? "an exact start" : "an exact seek while paused");
    const std::string out = dir.file(at_open ? "start.raw" : "seek.raw");
    UseDiskAudio(out, 20);
    test::EventRecorder rec;
    rec.Attach(player);
    if (at_open) {
      player.SetExactSeek(esAbsolute);
      player.Setstart_time(target);
    } else {
      player.SetExactSeek(esKeyFrame);
    }
    ASSERT_TRUE(player.Open(MediaPath(m.name), 0, true)) << player.LastErrMsg();
    std::int64_t shown = -1;
    ASSERT_TRUE(WaitUntil([&] {
      player.CurrentFrame(shown);
      return shown >= 0;
    }, 20s)) << "no picture shown";
    if (!at_open) player.Seek(target, TSeekFlags{sfExact}, true);
    player.Resume();
    ASSERT_TRUE(WaitUntil([&] { return rec.has_state(psEnd); }, 30s));
    WaitUntil([] { return false; }, 300ms);
    player.Stop(true);
    WaitUntil([&] { return rec.has_state(psStop); }, 5s);

    const std::vector<std::int16_t> s = test::ReadRawSamples(out);
    // Silence (exact zeros) until the sound starts.
    std::size_t onset = 0;
    while (onset < s.size() && s[onset] == 0) ++onset;
    onset -= onset % 2;
    ASSERT_LT(onset + 4000, s.size()) << "no sound";
    // The lag (in sample frames) at which the source's samples from the target match best.
    auto mismatch = [&](int lag) {
      double err = 0;
      for (int j = 0; j < 2000; ++j)
        for (int c = 0; c < 2; ++c) {
          const double t = double(target_samples + j + lag) / rate;
          const double want = test::kSineAmplitude * 32767.0 * std::sin(2 * M_PI * test::SineFrequency(2, c) * t);
          const double d = s[onset + 2 * std::size_t(j) + c] - want;
          err += d * d;
        }
      return err;
    };
    int best = 0;
    for (int lag = -40; lag <= 40; ++lag)
      if (mismatch(lag) < mismatch(best)) best = lag;
    EXPECT_LE(std::abs(best), 1) << "the sound starts " << best << " sample frames off the target";
    // And it is the rest of the clip from there: a key-frame landing would add almost half a second.
    const std::vector<std::int16_t> sounding = test::Sounding(s, 2);
    const double seconds = double(sounding.size()) / 2 / rate;
    EXPECT_NEAR(seconds, m.duration - double(target) / 1000000, 0.05);
    events.Attach(player);
  }
}

}  // namespace
}  // namespace vantor

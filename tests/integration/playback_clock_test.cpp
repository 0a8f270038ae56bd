// The clocks of a real playback as a host sees them: the playback speed under each master clock and
// without sound, and the positions reported around seeks and on damaged input.
//
// Rates are measured against the wall time that actually passed, with wide margins: a loaded machine
// may show pictures late, but a speed that is not applied gives half the rate or less.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

#include "engine/video_state.h"
#include "loader/av_api.h"
#include "player/player_test_seam.h"
#include "support/bad_media.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/small_media.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::MediaPath;
using test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Position events with the wall time they arrived at.
class PositionLog {
public:
  struct Entry {
    std::int64_t pos;
    Clock::time_point at;
  };
  void Attach(TCustomPlayer& player) {
    player.SetOnPosition([this](TComponent*, std::int64_t pts) {
      std::lock_guard<std::mutex> guard(lock_);
      entries_.push_back({pts, Clock::now()});
    });
    player.SetOnState([this](TComponent*, TPlayState s) {
      std::lock_guard<std::mutex> guard(lock_);
      states_.push_back(s);
    });
  }
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
    states_.clear();
  }
  bool has_state(TPlayState s) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (TPlayState x : states_)
      if (x == s) return true;
    return false;
  }

private:
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::vector<TPlayState> states_;
};

class PlaybackClock : public ::testing::Test {
protected:
  void SetUp() override {
    test::PrepareHeadless(player);
    ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
    log.Attach(player);
  }
  void TearDown() override { player.Stop(true); }

  // A 64 x 48 clip long enough to play at twice its speed for a while: pictures, and PCM sound
  // unless `sound` is false.
  std::string LongClip(bool sound) {
    const std::string file = dir.file(sound ? "long_av.mkv" : "long_video.mkv");
    test::SmallMediaSpec spec;
    spec.format = "matroska";
    spec.frames = 25 * 12;
    if (sound) {
      spec.audio_languages = {""};
      spec.audio_seconds = 12.0;
    }
    EXPECT_EQ(test::WriteSmallMedia(file, spec), "");
    return file;
  }

  // The time of the picture on screen (seconds), or NaN before the first one.
  double PictureTime() {
    std::shared_ptr<TVideoState> is = TPlayerTestSeam::CurrentState(player);
    return is ? is->clocks.vidclk.pts.load() : NAN;
  }

  // Media seconds of pictures shown per second of wall time, over `wall` of playing.
  double PictureRate(std::chrono::milliseconds wall) {
    if (!WaitUntil([&] { return !std::isnan(PictureTime()); }, 10s)) return NAN;
    const double t0 = PictureTime();
    const Clock::time_point w0 = Clock::now();
    WaitUntil([] { return false; }, wall);
    const double t1 = PictureTime();
    const double seconds = std::chrono::duration<double>(Clock::now() - w0).count();
    return (t1 - t0) / seconds;
  }

  test::TempDir dir;
  PositionLog log;
  TVIZezize player;
};

// ---- playback speed ------------------------------------------------------------------------------

TEST_F(PlaybackClock, EveryMasterClockPlaysThePicturesAtThePlaybackSpeed) {
  const std::string file = LongClip(true);
  for (Tav_sync_type master : {stAudio, stVideo, stExternal}) {
    SCOPED_TRACE(testing::Message() << "master " << int(master));
    player.SetSyncType(master);
    player.SetPlaybackSpeed(2.0);
    ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrMsg();
    const double rate = PictureRate(2s);
    EXPECT_GT(rate, 1.5);
    EXPECT_LT(rate, 2.6);
    player.Stop(true);
  }
}

TEST_F(PlaybackClock, AVideoWithoutSoundPlaysAtTheSpeedFromTheFirstPictureAndAfterASeek) {
  const std::string file = LongClip(false);
  for (Tav_sync_type master : {stAudio, stExternal}) {
    for (bool seek : {false, true}) {
      SCOPED_TRACE(testing::Message() << "master " << int(master) << (seek ? " with a seek" : ""));
      player.SetSyncType(master);
      player.SetPlaybackSpeed(1.5);
      ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrMsg();
      if (seek) {
        ASSERT_TRUE(WaitUntil([&] { return !std::isnan(PictureTime()); }, 10s));
        player.Seek(std::int64_t(1000000), TSeekFlags{}, true);
        ASSERT_TRUE(WaitUntil([&] { return PictureTime() >= 0.9; }, 10s));
      }
      const double rate = PictureRate(2s);
      EXPECT_GT(rate, 1.2);
      EXPECT_LT(rate, 1.9);
      player.Stop(true);
    }
  }
}

// A speed set while playing runs on from where the clock was, without a jump.
TEST_F(PlaybackClock, ChangingTheSpeedWhilePlayingDoesNotMoveTheExternalClock) {
  player.SetSyncType(stExternal);
  ASSERT_TRUE(player.Open(LongClip(true), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return PictureTime() > 1.5; }, 10s));
  std::shared_ptr<TVideoState> is = TPlayerTestSeam::CurrentState(player);
  ASSERT_TRUE(is);
  const double before = clock_time(&is->clocks.extclk);
  player.SetPlaybackSpeed(3.0);
  const double after = clock_time(&is->clocks.extclk);
  EXPECT_NEAR(after, before, 0.05);
}

// ---- positions around seeks ------------------------------------------------------------------------

// Where the input lands for a seek request: the earliest time stamp among the first packets of the
// streams being played after the same seek, as microseconds from the media's start.
std::int64_t Landing(const std::string& path, std::int64_t request, const std::vector<int>& streams) {
  AVFormatContext* ic = nullptr;
  if (avformat::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return AV_NOPTS_VALUE;
  std::int64_t landing = AV_NOPTS_VALUE;
  if (avformat::avformat_find_stream_info(ic, nullptr) >= 0 &&
      avformat::avformat_seek_file(ic, -1, INT64_MIN, request, INT64_MAX, 0) >= 0) {
    AVPacket* pkt = avcodec::av_packet_alloc();
    std::vector<int> seen(ic->nb_streams, 0);
    int reads = 0;
    while (reads++ < 400 && avformat::av_read_frame(ic, pkt) >= 0) {
      const int s = pkt->stream_index;
      bool wanted = false;
      for (int k : streams) wanted |= k == s;
      if (wanted && seen[s] < 8 && pkt->pts != AV_NOPTS_VALUE) {
        ++seen[s];
        const std::int64_t us = avutil::av_rescale_q(pkt->pts, ic->streams[s]->time_base, AVRational{1, 1000000});
        if (landing == AV_NOPTS_VALUE || us < landing) landing = us;
      }
      avcodec::av_packet_unref(pkt);
    }
    avcodec::av_packet_free(&pkt);
    if (landing != AV_NOPTS_VALUE && ic->start_time != AV_NOPTS_VALUE) landing -= ic->start_time;
  }
  avformat::avformat_close_input(&ic);
  return landing;
}

// After a seek to the start, to 1 s and into the last second, every position a host is given (the
// events and CurrentPTS) lies within the media and not before where the seek landed. The seek is made
// while paused, so that the events before it have all been delivered when it starts.
TEST_F(PlaybackClock, PositionsAfterSeeksStayWithinTheMediaAndNeverBeforeTheLanding) {
  const test::MediaFacts* files[] = {&test::kVorbisOgg,  &test::kH264AacMp4,    &test::kTaggedMkv,
                                     &test::kMpeg4Mp2Avi, &test::kH264OffsetTs, &test::kStereoMp3,
                                     &test::kVideoOnlyMp4, &test::kTheoraVorbisOgg};
  player.SetPositionInterval(1000);
  for (const test::MediaFacts* f : files) {
    SCOPED_TRACE(f->name);
    const std::string path = MediaPath(f->name);
    const size_t first = log.size();
    ASSERT_TRUE(player.Open(path, 0, false)) << player.LastErrMsg();
    std::shared_ptr<TVideoState> is = TPlayerTestSeam::CurrentState(player);
    ASSERT_TRUE(is);
    const std::int64_t duration = is->demux.FileDuration;
    ASSERT_GT(duration, 0);
    ASSERT_TRUE(WaitUntil([&] { return log.size() > first + 3; }, 10s));
    std::vector<int> streams;
    if (is->video_stream >= 0) streams.push_back(is->video_stream);
    if (is->audio_stream >= 0) streams.push_back(is->audio_stream);

    for (double target : {0.0, 1.0, f->duration - 0.5}) {
      SCOPED_TRACE(testing::Message() << "seek to " << target);
      player.Pause();
      // What was queued before the pause is delivered: wait until no event has come for a while (a
      // loaded machine may take long to deliver them).
      for (int quiet = 0; quiet < 20; ++quiet) {
        const size_t seen = log.size();
        WaitUntil([] { return false; }, 300ms);
        if (log.size() == seen) break;
      }
      const size_t mark = log.size();
      player.Seek(std::int64_t(std::llrint(target * 1000000)), TSeekFlags{}, true);
      const std::int64_t landing = Landing(path, is->demux.SeekRequest().pos, streams);
      ASSERT_NE(landing, AV_NOPTS_VALUE);
      player.Resume();
      std::vector<std::int64_t> current;
      const Clock::time_point until = Clock::now() + 700ms;
      WaitUntil([&] {
        current.push_back(player.CurrentPTS());
        return Clock::now() > until;
      });
      const std::vector<PositionLog::Entry> all = log.entries();
      ASSERT_GT(all.size(), mark) << "no position after the seek";
      // The paused play loop may still report where the pause stopped the playing (the picture on
      // screen, read from the video clock where the last position came from the sound's: within a
      // picture or two of it) between the seek request and the flush; what comes after that flush is
      // what this test is about.
      size_t i = mark;
      const std::int64_t paused = mark > 0 ? all[mark - 1].pos : -1;
      while (i < all.size() && paused >= 0 && std::llabs(all[i].pos - paused) <= 200000 && all[i].pos < landing - 1000)
        ++i;
      for (; i < all.size(); ++i) {
        EXPECT_GE(all[i].pos, std::max<std::int64_t>(0, landing - 1000))
            << "event " << i - mark << " (last before the pause: " << paused << ", first after: " << all[mark].pos << ")";
        EXPECT_LE(all[i].pos, duration) << "event " << i - mark;
      }
      // CurrentPTS may still show the picture from before the seek until the first one after it.
      for (std::int64_t pos : current) {
        EXPECT_GE(pos, 0);
        EXPECT_LE(pos, duration);
      }
    }
    // From the open on, nothing was ever negative either.
    const std::vector<PositionLog::Entry> all = log.entries();
    for (size_t i = first; i < all.size(); ++i) EXPECT_GE(all[i].pos, 0) << "event " << i - first;
    player.Stop(true);
  }
}

// ---- damaged input -------------------------------------------------------------------------------

// A chunk of the stream copied once more into the middle (as a bad copy or a broken download leaves
// it): the pictures of the copy come again with their old time stamps. The position follows what is
// shown and heard: it never runs ahead of the time played.
TEST_F(PlaybackClock, ADuplicatedChunkNeverPutsThePositionAheadOfThePlaying) {
  for (const test::MediaFacts* f : {&test::kTheoraVorbisOgg, &test::kTheoraOgg}) {
    SCOPED_TRACE(f->name);
    const std::string original = test::ReadWholeFile(MediaPath(f->name));
    ASSERT_GT(original.size(), 2 * 4096u);
    std::string damaged = original;
    const size_t at = original.size() * 45 / 100;
    damaged.insert(at + 4096, original, at, 4096);
    const std::string path = dir.file(std::string("dup_") + f->name);
    std::ofstream(path, std::ios::binary).write(damaged.data(), std::streamsize(damaged.size()));

    log.clear();
    const size_t first = 0;
    ASSERT_TRUE(player.Open(path, 0, false)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return log.has_state(psEnd); }, 40s));
    const std::vector<PositionLog::Entry> all = log.entries();
    ASSERT_GT(all.size(), first + 10);
    const PositionLog::Entry start = all[first];
    std::int64_t last = 0;
    for (size_t i = first; i < all.size(); ++i) {
      const double played = std::chrono::duration<double>(all[i].at - start.at).count();
      EXPECT_LE((all[i].pos - start.pos) / 1e6, played + 0.35) << "event " << i - first << " at " << played << " s";
      last = all[i].pos;
    }
    EXPECT_GE(last, std::int64_t((f->duration - 0.5) * 1e6));
    player.Stop(true);
  }
}

}  // namespace
}  // namespace vantor

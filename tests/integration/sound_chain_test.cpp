// The sound chain end to end (filter graph, resampler, tempo changer, device), read back from what
// SDL's "disk" driver wrote: every decoded sample reaches the device once and in order, with the tempo
// changer or without it, at speed 1.0 and 1.5, when the speed changes while playing and after a seek;
// and the audio clock stays on the sound the device was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video_state.h"
#include "loader/ff_loader.h"
#include "player/player_test_seam.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/playback_fixture.h"
#include "support/sound_measure.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::MediaPath;
using test::WaitUntil;

// Every fixture here is stereo at 48 kHz; the device then takes buffers of 2048 samples.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr long kDeviceFrames = 2048;
constexpr double kDeviceSeconds = double(kDeviceFrames) / kRate;

// How far a length of changed-tempo sound may be from the decoded length / speed, in sample frames.
// Through the tempo changer: none but the rounding to whole frames; its flush gives exactly
// round(frames put in / tempo) frames (measured: 0.33 off, the rounding of 50176 / 1.5).
constexpr double kTempoChangerTolerance = 1;
// Resampled to the speed instead: each frame's wanted count is rounded (half a frame each, about 50
// frames here, mostly cancelling), and the resampler keeps its filter's last frames at the end (about
// 16; nothing drains it). Measured: -11 to +5. Both are far below what the faults cost (3,600 frames
// of a lost tail, 128 frames for each silence chunk put in while the tempo changer fills up).
constexpr double kResampledTolerance = 32;
// The same through the tempo changer, measured in the device's file, where silence is told from
// sound by exact zeros: a frame at either end may be one where both sines are zero.
constexpr double kMeasuredTempoTolerance = kTempoChangerTolerance + 2;

// The file's sound as its codec gives it, converted to 16-bit stereo at 48 kHz: what every path of the
// player must deliver. Decoded here with the libraries as the player decodes (all packets, then the
// codec drained), not with the decoder component, which trims an MP4's sound to its declared length.
std::vector<std::int16_t> DecodedSound(const std::string& name) {
  std::vector<std::int16_t> all;
  AVFormatContext* ic = nullptr;
  if (avformat::avformat_open_input(&ic, MediaPath(name).c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << name;
    return all;
  }
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = avcodec::av_packet_alloc();
  AVFrame* frame = avutil::av_frame_alloc();
  const AVCodec* decoder = nullptr;
  const int index = avformat::avformat_find_stream_info(ic, nullptr) < 0
                        ? -1
                        : avformat::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  bool opened = false;
  if (index >= 0 && (codec = avcodec::avcodec_alloc_context3(decoder)) &&
      avcodec::avcodec_parameters_to_context(codec, ic->streams[index]->codecpar) >= 0) {
    codec->pkt_timebase = ic->streams[index]->time_base;
    opened = avcodec::avcodec_open2(codec, decoder, nullptr) >= 0;
  }
  if (!opened) ADD_FAILURE() << "cannot decode the sound of " << name;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  auto take_frames = [&] {
    while (avcodec::avcodec_receive_frame(codec, frame) >= 0) {
      if (!swr && (swresample::swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kRate, &frame->ch_layout,
                                                   AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                   swresample::swr_init(swr) < 0)) {
        ADD_FAILURE() << "cannot convert the sound";
        return;
      }
      std::vector<std::int16_t> out(size_t(frame->nb_samples + 256) * kChannels);
      auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
      const int n = swresample::swr_convert(swr, &dst, frame->nb_samples + 256,
                                            const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      if (n > 0) all.insert(all.end(), out.begin(), out.begin() + n * kChannels);
      avutil::av_frame_unref(frame);
    }
  };
  while (opened && avformat::av_read_frame(ic, pkt) >= 0) {
    if (pkt->stream_index == index && avcodec::avcodec_send_packet(codec, pkt) >= 0) take_frames();
    avcodec::av_packet_unref(pkt);
  }
  if (opened && avcodec::avcodec_send_packet(codec, nullptr) >= 0) take_frames();
  swresample::swr_free(&swr);
  avutil::av_frame_free(&frame);
  avcodec::av_packet_free(&pkt);
  avcodec::avcodec_free_context(&codec);
  avformat::avformat_close_input(&ic);
  return all;
}

long Frames(const std::vector<std::int16_t>& s) { return long(s.size()) / kChannels; }

bool SilentFrame(const std::vector<std::int16_t>& s, long frame) {
  for (int c = 0; c < kChannels; ++c)
    if (s[size_t(frame * kChannels + c)] != 0) return false;
  return true;
}

// First frame that is not silent (Frames(s) when there is none); one past the last such frame.
long FirstSounding(const std::vector<std::int16_t>& s) {
  long i = 0;
  while (i < Frames(s) && SilentFrame(s, i)) ++i;
  return i;
}
long EndOfSound(const std::vector<std::int16_t>& s) {
  long i = Frames(s);
  while (i > 0 && SilentFrame(s, i - 1)) --i;
  return i;
}

bool SameFrame(const std::vector<std::int16_t>& a, long i, const std::vector<std::int16_t>& b, long j) {
  for (int c = 0; c < kChannels; ++c)
    if (a[size_t(i * kChannels + c)] != b[size_t(j * kChannels + c)]) return false;
  return true;
}

// Frames of `decoded` found unchanged in `out` from the start of each, the start of the decoded
// sound put where the output's sound starts.
long MatchingHead(const std::vector<std::int16_t>& out, const std::vector<std::int16_t>& decoded, long* at) {
  *at = FirstSounding(out) - FirstSounding(decoded);
  long n = 0;
  while (*at >= 0 && n < Frames(decoded) && *at + n < Frames(out) && SameFrame(out, *at + n, decoded, n)) ++n;
  return n;
}

// The same from the ends: frames of `decoded` found unchanged at the end of `out`'s sound.
long MatchingTail(const std::vector<std::int16_t>& out, const std::vector<std::int16_t>& decoded, long* end) {
  *end = EndOfSound(out) + (Frames(decoded) - EndOfSound(decoded));
  long n = 0;
  while (n < Frames(decoded) && *end - 1 - n >= 0 && *end - 1 - n < Frames(out) &&
         SameFrame(out, *end - 1 - n, decoded, Frames(decoded) - 1 - n))
    ++n;
  return n;
}

class SoundChain : public test::HeadlessPlayback {
protected:
  void SetUp() override {
    HeadlessPlayback::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(player.SoundTouchVer(), 0) << "the tempo library is not loaded";
    out = dir.file("sound.raw");
    UseDiskAudio(out, 40);
  }
  void TearDown() override {
    HeadlessPlayback::TearDown();
    player.SetOnAudioHook(nullptr);
    player.SetAudioHook(false);
  }

  // Opens `name`, lets `during` act on the playing media, waits for the end and for the device to
  // have played out the last sound, and returns everything the device was given.
  std::vector<std::int16_t> Play(const std::string& name, const std::function<void()>& during = nullptr) {
    EventRecorder rec;
    rec.Attach(player);
    state = nullptr;
    hook_pts = -1;
    EXPECT_TRUE(player.Open(MediaPath(name), 0, false)) << player.LastErrMsg();
    std::shared_ptr<TVideoState> is = TPlayerTestSeam::CurrentState(player);
    state = is.get();
    if (during) during();
    EXPECT_TRUE(WaitUntil([&] { return rec.has_state(psEnd); }, 30s)) << name;
    // The end is reported once the last samples have left the queue; the device then plays what the
    // chain still holds, and silence after it. Three buffers of silence: it is all out.
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto s = test::ReadRawSamples(out);
          return Frames(s) - EndOfSound(s) > 3 * kDeviceFrames && EndOfSound(s) > 0;
        },
        10s))
        << name;
    player.Stop(true);
    state = nullptr;
    WaitUntil([&] { return rec.has_state(psStop); }, 5s);
    return test::ReadRawSamples(out);
  }

  // Waits until the audio hook has seen sound from `seconds` of media time on.
  bool WaitForMediaTime(double seconds) {
    return WaitUntil([&] { return hook_pts.load() >= std::int64_t(seconds * 1e6); }, 20s);
  }

  test::TempDir dir;
  std::string out;
  // The state of the playback being played (set on the main thread before the hook may read it).
  std::atomic<TVideoState*> state{nullptr};
  std::atomic<std::int64_t> hook_pts{-1};
};

struct ChainCase {
  bool use_tempo_changer;
  double speed;
  Tav_sync_type master;
};

std::string Describe(const ChainCase& c) {
  return std::string(c.use_tempo_changer ? "tempo changer" : "no tempo changer") + ", speed " +
         std::to_string(c.speed) + ", master " + (c.master == stAudio ? "audio" : "external");
}

class SoundChainLength : public SoundChain, public ::testing::WithParamInterface<const char*> {};

// At speed 1.0 the device gets the decoded stream itself, sample for sample, nothing before it and
// nothing after it but silence, whether the tempo changer may run or not. At 1.5 it gets the decoded
// length / 1.5: through the tempo changer (either master), or resampled (external master without
// it). With the audio master and no tempo changer the speed leaves the sound alone.
TEST_P(SoundChainLength, EveryDecodedSampleReachesTheDeviceOnce) {
  const std::string name = GetParam();
  const std::vector<std::int16_t> decoded = DecodedSound(name);
  ASSERT_GT(Frames(decoded), kRate / 2);
  // The device takes its buffers at a third of real time: on a loaded machine a device in real time
  // now and then finds nothing decoded in time and plays a buffer of silence in the middle of the
  // sound, which is the device's underrun, not a sample lost or added by the chain.
  setenv("SDL_DISKAUDIODELAY", "120", 1);
  // Every chunk the chain gives the device passes the audio hook; silence does not.
  std::atomic<long> delivered{0};
  player.SetAudioHook(true);
  player.SetOnAudioHook([&](TComponent*, std::int64_t, std::uint8_t*, int size, int, int channels) {
    delivered += size / (2 * channels);
  });
  const ChainCase cases[] = {{true, 1.0, stAudio},  {false, 1.0, stAudio},    {true, 1.5, stAudio},
                             {true, 1.5, stExternal}, {false, 1.5, stExternal}, {false, 1.5, stAudio}};
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    player.SetUseSoundTouch(c.use_tempo_changer);
    player.SetPlaybackSpeed(c.speed);
    player.SetSyncType(c.master);
    delivered = 0;
    const std::vector<std::int16_t> played = Play(name);
    const bool changes_tempo = c.speed != 1.0 && (c.use_tempo_changer || c.master == stExternal);
    if (!changes_tempo) {
      long at = 0;
      EXPECT_EQ(MatchingHead(played, decoded, &at), Frames(decoded)) << "frames delivered unchanged";
      EXPECT_EQ(EndOfSound(played), at + EndOfSound(decoded)) << "the sound ends where the decoded stream ends";
      EXPECT_EQ(delivered, Frames(decoded));
    } else {
      const double tolerance = c.use_tempo_changer ? kTempoChangerTolerance : kResampledTolerance;
      EXPECT_NEAR(double(delivered), Frames(decoded) / c.speed, tolerance) << "decoded " << Frames(decoded) << " frames";
      // The device got that sound and no more. Silence at the ends of the stream shows as silence.
      const long sounding = EndOfSound(played) - FirstSounding(played);
      const long silent_ends = Frames(decoded) - (EndOfSound(decoded) - FirstSounding(decoded));
      EXPECT_LE(sounding, delivered);
      EXPECT_GE(sounding, delivered - silent_ends / c.speed - tolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SoundChainLength,
                         ::testing::Values(test::kTailAacM4a.name, test::kTailOpusOgg.name, test::kTailFlac.name),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string n = info.param;
                           return n.find("aac") != std::string::npos    ? std::string("Aac")
                                  : n.find("opus") != std::string::npos ? std::string("Opus")
                                                                        : std::string("Flac");
                         });

// The speed changes while playing: the tempo changer enters the chain without a gap and leaves it
// giving back all it holds, after which the decoded samples pass unchanged again.
TEST_F(SoundChain, TheTempoChangerEntersAndLeavesTheChainWithoutLosingSound) {
  const std::vector<std::int16_t> decoded = DecodedSound(test::kStepsFlac.name);
  const long n = Frames(decoded);
  // The speed changes from the audio hook once the sound has reached half a second, so that the
  // switch falls in the first half of the file however late this thread gets to run. The hook does
  // what the PlaybackSpeed setter does on a playing media.
  std::atomic<double> next_speed{1.0};
  player.SetAudioHook(true);
  player.SetOnAudioHook([&](TComponent*, std::int64_t pts, std::uint8_t*, int, int, int) {
    TVideoState* is = state.load();
    if (is && pts >= 500000) is->clocks.extclk.speed = next_speed.load();
  });
  {
    SCOPED_TRACE("1.5, then 1.0");
    player.SetPlaybackSpeed(1.5);
    next_speed = 1.0;
    const auto played = Play(test::kStepsFlac.name);
    long end = 0;
    const long plain = MatchingTail(played, decoded, &end);
    EXPECT_GT(plain, n / 4) << "the decoded samples pass unchanged once the speed is 1.0 again";
    EXPECT_LT(plain, n - kRate / 4);
    const long changed = end - plain - FirstSounding(played);
    EXPECT_NEAR(double(changed), (n - plain) / 1.5, kMeasuredTempoTolerance) << "sound before the switch";
  }
  {
    SCOPED_TRACE("1.0, then 1.5");
    player.SetPlaybackSpeed(1.0);
    next_speed = 1.5;
    const auto played = Play(test::kStepsFlac.name);
    long at = 0;
    const long plain = MatchingHead(played, decoded, &at);
    EXPECT_GT(plain, kRate / 4) << "the decoded samples pass unchanged while the speed is 1.0";
    EXPECT_LT(plain, n - n / 4);
    const long changed = EndOfSound(played) - (at + plain);
    EXPECT_NEAR(double(changed), (n - plain) / 1.5, kMeasuredTempoTolerance) << "sound after the switch";
  }
}

// What the tempo changer held before a seek is not played after it: every chunk of the new serial
// comes from the quiet part the seek went to.
TEST_F(SoundChain, ASeekDropsWhatTheTempoChangerHeld) {
  struct Chunk {
    int serial;
    int peak;
  };
  std::mutex lock;
  std::vector<Chunk> chunks;
  player.SetPlaybackSpeed(1.5);
  player.SetAudioHook(true);
  player.SetOnAudioHook([&](TComponent*, std::int64_t pts, std::uint8_t* samples, int size, int, int) {
    TVideoState* is = state.load();
    if (!is) return;
    const auto* s = reinterpret_cast<const std::int16_t*>(samples);
    int peak = 0;
    for (int i = 0; i < size / 2; ++i) peak = std::max(peak, std::abs(int(s[i])));
    std::lock_guard<std::mutex> guard(lock);
    chunks.push_back({is->aout.audio_clock_serial, peak});
    hook_pts = std::max(hook_pts.load(), pts);
  });
  // The device plays at a third of real time, so that the seek below comes well before the end even
  // when this thread runs late.
  setenv("SDL_DISKAUDIODELAY", "120", 1);
  const int loud = int(test::kSineAmplitude * 32767);
  const int quiet = int(test::kStepsQuietAmplitude * 32767);
  int first_serial = -1;
  Play(test::kStepsFlac.name, [&] {
    ASSERT_TRUE(WaitForMediaTime(0.4));
    {
      std::lock_guard<std::mutex> guard(lock);
      ASSERT_FALSE(chunks.empty());
      first_serial = chunks.front().serial;
    }
    player.Seek(std::int64_t(1500000), TSeekFlags{}, false);
  });
  std::lock_guard<std::mutex> guard(lock);
  int before = 0, after = 0;
  for (const Chunk& c : chunks) {
    if (c.serial == first_serial) {
      before += c.peak > (loud + quiet) / 2;
    } else {
      ++after;
      EXPECT_LT(c.peak, (loud + quiet) / 2) << "chunk " << after << " after the seek holds sound from before it";
    }
  }
  EXPECT_GT(before, 0) << "the seek started from the loud part";
  EXPECT_GT(after, 3) << "sound after the seek";
}

// The audio clock against the sound given to the device. At the start of each device callback the
// clock still holds what the previous callback set: the media time of the sample it assumed the
// device to be playing, two device buffers before the end of what it had written. The disk driver
// has written exactly what the callbacks gave it, so that is (written frames - 2 buffers), taken back
// to media time. The clock is to be within one device buffer of it, whatever the tempo changer holds.
TEST_F(SoundChain, TheAudioClockFollowsTheSoundDelivered) {
  struct Reading {
    double clock;
    long written;  // frames in the device's file when the reading was taken
  };
  const ChainCase cases[] = {{false, 1.0, stAudio}, {true, 1.0, stAudio}, {true, 1.5, stAudio}};
  const std::vector<std::int16_t> decoded = DecodedSound(test::kTailAacM4a.name);
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    std::mutex lock;
    std::vector<Reading> readings;
    double last_anchor = NAN;
    player.SetUseSoundTouch(c.use_tempo_changer);
    player.SetPlaybackSpeed(c.speed);
    player.SetSyncType(c.master);
    player.SetAudioHook(true);
    // The hook runs on the audio thread, inside the callback, before the callback sets the clock.
    player.SetOnAudioHook([&](TComponent*, std::int64_t, std::uint8_t*, int, int, int) {
      TVideoState* is = state.load();
      if (!is || is->clocks.audclk.last_updated == last_anchor) return;  // one reading per callback
      last_anchor = is->clocks.audclk.last_updated;
      if (std::isnan(is->clocks.audclk.pts) || is->clocks.audclk.serial != is->audioq.serial) return;
      struct stat st {};
      if (stat(out.c_str(), &st) != 0) return;
      std::lock_guard<std::mutex> guard(lock);
      readings.push_back({is->clocks.audclk.pts, long(st.st_size) / (2 * kChannels)});
    });
    const auto played = Play(test::kTailAacM4a.name);
    const long start = FirstSounding(played) - long(FirstSounding(decoded) / c.speed);
    const long end = EndOfSound(played);
    std::lock_guard<std::mutex> guard(lock);
    int compared = 0;
    double worst = 0;
    for (const Reading& r : readings) {
      // stdio writes whole device buffers here (a multiple of its block); else the count is not exact.
      ASSERT_EQ(r.written % kDeviceFrames, 0) << r.written;
      const long heard = r.written - 2 * kDeviceFrames;
      if (heard < start || r.written > end) continue;
      const double expected = double(heard - start) * c.speed / kRate;
      const double error = r.clock - expected;
      if (std::fabs(error) > std::fabs(worst)) worst = error;
      ++compared;
    }
    EXPECT_GT(compared, 8);
    EXPECT_LT(std::fabs(worst), kDeviceSeconds) << "the clock is " << worst * 1000 << " ms off the sound";
    RecordProperty(("worst_clock_error_ms " + Describe(c)).c_str(), std::to_string(worst * 1000));
  }
}

}  // namespace
}  // namespace vantor

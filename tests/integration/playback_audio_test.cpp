// Sound of a real playback, read back from what SDL's "disk" driver wrote: the right tones on the
// right channels, volume and mute, the tempo changer at other speeds, the device's buffer sizes and
// its fallbacks; and the controls that act on a playing media.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/audio_output.h"
#include "engine/video_state.h"
#include "loader/ff_loader.h"
#include "platform/main_thread.h"
#include "player/player_test_seam.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/playback_fixture.h"
#include "support/small_media.h"
#include "support/sound_measure.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::MediaPath;
using test::WaitUntil;

using test::ReadRawSamples;
using test::Sounding;

// The 16-bit samples of a WAV file's data chunk.
std::vector<std::int16_t> WavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 12; i + 8 <= bytes.size();) {
    std::uint32_t size;
    std::memcpy(&size, &bytes[i + 4], 4);
    if (!std::memcmp(&bytes[i], "data", 4)) {
      std::vector<std::int16_t> s(std::min<size_t>(size, bytes.size() - i - 8) / 2);
      std::memcpy(s.data(), &bytes[i + 8], s.size() * 2);
      return s;
    }
    i += 8 + size + (size & 1);
  }
  return {};
}

class PlaybackSound : public test::HeadlessPlayback {
protected:
  void SetUp() override {
    HeadlessPlayback::SetUp();
    if (HasFatalFailure()) return;
    out = dir.file("sound.raw");
    UseDiskAudio(out, 40);
  }
  // Plays `name` to its end and returns what the device was given.
  std::vector<std::int16_t> PlayToEnd(const std::string& name) {
    EventRecorder rec;
    rec.Attach(player);
    EXPECT_TRUE(player.Open(MediaPath(name), 0, false)) << player.LastErrMsg();
    EXPECT_TRUE(WaitUntil([&] { return rec.has_state(psEnd); }, 30s)) << name;
    WaitUntil([] { return false; }, 300ms);  // the device plays out what it holds
    player.Stop(true);
    WaitUntil([&] { return rec.has_state(psStop); }, 5s);
    events.Attach(player);
    return ReadRawSamples(out);
  }

  test::TempDir dir;
  std::string out;
};

TEST_F(PlaybackSound, TonesReachTheirChannels) {
  struct Case {
    const char* name;
    int channels, rate;
  } cases[] = {{test::kStereo48kWav.name, 2, 48000},
               {test::kMono8kWav.name, 1, 8000},
               {test::kSixChannelFlac.name, 6, 48000},
               {test::kH264AacMp4.name, 2, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder rec;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(MediaPath(c.name), 0, false)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return rec.has_state(psEnd); }, 30s));
    WaitUntil([] { return false; }, 300ms);
    player.Stop(true);
    const auto sounding = Sounding(ReadRawSamples(out), c.channels);
    ASSERT_GT(sounding.size(), size_t(c.rate * c.channels));  // more than a second of sound
    // The tone is measured where it is steady: the last frame of an AAC stream in MP4 is played with
    // the encoder's padding, a few milliseconds of faint noise that crosses zero at will.
    const size_t edge = size_t(c.rate / 10) * c.channels;
    const std::vector<std::int16_t> s(sounding.begin() + edge, sounding.end() - edge);
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_NEAR(test::ZeroCrossingFrequency(s, c.channels, ch, c.rate), test::SineFrequency(c.channels, ch), 2.0)
          << "channel " << ch;
  }
}

TEST_F(PlaybackSound, FullVolumeIsBitExactHalfVolumeHalvesAndMuteIsSilence) {
  // Without the tempo changer allowed at all, as with it at speed 1.0, the samples pass untouched.
  player.SetUseSoundTouch(false);
  const std::vector<std::int16_t> source = WavSamples(MediaPath(test::kStereo44kWav.name));
  ASSERT_GT(source.size(), 44100u * 2);
  const auto full = PlayToEnd(test::kStereo44kWav.name);
  // Find where the source begins in the output, then compare a second of it sample for sample.
  const std::int16_t* probe = source.data() + 1000;
  const auto at = std::search(full.begin(), full.end(), probe, probe + 64);
  ASSERT_NE(at, full.end()) << "the source's samples are not in the output";
  const size_t start = size_t(at - full.begin());
  ASSERT_GE(full.size(), start + 44100 * 2);
  EXPECT_TRUE(std::equal(full.begin() + start, full.begin() + start + 44100 * 2, source.begin() + 1000));

  player.SetAudioVolume(64);
  const auto half = Sounding(PlayToEnd(test::kStereo44kWav.name), 2);
  const int fullPeak = test::PeakLevel(Sounding(full, 2), 2, 0);
  EXPECT_NEAR(test::PeakLevel(half, 2, 0), fullPeak / 2, fullPeak / 50);

  for (auto silence : {std::make_pair(128, true), std::make_pair(0, false)}) {
    player.SetAudioVolume(silence.first);
    player.SetMute(silence.second);
    const auto muted = PlayToEnd(test::kStereo44kWav.name);
    EXPECT_GT(muted.size(), 44100u * 2);
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](std::int16_t v) { return v == 0; }))
        << "volume " << silence.first << " mute " << silence.second;
  }
}

TEST_F(PlaybackSound, DoubleSpeedKeepsThePitchAndHalvesTheDuration) {
  ASSERT_GT(player.SoundTouchVer(), 0) << "the tempo library is not loaded";
  const auto normal = Sounding(PlayToEnd(test::kStereo44kWav.name), 2);
  player.SetPlaybackSpeed(2.0);
  const auto fast = Sounding(PlayToEnd(test::kStereo44kWav.name), 2);
  ASSERT_GT(normal.size(), 0u);
  const double ratio = double(fast.size()) / double(normal.size());
  EXPECT_NEAR(ratio, 0.5, 0.08);
  EXPECT_NEAR(test::ZeroCrossingFrequency(fast, 2, 0, 44100), 440.0, 5.0);
  EXPECT_NEAR(test::ZeroCrossingFrequency(fast, 2, 1, 44100), 880.0, 8.0);
}

// The engine's host interface, reporting into a list (for calling engine routines directly).
class RecordingHost : public TEngineHost {
public:
  const void* LogSender() const override { return this; }
  void ReportError(const std::string& msg, bool) override { errors.push_back(msg); }
  void StoreLastError(const std::string&) override {}
  void ChangeState(TPlayState) override {}
  void AfterOpen() override {}
  void StartFailThread(std::shared_ptr<TVideoState>, bool) override {}
  void BeforeFindStreamInfo(AVFormatContext*) override {}
  void SetDecoderFileHandle(AVFormatContext*) override {}
  void ExitPlayback() override {}
  void UpdatePosition() override {}
  void HostPictureReady() override {}
  std::string VideoFilters() const override { return ""; }
  void HookAudio(TVideoState*, double, std::uint8_t*, int) override {}
  bool HookVideo(TVideoState*, const TAVPicture&, const TAVPicture&, int, int, int, int, double, int, int) override {
    return false;
  }
  void HookFrame(TVideoState*, TAVPicture&, int, int, int, double) override {}
  std::vector<std::string> errors;
};

class AudioDevice : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(player.LoadAVLib("")) << player.LastErrMsg();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ctx.SDL = player.SDL();
    ctx.Host = &host;
    ASSERT_EQ(ctx.SDL.SDL_Init(SDL_INIT_AUDIO), 0);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIO_CHANNELS");
    ctx.SDL.SDL_Quit();
  }
  TVIZezize player;
  RecordingHost host;
  TEngineContext ctx;
  TVideoState is;
};

TEST_F(AudioDevice, BufferHoldsAboutAThirtiethOfASecond) {
  struct Case {
    int rate, channels, samples;
  } cases[] = {{8000, 1, 512}, {22050, 2, 1024}, {44100, 2, 2048}, {48000, 2, 2048}, {96000, 2, 4096}};
  for (const Case& c : cases) {
    TAudioParams params;
    const int size = open_audio_device(&ctx, &is, 0, c.channels, c.rate, &params);
    EXPECT_EQ(size, c.samples * c.channels * 2) << c.rate;
    EXPECT_EQ(params.freq, c.rate);
    EXPECT_EQ(params.channels, c.channels);
    EXPECT_EQ(params.fmt, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(params.bytes_per_sec, c.rate * c.channels * 2);
    ctx.SDL.SDL_CloseAudio();
  }
}

TEST_F(AudioDevice, ARefusedChannelCountFallsBackAlongTheTable) {
  // SDL 1.2 takes 1, 2, 4 or 6 channels: 3 is refused and retried as 6, 8 (above 7) as 6.
  test::LogCapture log;
  for (const char* wanted : {"3", "8"}) {
    setenv("SDL_AUDIO_CHANNELS", wanted, 1);
    TAudioParams params;
    ASSERT_GT(open_audio_device(&ctx, &is, 0, 2, 48000, &params), 0) << wanted;
    EXPECT_EQ(params.channels, 6) << wanted;
    EXPECT_EQ(params.channel_layout, AV_CH_LAYOUT_5POINT1_BACK) << wanted;  // the default six-channel layout
    ctx.SDL.SDL_CloseAudio();
  }
  int warnings = 0;
  for (const auto& l : log.lines())
    warnings += l.level == llWarning && l.text.rfind("SDL_OpenAudio (3 channels, 48000 Hz): ", 0) == 0;
  EXPECT_EQ(warnings, 1);
  // Nothing to open at all.
  TAudioParams params;
  unsetenv("SDL_AUDIO_CHANNELS");
  EXPECT_EQ(open_audio_device(&ctx, &is, 0, 2, 0, &params), -1);
  EXPECT_EQ(host.errors.back(), "Invalid sample rate or channel count!");
}

using PlaybackControl = test::HeadlessPlayback;

TEST_F(PlaybackControl, SeeksHandTheEngineTheirTargets) {
  ASSERT_TRUE(player.Open(MediaPath(test::kH264AacMp4.name), 0, true));
  auto is = TPlayerTestSeam::CurrentState(player);
  ASSERT_TRUE(is);
  // Seek(0) lands half a frame early (25 fps: 20 ms).
  player.Seek(std::int64_t(0), TSeekFlags{}, true);
  EXPECT_EQ(is->demux.SeekRequest().pos, -20000);
  EXPECT_EQ(is->demux.SeekRequest().rel, 0);
  // A relative byte seek on an input without a bit rate moves 180000 bytes a second.
  is->demux.ic->bit_rate = 0;
  player.Seek(10.0, TSeekFlags{sfByte}, true);
  EXPECT_EQ(is->demux.SeekRequest().rel, 1800000);
  EXPECT_EQ(is->demux.SeekRequest().flags, 2);
}

TEST_F(PlaybackControl, StreamSwitchesCheckTheirTarget) {
  ASSERT_TRUE(player.Open(MediaPath(test::kTaggedMkv.name), 0, false));
  EXPECT_EQ(player.VideoStreamIndex(), 0);
  EXPECT_EQ(player.AudioStreamIndex(), 1);
  struct Case {
    int index;
    const char* error;
  } cases[] = {{0, "the stream type is not matched."}, {7, "the stream index is invalid."}};
  for (const Case& c : cases) {
    player.SetAudioStreamIndex(c.index);
    EXPECT_EQ(player.LastErrMsg(), c.error);
    EXPECT_EQ(player.AudioStreamIndex(), 1);
  }
  player.SetAudioStreamIndex(2);
  EXPECT_EQ(player.AudioStreamIndex(), 2);
  player.SetSubtitleStreamIndex(-1);  // none to switch off: nothing changes
  EXPECT_EQ(player.SubtitleStreamIndex(), -1);
  EXPECT_GT(player.QueueSize(), 0);
}

TEST_F(PlaybackControl, ASoundOnlyMediaShowsWavesAndCyclesItsShowModes) {
  EXPECT_EQ(player.QueueSize(), -1);
  ASSERT_TRUE(player.Open(MediaPath(test::kStereoMp3.name), 0, false));
  auto is = TPlayerTestSeam::CurrentState(player);
  EXPECT_EQ(is->show_mode, SHOW_MODE_WAVES);
  const int expected[] = {SHOW_MODE_RDFT, SHOW_MODE_NONE, SHOW_MODE_VIDEO, SHOW_MODE_WAVES};
  for (int mode : expected) {
    player.ToggleAudioDisplay();
    EXPECT_EQ(is->show_mode, mode);
  }
  player.SetSyncType(stExternal);
  EXPECT_EQ(is->av_sync_type, AV_SYNC_EXTERNAL_CLOCK);
  EXPECT_EQ(is->av_sync_type_ok, 0);
  player.SetPlaybackSpeed(1.5);
  EXPECT_DOUBLE_EQ(is->clocks.extclk.speed, 1.5);
}

// A device that cannot be opened leaves the media playing without sound; what the audio stream's
// open had built (its filter graph) goes with the playback (the sanitizer build checks the leak).
TEST_F(PlaybackControl, ASoundDeviceThatCannotOpenLeavesThePicturesPlaying) {
  test::LogCapture log;
  setenv("SDL_AUDIO_CHANNELS", "0", 1);
  const bool opened = player.Open(MediaPath(test::kH264AacMp4.name), 0, false);
  unsetenv("SDL_AUDIO_CHANNELS");
  ASSERT_TRUE(opened) << player.LastErrMsg();
  EXPECT_EQ(player.AudioStreamIndex(), -1);
  EXPECT_EQ(player.VideoStreamIndex(), 0);
  EXPECT_EQ(log.count(llError, "Invalid sample rate or channel count!"), 1);
  ASSERT_TRUE(WaitUntil([&] { return events.has_state(psEnd); }, 30s));
}

TEST_F(PlaybackControl, WithAudioMasterThePicturesFollowTheSound) {
  ASSERT_TRUE(player.Open(MediaPath(test::kH264AacMp4.name), 0, false));
  ASSERT_TRUE(WaitUntil([&] { return events.has_state(psEnd); }, 30s));
  const TCustomPlayer::TPlaybackStats s = player.PlaybackStats();
  EXPECT_GT(s.Shown, 90);
  // The video clock is measured against the audio clock at every picture shown: in step within a frame.
  EXPECT_LT(s.AVMeanMs, 40.0);
}

TEST_F(PlaybackControl, SoundThatEndsBeforeThePicturesReportsTheFilesDuration) {
  test::TempDir dir;
  const std::string file = dir.file("short_sound.mov");
  test::SmallMediaSpec spec;
  spec.format = "mov";
  spec.frames = 25;  // 1 s of pictures
  spec.audio_languages = {""};
  spec.audio_seconds = 0.3;
  ASSERT_EQ(test::WriteSmallMedia(file, spec), "");
  player.SetUseAudioPosition(true);
  player.SetPositionInterval(10000);
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return events.has_state(psEnd); }, 20s));
  auto is = TPlayerTestSeam::CurrentState(player);
  ASSERT_TRUE(is);
  ASSERT_GT(is->demux.FileDuration, is->aout.AudioDuration);
  EXPECT_TRUE(WaitUntil([&] { return !events.positions().empty() && events.positions().back() == is->demux.FileDuration; },
                        3s))
      << events.positions().back();
}

}  // namespace
}  // namespace vantor

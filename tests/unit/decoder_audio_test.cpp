// Sound decoding of TFFDecoder: every stream comes out as interleaved signed 16-bit at the desired
// rate and channel count, copied when it already is, resampled otherwise; chunks and byte reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "loader/ff_loader.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/sound_measure.h"

namespace vantor {
namespace {

using test::LogCapture;
using test::MediaFacts;
using test::MediaPath;

class DecoderAudio : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }

  // Every chunk of the file, joined, as 16-bit samples.
  static std::vector<std::int16_t> DecodeAll(TFFDecoder& d, int* chunks = nullptr) {
    std::vector<std::int16_t> all;
    int n = 0;
    while (d.DecodeAudio(-1)) {
      const TWaveInfo& w = d.WaveInfo();
      EXPECT_TRUE(w.Ready);
      EXPECT_EQ(w.Size % (2 * w.Channels), 0);
      const auto* p = reinterpret_cast<const std::int16_t*>(w.Buffer);
      all.insert(all.end(), p, p + w.Size / 2);
      ++n;
    }
    if (chunks) *chunks = n;
    return all;
  }

  static int CountStartingWith(const LogCapture& log, TLogLevel level, const std::string& prefix) {
    int n = 0;
    for (const auto& l : log.lines())
      if (l.level == level && l.text.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

TEST_F(DecoderAudio, OutputFormatIsCopiedWithoutResampler) {
  LogCapture log;
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kStereo44kWav.name))) << d.LastErrMsg();
  ASSERT_TRUE(d.DecodeAudio(-1)) << d.LastErrMsg();
  const TWaveInfo& w = d.WaveInfo();
  EXPECT_EQ(w.Channels, 2);
  EXPECT_EQ(w.SampleRate, 44100);
  EXPECT_EQ(w.SampleFormat, 1);
  EXPECT_EQ(w.BytesPerSample, 2);
  EXPECT_EQ(w.BytesPerSecond, 176400);
  EXPECT_EQ(w.PTS, 0);
  EXPECT_EQ(w.StreamIndex, 0);
  // Duration from the size at 2 channels of 16 bits at 44100 Hz: 4096 bytes are 1024 samples.
  EXPECT_EQ(w.Duration, std::llrint(w.Size / 4 * 1e6 / 44100));
  if (w.Size == 4096) {
    EXPECT_EQ(w.Duration, 23220);
  }
  int chunks = 0;
  DecodeAll(d, &chunks);
  EXPECT_GT(chunks, 10);
  EXPECT_EQ(CountStartingWith(log, llInfo, "need resample"), 0);
  EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.DecodeAudio(): stream eof reached.");
}

TEST_F(DecoderAudio, WholeFileIsExactAndKeepsItsSines) {
  // Copied sound is bit-exact in length. Resampled sound of a source whose length is exact (PCM,
  // FLAC) keeps that length to a sample, the resampler's held-back tail included; lossy codecs add
  // their own priming, so their length is kept within a few milliseconds. Frequencies are kept.
  struct Case {
    const MediaFacts* m;
    bool resampled;
    bool exactSource;
  } cases[] = {{&test::kStereo44kWav, false, true}, {&test::kStereo48kWav, true, true},
               {&test::kFloatPlanarM4a, true, false}, {&test::kMono8kWav, true, true},
               {&test::kStereoMp3, true, false},     {&test::kSixChannelFlac, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m->name);
    LogCapture log;
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(MediaPath(c.m->name))) << d.LastErrMsg();
    const std::vector<std::int16_t> all = DecodeAll(d);
    const double seconds = all.size() / 2 / 44100.0;
    if (!c.resampled)
      EXPECT_EQ(all.size(), std::size_t(c.m->duration * 44100) * 2);
    else if (c.exactSource)
      EXPECT_NEAR(double(all.size() / 2), c.m->duration * 44100, 1.0);
    else if (c.m == &test::kFloatPlanarM4a)
      EXPECT_NEAR(seconds, c.m->duration, 0.001) << "MP4 declares the length: the encoder's padding is no sound";
    else
      EXPECT_NEAR(seconds, c.m->duration, 0.06);
    const int channels = c.m->sound.channels;
    char line[160];
    std::snprintf(line, sizeof line, "need resample %d Hz %s %d channels to 44100 Hz s16 2 channels",
                  c.m->sound.sample_rate, c.m->sound.sample_format, channels);
    EXPECT_EQ(log.count(llInfo, line), c.resampled ? 1 : 0) << line;
    if (channels <= 2) {
      // Mono is spread over both output channels.
      // Lossy codecs add a little noise around the crossings: within 1 %.
      const double left = test::SineFrequency(channels, 0), right = test::SineFrequency(channels, channels - 1);
      EXPECT_NEAR(test::ZeroCrossingFrequency(all, 2, 0, 44100), left, left / 100);
      EXPECT_NEAR(test::ZeroCrossingFrequency(all, 2, 1, 44100), right, right / 100);
    }
    EXPECT_GT(test::PeakLevel(all, 2, 0), 32767 * test::kSineAmplitude * 0.5);
  }
}

TEST_F(DecoderAudio, RateChangeMidStreamRebuildsTheResampler) {
  LogCapture log;
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kRateChangeTs.name))) << d.LastErrMsg();
  const int st = d.FirstAudioStreamIndex();
  ASSERT_GE(st, 0);
  const std::vector<std::int16_t> all = DecodeAll(d);
  const auto& f = test::kRateChangeTs.sound;
  const int second = test::kRateChangeTsSecondRate;
  char text[200];
  std::snprintf(text, sizeof text, "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels", st,
                f.sample_rate, f.sample_format, f.channels, second, f.sample_format, f.channels);
  EXPECT_EQ(log.count(llInfo, text), 1) << text;
  for (int rate : {f.sample_rate, second}) {
    std::snprintf(text, sizeof text, "need resample %d Hz %s %d channels to 44100 Hz s16 2 channels", rate,
                  f.sample_format, f.channels);
    EXPECT_EQ(log.count(llInfo, text), 1) << text;
  }
  EXPECT_NEAR(all.size() / 2 / 44100.0, test::kRateChangeTs.duration, 0.1);
  // The sine goes on after the switch.
  const std::size_t half = std::size_t(test::kRateChangeTsSwitch * 44100) * 2;
  const std::vector<std::int16_t> tail(all.begin() + half + 8820, all.end());
  EXPECT_NEAR(test::ZeroCrossingFrequency(tail, 2, 0, 44100), 440.0, 2.0);
}

TEST_F(DecoderAudio, DesiredFormatChangesTakeEffectOnTheNextChunk) {
  LogCapture log;
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kStereo44kWav.name))) << d.LastErrMsg();
  ASSERT_TRUE(d.DecodeAudio(-1));
  d.SetDesireAudioChannels(1);
  EXPECT_FALSE(d.WaveInfo().Ready) << "the held chunk is dropped";
  EXPECT_EQ(d.WaveInfo().BytesPerSecond, 88200);
  std::vector<std::int16_t> mono;
  for (int i = 0; i < 20 && d.DecodeAudio(-1); ++i) {
    EXPECT_EQ(d.WaveInfo().Channels, 1);
    const auto* p = reinterpret_cast<const std::int16_t*>(d.WaveInfo().Buffer);
    mono.insert(mono.end(), p, p + d.WaveInfo().Size / 2);
  }
  EXPECT_EQ(log.count(llInfo, "need resample 44100 Hz s16 2 channels to 44100 Hz s16 1 channels"), 1);
  EXPECT_GT(test::PeakLevel(mono, 1, 0), 1000);

  d.SetDesireAudioSampleRate(22050);
  ASSERT_TRUE(d.DecodeAudio(-1));
  EXPECT_EQ(d.WaveInfo().SampleRate, 22050);
  EXPECT_EQ(log.count(llInfo, "need resample 44100 Hz s16 2 channels to 22050 Hz s16 1 channels"), 1);
  // Values that cannot describe sound are not taken.
  d.SetDesireAudioChannels(0);
  d.SetDesireAudioSampleRate(-5);
  EXPECT_EQ(d.DesireAudioChannels(), 1);
  EXPECT_EQ(d.DesireAudioSampleRate(), 22050);
}

TEST_F(DecoderAudio, ReadAudioHandsOutTheSameBytesInAnyReadSize) {
  TFFDecoder chunks;
  ASSERT_TRUE(chunks.LoadFile(MediaPath(test::kFloatPlanarM4a.name))) << chunks.LastErrMsg();
  std::vector<std::uint8_t> want;
  while (chunks.DecodeAudio(-1))
    want.insert(want.end(), chunks.WaveInfo().Buffer, chunks.WaveInfo().Buffer + chunks.WaveInfo().Size);

  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kFloatPlanarM4a.name))) << d.LastErrMsg();
  std::vector<std::uint8_t> got;
  std::uint8_t buf[1000];
  // A read larger than the chunk gives the chunk's remainder; a read without a buffer tells what is
  // available and consumes nothing.
  int n = d.ReadAudio(buf, 1000, -1);
  ASSERT_EQ(n, 1000);
  got.insert(got.end(), buf, buf + n);
  const int rest = d.WaveInfo().Size - 1000;
  EXPECT_EQ(d.ReadAudio(nullptr, 1 << 20, -1), rest);
  EXPECT_EQ(d.ReadAudio(nullptr, 10, -1), 10);
  std::vector<std::uint8_t> big(1 << 20);
  EXPECT_EQ(d.ReadAudio(big.data(), int(big.size()), -1), rest);
  got.insert(got.end(), big.begin(), big.begin() + rest);
  for (int size : {1, 7, 333, 4096, 1 << 20}) {
    for (int i = 0; i < 20 && (n = d.ReadAudio(big.data(), size, -1)) > 0; ++i) got.insert(got.end(), big.data(), big.data() + n);
  }
  while ((n = d.ReadAudio(big.data(), 5000, -1)) > 0) got.insert(got.end(), big.data(), big.data() + n);
  EXPECT_EQ(n, -1) << "end of the stream";
  EXPECT_EQ(d.ReadAudio(big.data(), 5000, -1), -1);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(DecoderAudio, ChunkTimesAndSeeking) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kStereoMp3.name))) << d.LastErrMsg();
  // The first packet gives only what is left after the encoder's delay (its time is the packet's,
  // before the delay); then one MP3 frame of 1152 samples per packet, each chunk starting where the
  // one before ended.
  ASSERT_TRUE(d.DecodeAudio(-1));
  EXPECT_LT(d.WaveInfo().Duration, 26123);
  ASSERT_TRUE(d.DecodeAudio(-1));
  std::int64_t end = d.WaveInfo().PTS + d.WaveInfo().Duration;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(d.DecodeAudio(-1));
    EXPECT_NEAR(double(d.WaveInfo().Duration), 1152 * 1e6 / 44100, 1);
    EXPECT_NEAR(double(d.WaveInfo().PTS), double(end), 30);
    end = d.WaveInfo().PTS + d.WaveInfo().Duration;
  }
  ASSERT_TRUE(d.Seek(2000000, {sfBackward})) << d.LastErrMsg();
  EXPECT_FALSE(d.WaveInfo().Ready);
  ASSERT_TRUE(d.DecodeAudio(-1));
  EXPECT_NEAR(double(d.WaveInfo().PTS), 2000000, 60000);
}

TEST_F(DecoderAudio, FailuresAndTheirTexts) {
  TFFDecoder d;
  EXPECT_FALSE(d.DecodeAudio(-1));
  EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
  EXPECT_EQ(d.ReadAudio(nullptr, 10, -1), -1);

  ASSERT_TRUE(d.LoadFile(MediaPath(test::kVideoOnlyMp4.name))) << d.LastErrMsg();
  EXPECT_FALSE(d.DecodeAudio(-1));
  EXPECT_EQ(d.LastErrMsg(), "no audio stream.");
  EXPECT_EQ(d.Decode(dtAudio), drError);

  ASSERT_TRUE(d.LoadFile(MediaPath(test::kH264AacMp4.name))) << d.LastErrMsg();
  EXPECT_FALSE(d.DecodeAudio(0));
  EXPECT_EQ(d.LastErrMsg(), "stream #0 is not audio stream.");
  EXPECT_FALSE(d.DecodeAudio(5));
  EXPECT_EQ(d.LastErrMsg(), "stream index #5 is invalid.");
  ASSERT_TRUE(d.DecodeAudio(1)) << d.LastErrMsg();
  EXPECT_EQ(d.WaveInfo().StreamIndex, 1);
  // A truncated file gives what it has, then ends.
  TFFDecoder t;
  ASSERT_TRUE(t.LoadFile(MediaPath(test::kTruncatedMp4))) << t.LastErrMsg();
  int chunks = 0;
  while (t.DecodeAudio(-1)) ++chunks;
  EXPECT_GT(chunks, 0);
  EXPECT_FALSE(t.DecodeAudio(-1));
}

TEST_F(DecoderAudio, SecondAudioStreamOfATaggedFile) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kTaggedMkv.name))) << d.LastErrMsg();
  std::vector<std::int16_t> all;
  while (d.DecodeAudio(2)) {
    const auto* p = reinterpret_cast<const std::int16_t*>(d.WaveInfo().Buffer);
    all.insert(all.end(), p, p + d.WaveInfo().Size / 2);
    EXPECT_EQ(d.WaveInfo().StreamIndex, 2);
  }
  EXPECT_NEAR(test::ZeroCrossingFrequency(all, 2, 0, 44100), test::kTaggedMkvSecondSine, 3.0);
}

}  // namespace
}  // namespace vantor

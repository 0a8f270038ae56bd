// The tools for people, end to end on the generated media: vantor-frames writes PNG pictures that
// decode back to the right frame, vantor-audio writes a WAV file of the right length and pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "support/media.h"
#include "support/sound_measure.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::MediaPath;
using test::RunProgram;
using test::TempDir;

const std::string kFrames = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-frames";
const std::string kAudio = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-audio";
const std::string kPlay = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-play";

class VantorTools : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }

  struct Picture {
    int counter = -1;
    TPixelRGB centre;
    int width = 0;
  };
  // Decodes a written PNG through the pack and reads its frame counter and centre colour.
  static Picture ReadPng(const std::string& path) {
    Picture p;
    TFFDecoder d;
    EXPECT_TRUE(d.LoadFile(path)) << d.LastErrMsg();
    if (!d.Decode(-1)) {
      ADD_FAILURE() << path << ": " << d.LastErrMsg();
      return p;
    }
    const TFrameInfo& f = d.FrameInfo();
    EXPECT_EQ(f.PixFmt, AV_PIX_FMT_RGB24) << path;
    p.counter = test::ReadFrameCounter(f.Picture.data[0], f.Picture.linesize[0], f.Width);
    p.width = f.Width;
    TBitmap bmp;
    EXPECT_TRUE(d.CopyToBitmap(&bmp));
    p.centre = bmp.Pixel(bmp.Width() / 2, bmp.Height() / 2);
    return p;
  }

  static std::vector<std::string> Pngs(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static void ExpectSegment(const Picture& p, int fps) {
    const test::Rgb want = test::SegmentColour(p.counter, fps);
    EXPECT_NEAR(p.centre.R, want.r, 48);
    EXPECT_NEAR(p.centre.G, want.g, 48);
    EXPECT_NEAR(p.centre.B, want.b, 48);
  }
};

TEST_F(VantorTools, FramesAtTimesWritesThePicturesOfThoseTimes) {
  TempDir dir;
  const std::string out = dir.file("pictures");
  std::string stdout_text;
  ASSERT_EQ(RunProgram(kFrames, {MediaPath(test::kH264AacMp4.name), "--at", "1", "2.5", "00:03.2", "-o", out},
                       stdout_text),
            0);
  const std::vector<std::string> want = {"frame_00-00-01.000.png", "frame_00-00-02.480.png", "frame_00-00-03.200.png"};
  ASSERT_EQ(Pngs(out), want);
  // The picture shown at a time is the last frame at or before it (2.5 s falls between two frames).
  const double seconds[] = {1.0, 2.5, 3.2};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    const Picture p = ReadPng(out + "/" + want[i]);
    EXPECT_EQ(p.width, test::kH264AacMp4.video.width);
    EXPECT_EQ(p.counter, int(std::floor(seconds[i] * test::kH264AacMp4.video.fps + 1e-9)));
    ExpectSegment(p, test::kH264AacMp4.video.fps);
  }
}

// The picture shown at a time on containers whose seeks used to land late (MPEG-TS with B-frames
// and a start one hour in) or round picture times (WebM at 15 fps), colours within 4 levels.
TEST_F(VantorTools, FramesAtTimesAreExactOnEveryContainer) {
  struct Case {
    const test::MediaFacts* m;
    std::vector<std::string> times;
    std::vector<int> counters;
  } cases[] = {
      {&test::kH264OffsetTs, {"0", "0.5", "1", "3.99"}, {0, 12, 25, 99}},
      {&test::kVp8Webm, {"0", "0.0667", "0.1", "0.1334", "3.99"}, {0, 1, 1, 2, 59}},
      {&test::kMpeg2Ps, {"0", "0.5", "2.52", "3.96"}, {0, 12, 63, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m->name);
    TempDir dir;
    std::vector<std::string> args = {MediaPath(c.m->name), "--at"};
    args.insert(args.end(), c.times.begin(), c.times.end());
    args.insert(args.end(), {"-o", dir.path()});
    std::string text;
    ASSERT_EQ(RunProgram(kFrames, args, text), 0) << text;
    const std::vector<std::string> files = Pngs(dir.path());
    std::vector<int> counters;
    for (const std::string& f : files) {
      const Picture p = ReadPng(dir.file(f));
      counters.push_back(p.counter);
      const test::Rgb want = test::SegmentColour(p.counter, c.m->video.fps);
      EXPECT_NEAR(p.centre.R, want.r, 4) << f;
      EXPECT_NEAR(p.centre.G, want.g, 4) << f;
      EXPECT_NEAR(p.centre.B, want.b, 4) << f;
    }
    // Two times that show the same picture write it once.
    std::vector<int> distinct = c.counters;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(counters, distinct);
  }
}

// What a person sees: a 90-degree display matrix turns the picture, non-square pixels stretch it;
// --raw keeps the coded picture.
TEST_F(VantorTools, FramesAreWrittenAsShownUnlessRaw) {
  struct Case {
    const test::MediaFacts* m;
    bool raw;
    int width, height;
  } cases[] = {
      {&test::kRotatedMp4, false, 240, 320},
      {&test::kRotatedMp4, true, 320, 240},
      {&test::kAnamorphicMkv, false, 640, 360},
      {&test::kAnamorphicMkv, true, 480, 360},
      {&test::kH264AacMp4, false, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.m->name) + (c.raw ? " --raw" : ""));
    TempDir dir;
    std::vector<std::string> args = {MediaPath(c.m->name), "--at", "0.2", "-o", dir.path()};
    if (c.raw) args.push_back("--raw");
    std::string text;
    ASSERT_EQ(RunProgram(kFrames, args, text), 0) << text;
    const std::vector<std::string> files = Pngs(dir.path());
    ASSERT_EQ(files.size(), 1u);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(dir.file(files[0]))) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode(-1));
    EXPECT_EQ(d.FrameInfo().Width, c.width);
    EXPECT_EQ(d.FrameInfo().Height, c.height);
    const int counter = test::ReadFrameCounter(d.FrameInfo().Picture.data[0], d.FrameInfo().Picture.linesize[0],
                                               d.FrameInfo().Width);
    // The counter bar stays readable where the picture is neither turned nor stretched.
    if (c.raw || c.m == &test::kH264AacMp4) {
      EXPECT_EQ(counter, 5);
    }
    // Turned clockwise, the counter's first (most significant, black) block is at the top right and
    // the bar runs down the right edge.
    if (c.m == &test::kRotatedMp4 && !c.raw) {
      TBitmap bmp;
      ASSERT_TRUE(d.CopyToBitmap(&bmp));
      const TPixelRGB barEnd = bmp.Pixel(c.width - 8, 150);   // block 15 of the counter (bit 0 = 1)
      const TPixelRGB colour = bmp.Pixel(c.width / 2, 150);  // the frame's colour
      EXPECT_GT(barEnd.R + barEnd.G + barEnd.B, 600) << "white block of counter 5 on the right edge";
      EXPECT_NEAR(colour.R, test::SegmentColour(5, 25).r, 8);
    }
  }
}

TEST_F(VantorTools, FramesEveryBelowOneIntervalWritesEachPictureOnce) {
  const auto& v = test::kVp8Webm.video;
  TempDir dir;
  std::string text;
  ASSERT_EQ(RunProgram(kFrames, {MediaPath(test::kVp8Webm.name), "--every", "0.01", "-o", dir.path()}, text), 0);
  const std::vector<std::string> every = Pngs(dir.path());
  ASSERT_EQ(every.size(), std::size_t(v.frames));
  for (std::size_t i = 0; i < every.size(); ++i) EXPECT_EQ(ReadPng(dir.file(every[i])).counter, int(i)) << every[i];
}

TEST_F(VantorTools, FramesEveryAndKeyframes) {
  const auto& v = test::kMpeg4Mp2Avi.video;
  TempDir dir;
  std::string text;
  ASSERT_EQ(RunProgram(kFrames, {MediaPath(test::kMpeg4Mp2Avi.name), "--every", "1", "-o", dir.file("every")}, text), 0);
  const std::vector<std::string> every = Pngs(dir.file("every"));
  ASSERT_EQ(every.size(), std::size_t(test::kMpeg4Mp2Avi.duration));
  for (std::size_t i = 0; i < every.size(); ++i) EXPECT_EQ(ReadPng(dir.file("every/" + every[i])).counter, int(i) * v.fps);

  ASSERT_EQ(RunProgram(kFrames, {MediaPath(test::kMpeg4Mp2Avi.name), "--keyframes", "-o", dir.file("keys")}, text), 0);
  const std::vector<std::string> keys = Pngs(dir.file("keys"));
  ASSERT_EQ(keys.size(), std::size_t((v.frames + v.keyframe_interval - 1) / v.keyframe_interval));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Picture p = ReadPng(dir.file("keys/" + keys[i]));
    EXPECT_EQ(p.counter, int(i) * v.keyframe_interval) << keys[i];
    ExpectSegment(p, v.fps);
  }
}

// The end of the pictures: a time after the last picture of a cut file (whose header still declares
// the whole length) is past the end as on an intact file, and an --every series stops at the last
// picture without a word about a time the tool chose itself; the summary counts the files written.
TEST_F(VantorTools, FramesStopAtTheLastPictureOfACutFile) {
  const std::string cut = MediaPath(test::kIrregularKeysCutWebm);
  const std::string whole = MediaPath(test::kIrregularKeysWebm.name);
  const int fps = test::kIrregularKeysWebm.video.fps;
  // The cut file's last picture, found by decoding it through.
  std::int64_t last = -1;
  {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(cut)) << d.LastErrMsg();
    while (d.Decode(-1)) last = d.FrameInfo().PTS;
  }
  ASSERT_GT(last, 2000000);
  ASSERT_LT(last + 1000000 / fps, 5000000) << "the cut leaves no picture at 5 s";
  // The whole seconds that still show a picture of the cut file.
  std::vector<std::string> cutSeconds;
  for (int s = 0; s * 1000000 < last + 1000000 / fps; ++s)
    cutSeconds.push_back("frame_00-00-0" + std::to_string(s) + ".000.png");

  struct Case {
    std::string file;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> files;  // empty with `count`: only their number is known
    std::size_t count;
    bool pastEnd;  // "past the end" is reported
  } cases[] = {
      {cut, {"--at", "5"}, 1, {}, 0, true},
      {whole, {"--at", "5"}, 0, {"frame_00-00-05.000.png"}, 1, false},
      {cut, {"--at", "1", "5"}, 1, {"frame_00-00-01.000.png"}, 1, true},
      {whole, {"--at", "11"}, 1, {}, 0, true},
      {cut, {"--every", "1"}, 0, cutSeconds, cutSeconds.size(), false},
      {whole, {"--every", "1"}, 0, {}, 10, false},
      {whole, {"--every", "0.5"}, 0, {}, 20, false},
  };
  for (const Case& c : cases) {
    std::string cmd = fs::path(c.file).filename().string();
    for (const std::string& a : c.args) cmd += " " + a;
    SCOPED_TRACE(cmd);
    TempDir dir;
    std::vector<std::string> args = {c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", dir.path()});
    std::string out, err;
    EXPECT_EQ(RunProgram(kFrames, args, out, err), c.status) << err;
    const std::vector<std::string> files = Pngs(dir.path());
    EXPECT_EQ(files.size(), c.count) << err;
    if (!c.files.empty()) {
      EXPECT_EQ(files, c.files);
    }
    EXPECT_EQ(err.find("past the end") != std::string::npos, c.pastEnd) << err;
    EXPECT_NE(err.find(std::to_string(files.size()) + " picture(s) written"), std::string::npos) << err;
  }
}

// The generated clip's key pictures stand where its facts say.
TEST_F(VantorTools, FramesKeyframesOfTheIrregularClip) {
  TempDir dir;
  std::string text;
  ASSERT_EQ(RunProgram(kFrames, {MediaPath(test::kIrregularKeysWebm.name), "--keyframes", "-o", dir.path()}, text), 0);
  const std::vector<std::string> want = {"frame_00-00-00.000.png", "frame_00-00-01.000.png", "frame_00-00-03.267.png",
                                         "frame_00-00-07.267.png"};
  ASSERT_EQ(Pngs(dir.path()), want);
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(ReadPng(dir.file(want[i])).counter, test::kIrregularKeyFrames[i]) << want[i];
}

TEST_F(VantorTools, BadInputEndsWithAnErrorStatus) {
  TempDir dir;
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {kFrames, {MediaPath(test::kH264AacMp4.name)}, 2},                               // no mode
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--at"}, 2},                       // no time
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--every", "0"}, 2},
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--every", "-1"}, 2},
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--every", "0.0000001"}, 2},  // below a microsecond
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--at", "99:99:99"}, 2},
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--at", "1:60"}, 2},
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--at", "1.2.3"}, 2},
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--keyframes", "--at", "1"}, 2},  // two modes
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--bogus"}, 2},
      {kFrames, {dir.file("missing.mp4"), "--keyframes", "-o", dir.path()}, 1},
      {kFrames, {MediaPath(test::kTextMp4), "--keyframes", "-o", dir.path()}, 1},
      {kFrames, {MediaPath(test::kStereo44kWav.name), "--at", "1", "-o", dir.path()}, 1},  // no video
      {kFrames, {MediaPath(test::kH264AacMp4.name), "--at", "60", "-o", dir.path()}, 1},    // past the end
      {kAudio, {MediaPath(test::kStereo44kWav.name)}, 2},                                   // no -o
      {kAudio, {MediaPath(test::kStereo44kWav.name), "-o", dir.file("x.wav"), "--channels", "9"}, 2},
      {kAudio, {MediaPath(test::kStereo44kWav.name), "-o", dir.file("x.wav"), "--rate", "abc"}, 2},
      {kAudio, {MediaPath(test::kVideoOnlyMp4.name), "-o", dir.file("x.wav")}, 1},            // no sound
      {kAudio, {MediaPath(test::kH264AacMp4.name), "-o", dir.file("x.wav"), "--stream", "0"}, 1},  // video
      {kAudio, {MediaPath(test::kTaggedMkv.name), "-o", dir.file("x.wav"), "--stream", "3"}, 1},   // none
      {kAudio, {dir.file("missing.wav"), "-o", dir.file("x.wav")}, 1},
  };
  for (const Case& c : cases) {
    std::string cmd = fs::path(c.program).filename().string();
    for (const auto& a : c.args) cmd += " " + a;
    SCOPED_TRACE(cmd);
    std::string text;
    const int status = RunProgram(c.program, c.args, text);
    EXPECT_EQ(status, c.status);
  }
  EXPECT_TRUE(Pngs(dir.path()).empty());
  EXPECT_FALSE(fs::exists(dir.file("x.wav"))) << "no partial output is left";
}

struct Wav {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> b {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Wav w;
  auto u16 = [&](std::size_t at) { return unsigned(std::uint8_t(b[at])) | unsigned(std::uint8_t(b[at + 1])) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVEfmt ", 8) ||
      std::memcmp(b.data() + 36, "data", 4)) {
    ADD_FAILURE() << path << " is no WAV file";
    return w;
  }
  EXPECT_EQ(u32(4), b.size() - 8);
  EXPECT_EQ(u32(40), b.size() - 44);
  w.format = int(u16(20));
  w.channels = int(u16(22));
  w.rate = int(u32(24));
  w.bits = int(u16(34));
  EXPECT_EQ(u32(16), 16u) << "PCM format chunk size";
  EXPECT_EQ(u32(28), unsigned(w.rate * w.channels * w.bits / 8)) << "bytes per second";
  EXPECT_EQ(u16(32), unsigned(w.channels * w.bits / 8)) << "block align";
  w.samples.resize((b.size() - 44) / 2);
  std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
  return w;
}

TEST_F(VantorTools, AudioWritesTheSoundAsWav) {
  TempDir dir;
  std::string text;
  ASSERT_EQ(RunProgram(kAudio, {MediaPath(test::kStereo48kWav.name), "-o", dir.file("stereo.wav")}, text), 0);
  const Wav s = ReadWav(dir.file("stereo.wav"));
  EXPECT_EQ(s.format, 1);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.rate, 44100);
  EXPECT_EQ(s.bits, 16);
  EXPECT_NEAR(s.samples.size() / 2 / 44100.0, test::kStereo48kWav.duration, 0.01);
  EXPECT_NEAR(test::ZeroCrossingFrequency(s.samples, 2, 0, 44100), 440.0, 1.0);
  EXPECT_NEAR(test::ZeroCrossingFrequency(s.samples, 2, 1, 44100), 880.0, 1.0);

  ASSERT_EQ(RunProgram(kAudio, {MediaPath(test::kMono8kWav.name), "-o", dir.file("mono.wav"), "--rate", "16000",
                                "--channels", "1"},
                       text),
            0);
  const Wav m = ReadWav(dir.file("mono.wav"));
  EXPECT_EQ(m.channels, 1);
  EXPECT_EQ(m.rate, 16000);
  EXPECT_NEAR(m.samples.size() / 16000.0, test::kMono8kWav.duration, 0.01);
  EXPECT_NEAR(test::ZeroCrossingFrequency(m.samples, 1, 0, 16000), 440.0, 1.0);

  // MP4 with AAC: the encoder's padding at the end is not sound; the length is the declared one.
  ASSERT_EQ(RunProgram(kAudio, {MediaPath(test::kH264AacMp4.name), "-o", dir.file("aac.wav"), "--rate", "48000"}, text),
            0);
  const Wav a = ReadWav(dir.file("aac.wav"));
  EXPECT_NEAR(a.samples.size() / 2 / 48000.0, test::kH264AacMp4.duration, 0.001);

  // A stream that is not sound is refused (the message names the streams that are).
  ASSERT_EQ(RunProgram(kAudio, {MediaPath(test::kTaggedMkv.name), "-o", dir.file("none.wav"), "--stream", "0"}, text), 1);

  // The second sound stream of a file with two.
  ASSERT_EQ(RunProgram(kAudio, {MediaPath(test::kTaggedMkv.name), "-o", dir.file("second.wav"), "--stream", "2"}, text), 0);
  const Wav t = ReadWav(dir.file("second.wav"));
  EXPECT_NEAR(test::ZeroCrossingFrequency(t.samples, 2, 0, 44100), test::kTaggedMkvSecondSine, 2.0);
}

// The statistics line reports the rectangle the last picture was shown in; the headless surface
// takes the picture's size, turned upright by the stream's rotation unless --no-autorotate.
// A play-time limit with --repeat loop starts the media again and again: the positions fall back to
// the start, never before it (the sound device's buffer made the audio clock read -65 ms after each
// restart), and the only psStop is the one at the end.
TEST_F(VantorTools, PlayLoopRestartsAtTheStartWithoutStopping) {
  for (const char* file : {test::kStereoMp3.name, test::kStereo44kWav.name, test::kH264AacMp4.name}) {
    SCOPED_TRACE(file);
    std::string out;
    ASSERT_EQ(RunProgram(kPlay, {"--headless", "--repeat", "loop", "--play-time", "0.5", "--quit-after", "2.5",
                                 MediaPath(file)},
                         out),
              0)
        << out;
    std::vector<std::int64_t> positions;
    std::vector<std::string> states;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = out.substr(at, end - at);
      if (line.rfind("position ", 0) == 0) positions.push_back(std::stoll(line.substr(9)));
      if (line.rfind("state ", 0) == 0) states.push_back(line.substr(6));
    }
    ASSERT_FALSE(positions.empty()) << out;
    int restarts = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      EXPECT_GE(positions[i], 0) << i;
      if (i > 0 && positions[i] < positions[i - 1]) ++restarts;
      EXPECT_LT(positions[i], 1500000) << i;  // back well before the end
    }
    EXPECT_GE(restarts, 1) << out;
    const std::vector<std::string> want = {"psPlay", "psStop"};
    EXPECT_EQ(states, want) << out;
  }
}

TEST_F(VantorTools, PlayStatsGiveTheDisplayRectangleWithAndWithoutRotation) {
  struct Case {
    const char* file;
    std::vector<std::string> extra;
    const char* display;
  } cases[] = {
      {test::kH264Mkv.name, {}, "display=320x240"},
      {test::kRotatedMp4.name, {}, "display=240x320"},
      {test::kRotatedMp4.name, {"--no-autorotate"}, "display=320x240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.extra.empty() ? "" : " " + c.extra[0]));
    std::vector<std::string> args = {"--headless", "--stats", "--quit-after", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(MediaPath(c.file));
    std::string out;
    ASSERT_EQ(RunProgram(kPlay, args, out), 0) << out;
    const std::size_t at = out.find("stats shown=");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_EQ(line.find("shown=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(" ") + c.display), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vantor

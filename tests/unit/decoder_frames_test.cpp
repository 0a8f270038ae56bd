// Picture decoding and seeking of TFFDecoder on the generated media, whose pictures carry their own
// frame number (the counter bar) and a colour that changes every second.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/deinterlace.h"
#include "decoder/ff_decoder.h"
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "platform/exception.h"
#include "support/log_capture.h"
#include "support/format_converter.h"
#include "support/media.h"
#include "support/small_media.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vantor {
namespace {

using test::MediaFacts;
using test::MediaPath;

constexpr std::int64_t kSecond = 1000000;

class DecoderFrames : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }

  // The frame number drawn into the held picture (-1 when unreadable).
  static int Counter(const TFFDecoder& d) {
    const TFrameInfo& f = d.FrameInfo();
    if (!f.Ready) return -1;
    return test::ReadFrameCounterLuma(f.Picture.data[0], f.Picture.linesize[0], f.Width);
  }

  static void ExpectColour(TFFDecoder& d, test::Rgb want, const std::string& where) {
    TBitmap bmp;
    ASSERT_TRUE(d.CopyToBitmap(&bmp)) << d.LastErrMsg();
    ASSERT_EQ(bmp.Width(), d.FrameInfo().Width);
    ASSERT_EQ(bmp.Height(), d.FrameInfo().Height);
    const TPixelRGB p = bmp.Pixel(bmp.Width() / 2, bmp.Height() / 2);
    EXPECT_NEAR(p.R, want.r, 48) << where;
    EXPECT_NEAR(p.G, want.g, 48) << where;
    EXPECT_NEAR(p.B, want.b, 48) << where;
  }
};

constexpr const MediaFacts* kVideoFiles[] = {&test::kH264AacMp4, &test::kMpeg4Mp2Avi, &test::kProgramTs};
// Containers with a key-frame index: a backward seek lands exactly on the key frame at or before the
// target. MPEG-TS has none; the libraries find a packet by its time stamp, which is seldom a key frame,
// and decoding resumes at the next key frame.
constexpr const MediaFacts* kIndexedFiles[] = {&test::kH264AacMp4, &test::kMpeg4Mp2Avi};

TEST_F(DecoderFrames, EveryPictureInOrderWithItsTimeThenEndOfFile) {
  for (const MediaFacts* m : kVideoFiles) {
    SCOPED_TRACE(m->name);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(MediaPath(m->name))) << d.LastErrMsg();
    int n = 0;
    while (d.Decode(-1)) {
      ASSERT_EQ(Counter(d), n) << "picture order";
      EXPECT_EQ(d.FrameInfo().PTS, n * kSecond / m->video.fps) << "frame " << n;
      EXPECT_EQ(d.FrameInfo().IsKeyFrame, n % m->video.keyframe_interval == 0) << "frame " << n;
      EXPECT_EQ(d.FrameInfo().Width, m->video.width);
      ++n;
    }
    EXPECT_EQ(n, m->video.frames);
    EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
    d.SetDeinterlace(false);
    EXPECT_FALSE(d.Decode(-1));
    EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
    // A seek makes decoding possible again, from the first picture.
    ASSERT_TRUE(d.Seek(0, {sfBackward}));
    ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
    EXPECT_EQ(Counter(d), 0);
  }
}

TEST_F(DecoderFrames, SeekToTimeGivesThePictureOfThatTime) {
  // Seek back to the key frame at or before the time, then decode up to the time: the picture found
  // shows the frame number and colour of that time.
  const std::int64_t times[] = {0, 480000, 1000000, 2520000, 2960000, 2000000, 40000};
  for (const MediaFacts* m : kIndexedFiles) {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(MediaPath(m->name))) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode(-1));
    for (std::int64_t t : times) {
      SCOPED_TRACE(std::string(m->name) + " at " + std::to_string(t));
      ASSERT_TRUE(d.Seek(t, {sfBackward})) << d.LastErrMsg();
      EXPECT_FALSE(d.FrameInfo().Ready) << "a seek drops the held picture";
      do {
        ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
      } while (d.FrameInfo().PTS < t);
      const int frame = int(t * m->video.fps / kSecond);
      EXPECT_EQ(d.FrameInfo().PTS, t);
      EXPECT_EQ(Counter(d), frame);
      ExpectColour(d, test::SegmentColour(frame, m->video.fps), "colour");
    }
    // Back to the start without the backward flag: the target half a frame before the first picture
    // still finds it.
    ASSERT_TRUE(d.Seek(0, {}));
    ASSERT_TRUE(d.Decode(-1));
    EXPECT_EQ(Counter(d), 0) << m->name;
  }
  // Without an index the picture found still carries its own time.
  TFFDecoder ts;
  ASSERT_TRUE(ts.LoadFile(MediaPath(test::kProgramTs.name))) << ts.LastErrMsg();
  for (std::int64_t t : {0, 480000, 1000000, 2000000}) {
    ASSERT_TRUE(ts.Seek(t, {sfBackward})) << ts.LastErrMsg();
    ASSERT_TRUE(ts.Decode(-1)) << ts.LastErrMsg();
    EXPECT_EQ(ts.FrameInfo().PTS, Counter(ts) * kSecond / test::kProgramTs.video.fps) << t;
  }
}

// Targets at the ends of the time range, on a file whose start time is not 0: the start time is added
// without wrapping around, and a decode afterwards still gives a picture or the end.
TEST_F(DecoderFrames, SeekTargetsAtTheEndsOfTheRangeDoNotWrap) {
  for (std::int64_t t : {INT64_MAX, INT64_MIN + 1, INT64_MAX - 1}) {
    TFFDecoder ts;
    ASSERT_TRUE(ts.LoadFile(MediaPath(test::kProgramTs.name))) << ts.LastErrMsg();
    ts.Seek(t, {});
    ts.Seek(t, {sfBackward});
    ASSERT_TRUE(ts.Seek(0, {sfBackward})) << t;
    ASSERT_TRUE(ts.Decode(-1)) << ts.LastErrMsg();
    EXPECT_EQ(ts.FrameInfo().PTS, Counter(ts) * kSecond / test::kProgramTs.video.fps) << t;
  }
}

TEST_F(DecoderFrames, ByteSeekAndForwardSeekPastTheLastKeyFrame) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kProgramTs.name))) << d.LastErrMsg();
  ASSERT_TRUE(d.Seek(d.FileSize() / 2, {sfByte})) << d.LastErrMsg();
  ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
  const int middle = Counter(d);
  EXPECT_GT(middle, 10);
  EXPECT_LT(middle, test::kProgramTs.video.frames - 10);
  EXPECT_GT(d.Position(), d.FileSize() / 2);

  // No key frame follows 3.9 s: the forward seek fails and is retried backward, landing on the last
  // key frame.
  TFFDecoder m;
  ASSERT_TRUE(m.LoadFile(MediaPath(test::kH264AacMp4.name))) << m.LastErrMsg();
  ASSERT_TRUE(m.Decode(-1));
  ASSERT_TRUE(m.Seek(3900000, {})) << m.LastErrMsg();
  ASSERT_TRUE(m.Decode(-1));
  EXPECT_EQ(Counter(m), 96);
}

TEST_F(DecoderFrames, KeyFrameStepsFollowTheKeyFrameInterval) {
  for (const MediaFacts* m : kVideoFiles) {
    SCOPED_TRACE(m->name);
    const int gop = m->video.keyframe_interval;
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(MediaPath(m->name))) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode(-1));
    std::vector<int> forward;
    // Past the last key frame the forward seek fails and falls back to backward: the step stays there.
    while (d.DecodeNextKeyFrame(-1)) {
      ASSERT_TRUE(d.FrameInfo().IsKeyFrame);
      if (!forward.empty() && forward.back() == Counter(d)) break;
      forward.push_back(Counter(d));
      ASSERT_LT(forward.size(), 20u);
    }
    std::vector<int> want;
    for (int k = gop; k < m->video.frames; k += gop) want.push_back(k);
    EXPECT_EQ(forward, want);

    // Back from inside a group: its own key frame; from a key frame: the one before; from the first
    // key frame there is nothing earlier: the step fails and the first picture stays held, so that a
    // loop of steps back ends.
    ASSERT_TRUE(d.Seek(30 * kSecond / m->video.fps, {sfBackward}));
    do ASSERT_TRUE(d.Decode(-1));
    while (Counter(d) < 30);
    std::vector<int> back;
    while (d.DecodePreviousKeyFrame(-1)) {
      EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
      back.push_back(Counter(d));
      ASSERT_LT(back.size(), 10u);
    }
    ASSERT_EQ(gop, 12);
    EXPECT_EQ(back, (std::vector<int> {24, 12, 0}));
    EXPECT_EQ(Counter(d), 0);
    EXPECT_NE(d.LastErrMsg().find("Could not seek to the previous key-frame. "), std::string::npos) << d.LastErrMsg();
  }
}

TEST_F(DecoderFrames, OnePictureBack) {
  struct Case {
    int decoded;  // pictures decoded from the start
    int want;     // counter after DecodePreviousFrame
  } cases[] = {{3, 1}, {31, 29}, {26, 24}, {25, 23}, {13, 11}, {14, 12}};
  for (const MediaFacts* m : kVideoFiles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m->name) + " after " + std::to_string(c.decoded));
      TFFDecoder d;
      ASSERT_TRUE(d.LoadFile(MediaPath(m->name))) << d.LastErrMsg();
      for (int i = 0; i < c.decoded; ++i) ASSERT_TRUE(d.Decode(-1));
      ASSERT_EQ(Counter(d), c.decoded - 1);
      ASSERT_TRUE(d.DecodePreviousFrame(-1)) << d.LastErrMsg();
      EXPECT_EQ(Counter(d), c.want);
      EXPECT_EQ(d.FrameInfo().PTS, c.want * kSecond / m->video.fps);
      // And forward again from there.
      ASSERT_TRUE(d.Decode(-1));
      EXPECT_EQ(Counter(d), c.want + 1);
    }
  }
}

TEST_F(DecoderFrames, StillPictureIsDecodedOnceAndCannotSeek) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kStillPng.name))) << d.LastErrMsg();
  ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
  const TFrameInfo& f = d.FrameInfo();
  ASSERT_EQ(f.PixFmt, AV_PIX_FMT_RGB24);
  EXPECT_EQ(test::ReadFrameCounter(f.Picture.data[0], f.Picture.linesize[0], f.Width), test::kStillCounter);
  ExpectColour(d, test::kStillColour, "still");
  const std::int64_t pos = d.Position();
  EXPECT_TRUE(d.Decode(-1));
  EXPECT_TRUE(d.Decode(-1));
  EXPECT_EQ(d.Position(), pos) << "nothing read for a held still picture";
  EXPECT_FALSE(d.Seek(0, {}));
  EXPECT_EQ(d.LastErrMsg(), "\"image2\" format cannot to be seeked.");
}

TEST_F(DecoderFrames, PictureSizeChangeMidStream) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kSizeChangeTs.name))) << d.LastErrMsg();
  int n = 0;
  while (d.Decode(-1)) {
    const bool second = n >= test::kSizeChangeTsSwitchFrame;
    ASSERT_EQ(d.FrameInfo().Width, second ? test::kSizeChangeTsSecondWidth : test::kSizeChangeTs.video.width) << n;
    ASSERT_EQ(d.FrameInfo().Height, second ? test::kSizeChangeTsSecondHeight : test::kSizeChangeTs.video.height) << n;
    if (d.FrameInfo().Width >= test::kCounterWidth) {
      EXPECT_EQ(Counter(d), n);
    }
    TBitmap bmp;
    ASSERT_TRUE(d.CopyToBitmap(&bmp));
    EXPECT_EQ(bmp.Width(), d.FrameInfo().Width);
    ++n;
  }
  EXPECT_EQ(n, test::kSizeChangeTs.video.frames);
}

TEST_F(DecoderFrames, DecodeByKindPicksWhicheverComesFirst) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kH264AacMp4.name))) << d.LastErrMsg();
  int video = 0, audio = 0;
  for (TDecodeResult r; (r = d.Decode(dtBoth)) != drError;) {
    if (r == drVideo) {
      EXPECT_EQ(Counter(d), video);
      ++video;
    } else {
      EXPECT_TRUE(d.WaveInfo().Ready);
      EXPECT_GT(d.WaveInfo().Size, 0);
      ++audio;
    }
  }
  EXPECT_EQ(video, test::kH264AacMp4.video.frames);
  EXPECT_GT(audio, 100);  // 4 s of AAC at 48 kHz: about 188 frames of 1024 samples

  TFFDecoder a;
  ASSERT_TRUE(a.LoadFile(MediaPath(test::kStereo44kWav.name))) << a.LastErrMsg();
  EXPECT_EQ(a.Decode(dtVideo), drError);
  EXPECT_EQ(a.LastErrMsg(), "no video stream.");
  EXPECT_EQ(a.Decode(dtAudio), drAudio);
  EXPECT_EQ(a.Decode(dtBoth), drAudio) << "a file without video gives its sound";
}

TEST_F(DecoderFrames, FailuresAndTheirTexts) {
  TFFDecoder d;
  EXPECT_FALSE(d.Decode(-1));
  EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
  EXPECT_FALSE(d.Seek(0, {}));
  EXPECT_EQ(d.Position(), -1);
  TBitmap bmp;
  EXPECT_FALSE(d.CopyToBitmap(&bmp));
  EXPECT_EQ(d.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_EQ(d.GetBitmapPtr(), nullptr);

  ASSERT_TRUE(d.LoadFile(MediaPath(test::kH264AacMp4.name))) << d.LastErrMsg();
  struct Case {
    int index;
    const char* text;
  } cases[] = {{1, "stream #1 is not video stream."}, {7, "stream index #7 is invalid."}};
  for (const Case& c : cases) {
    EXPECT_FALSE(d.Decode(c.index));
    EXPECT_EQ(d.LastErrMsg(), c.text);
    EXPECT_FALSE(d.DecodeNextKeyFrame(c.index));
    EXPECT_FALSE(d.DecodePreviousFrame(c.index));
  }
  EXPECT_FALSE(d.CopyToBitmap(&bmp));
  EXPECT_EQ(d.LastErrMsg(), "picture not ready, please decode first");
  ASSERT_TRUE(d.Decode(0));
  const TDIB* dib = d.GetBitmapPtr();
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->bmWidth, 320);
  EXPECT_EQ(dib->bmHeight, 240);

  // A codec option for the next open whose stream specifier is malformed fails that open like any
  // other failure: no exception escapes the decode call.
  TFFDecoder o;
  ASSERT_TRUE(o.LoadFile(MediaPath(test::kH264AacMp4.name))) << o.LastErrMsg();
  ASSERT_TRUE(o.opt_default("b:zz", "100000"));
  EXPECT_FALSE(o.Decode(-1));
  EXPECT_EQ(o.LastErrMsg(), "Error while opening codec for input file stream #0");

  TFFDecoder s;
  ASSERT_TRUE(s.LoadFile(MediaPath(test::kStereo44kWav.name))) << s.LastErrMsg();
  EXPECT_FALSE(s.Decode(-1));
  EXPECT_EQ(s.LastErrMsg(), "no video stream.");
  EXPECT_FALSE(s.DecodePreviousKeyFrame(-1));
}

TEST_F(DecoderFrames, BadInputsFailCleanly) {
  // A file cut in half gives the pictures it holds, in order, then ends like a whole one; seeking
  // back still works.
  TFFDecoder t;
  ASSERT_TRUE(t.LoadFile(MediaPath(test::kTruncatedMp4))) << t.LastErrMsg();
  int n = 0;
  while (t.Decode(-1)) {
    ASSERT_EQ(Counter(t), n);
    ++n;
  }
  EXPECT_GT(n, 30);
  EXPECT_LT(n, test::kH264AacMp4.video.frames);
  EXPECT_EQ(t.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
  ASSERT_TRUE(t.DecodePreviousFrame(-1)) << t.LastErrMsg();
  ASSERT_TRUE(t.Seek(0, {})) << t.LastErrMsg();
  ASSERT_TRUE(t.Decode(-1)) << t.LastErrMsg();
  EXPECT_EQ(Counter(t), 0);
  while (t.Decode(dtBoth) != drError) {
  }
  EXPECT_EQ(t.LastErrMsg(), "TFFDecoder.Decode() for video and/or audio: stream eof reached.");

  // Empty and plain-text files do not open; the decoder is left without a file.
  for (const char* name : {test::kEmptyMp4, test::kTextMp4}) {
    SCOPED_TRACE(name);
    TFFDecoder d;
    EXPECT_FALSE(d.LoadFile(MediaPath(name)));
    EXPECT_EQ(d.LastErrMsg(), MediaPath(name) + ": Invalid data found when processing input");
    EXPECT_FALSE(d.Decode(-1));
    EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
    EXPECT_EQ(d.ReadAudio(nullptr, 16, -1), -1);
  }
}

TEST_F(DecoderFrames, StepsBackEndAtFrameRatesBeyondAMicrosecond) {
  // Two million pictures a second: the frame interval is below one microsecond, the unit of every
  // step. Each picture is a key frame, so a backward seek to the current time lands on the current
  // picture again; the steps must still move back, not repeat that seek for ever.
  test::TempDir dir;
  test::SmallMediaSpec spec;
  spec.format = "mov";
  spec.video_codec = "mjpeg";
  spec.fps = 2000000;
  spec.frames = 8;
  spec.audio_languages.clear();
  ASSERT_EQ(test::WriteSmallMedia(dir.file("fast.mov"), spec), "");
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(dir.file("fast.mov"))) << d.LastErrMsg();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
  const std::int64_t at = d.FrameInfo().PTS;
  ASSERT_GT(at, 0);
  ASSERT_TRUE(d.DecodePreviousKeyFrame(-1)) << d.LastErrMsg();
  EXPECT_LT(d.FrameInfo().PTS, at);
  ASSERT_TRUE(d.DecodePreviousFrame(-1)) << d.LastErrMsg();
}

TEST_F(DecoderFrames, AdoptedContextRefusesDecodingAndSeeking) {
  TFFDecoder owner;
  ASSERT_TRUE(owner.LoadFile(MediaPath(test::kH264AacMp4.name))) << owner.LastErrMsg();
  TFFDecoder adopter;
  adopter.SetFileHandle(owner.FileHandle());
  EXPECT_THROW(adopter.Decode(-1), Exception);
  EXPECT_EQ(adopter.LastErrMsg(), "file cannot be seeked, handle is readonly.");
  EXPECT_THROW(adopter.Seek(0, {}), Exception);
  EXPECT_THROW(adopter.DecodeAudio(-1), Exception);
  // The owner is not disturbed.
  ASSERT_TRUE(owner.Decode(-1));
  EXPECT_EQ(Counter(owner), 0);
}

TEST_F(DecoderFrames, DeinterlacingKeepsPicturesAndSwitchesItselfOffWhenItCannot) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(MediaPath(test::kH264AacMp4.name))) << d.LastErrMsg();
  d.SetDeinterlace(true);
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(d.Decode(-1));
    // The bar is 16 lines high, so its middle lines are untouched by the vertical filter.
    EXPECT_EQ(Counter(d), n);
  }
  EXPECT_TRUE(d.Deinterlace());

  // 641 x 481 is no multiple of 4: the picture still comes, without deinterlacing.
  test::LogCapture log;
  TFFDecoder odd;
  ASSERT_TRUE(odd.LoadFile(MediaPath(test::kOddSizeMkv.name))) << odd.LastErrMsg();
  odd.SetDeinterlace(true);
  ASSERT_TRUE(odd.Decode(-1));
  EXPECT_EQ(odd.FrameInfo().Width, 641);
  EXPECT_FALSE(odd.Deinterlace());
  EXPECT_EQ(log.count(llError, "deinterlacing failed."), 1);
}

TEST(Deinterlace, RebuildsTheBottomFieldFromItsNeighbours) {
  // Columns 0-1 are still, 2-3 a vertical ramp, 4-7 combed (the two fields disagree): still and
  // smooth areas stay as they are, combing is replaced by the top field's content.
  constexpr int w = 8, h = 8;
  std::vector<std::uint8_t> src(w * h), dst(w * h, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[y * w + x] = x < 2 ? 100 : x < 4 ? 10 * y : (y % 2 ? 200 : 40);
  const std::uint8_t* s[] = {src.data()};
  std::uint8_t* dd[] = {dst.data()};
  const int ls[] = {w};
  ASSERT_EQ(deinterlace_picture(dd, ls, s, ls, AV_PIX_FMT_GRAY8, w, h), 0);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(dst[y * w + 0], 100) << y;
    if (y >= 2 && y < h - 2) {
      EXPECT_EQ(dst[y * w + 2], 10 * y) << "ramp, line " << y;
    }
    // (The first and last bottom lines lack a neighbour on one side and keep some of their own.)
    if (y % 2 == 0 || (y >= 2 && y < h - 2)) {
      EXPECT_EQ(dst[y * w + 5], 40) << "combing, line " << y;
    }
  }
  // Unsupported format or size: refused, nothing written.
  std::vector<std::uint8_t> before = dst;
  EXPECT_EQ(deinterlace_picture(dd, ls, s, ls, AV_PIX_FMT_RGB24, w, h), -1);
  EXPECT_EQ(deinterlace_picture(dd, ls, s, ls, AV_PIX_FMT_GRAY8, w - 2, h), -1);
  EXPECT_EQ(dst, before);
}

}  // namespace
}  // namespace vantor

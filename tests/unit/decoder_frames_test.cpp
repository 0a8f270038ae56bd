// Picture decoding and seeking of TFFDecoder on the generated media, whose pictures carry their own
// frame number (the counter bar) and a colour that changes every second.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/deinterlace.h"
#include "decoder/ff_decoder.h"
#include "loader/av_api.h"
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

// Counts, while it lives, the seeks the decoder makes in its file and the packets it hands to its
// codecs, through the bound entry points (the decoder keeps no count of its own). One at a time, on
// the test's thread.
class CallCounter {
public:
  CallCounter()
      : realSeekFile_(avformat::avformat_seek_file), realSeekFrame_(avformat::av_seek_frame),
        realSend_(avcodec::avcodec_send_packet) {
    active_ = this;
    avformat::avformat_seek_file = &SeekFile;
    avformat::av_seek_frame = &SeekFrame;
    avcodec::avcodec_send_packet = &Send;
  }
  ~CallCounter() {
    avformat::avformat_seek_file = realSeekFile_;
    avformat::av_seek_frame = realSeekFrame_;
    avcodec::avcodec_send_packet = realSend_;
    active_ = nullptr;
  }
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;

  int seeks = 0;
  int packets = 0;  // with data; the end-of-stream request is not counted

private:
  static int SeekFile(AVFormatContext* s, int index, std::int64_t lo, std::int64_t ts, std::int64_t hi, int flags) {
    ++active_->seeks;
    return active_->realSeekFile_(s, index, lo, ts, hi, flags);
  }
  static int SeekFrame(AVFormatContext* s, int index, std::int64_t ts, int flags) {
    ++active_->seeks;
    return active_->realSeekFrame_(s, index, ts, flags);
  }
  static int Send(AVCodecContext* c, const AVPacket* p) {
    if (p && p->size > 0) ++active_->packets;
    return active_->realSend_(c, p);
  }
  static inline CallCounter* active_ = nullptr;
  decltype(avformat::avformat_seek_file) realSeekFile_;
  decltype(avformat::av_seek_frame) realSeekFrame_;
  decltype(avcodec::avcodec_send_packet) realSend_;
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

TEST_F(DecoderFrames, SkippingNonKeyFramesHandsTheCodecKeyFramesAlone) {
  for (const MediaFacts* m : kVideoFiles) {
    SCOPED_TRACE(m->name);
    const int gop = m->video.keyframe_interval;
    std::vector<int> want;
    for (int k = 0; k < m->video.frames; k += gop) want.push_back(k);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(MediaPath(m->name))) << d.LastErrMsg();
    d.SetSkipNonKeyFrames(true);  // before the codec opens
    std::vector<int> got;
    {
      CallCounter calls;
      while (d.Decode(-1)) {
        EXPECT_TRUE(d.FrameInfo().IsKeyFrame) << Counter(d);
        got.push_back(Counter(d));
        ASSERT_LT(got.size(), 50u);
      }
      EXPECT_EQ(calls.packets, int(want.size())) << "packets handed to the codec";
    }
    EXPECT_EQ(got, want);

    // Switched off with the codec open: every picture again.
    d.SetSkipNonKeyFrames(false);
    ASSERT_TRUE(d.Seek(0, {})) << d.LastErrMsg();
    for (int i = 0; i < gop + 2; ++i) {
      ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
      EXPECT_EQ(Counter(d), i);
    }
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

TEST_F(DecoderFrames, AStepBackCostsOneSeekAndAtMostOneGroupOfPictures) {
  // Pictures decoded from the start: the step lands inside the current group, or (13, 25: from a key
  // frame) back across the key frame, which decodes the whole group before.
  const int decodedCounts[] = {3, 14, 26, 31, 61, 13, 25};
  for (const MediaFacts* m : kIndexedFiles) {
    const int gop = m->video.keyframe_interval;
    ASSERT_EQ(gop, 12);
    for (int decoded : decodedCounts) {
      SCOPED_TRACE(std::string(m->name) + " after " + std::to_string(decoded));
      TFFDecoder d;
      // One codec thread: the packets in flight are then the codec's own reorder delay alone.
      d.SetVideoThreads(1);
      ASSERT_TRUE(d.LoadFile(MediaPath(m->name))) << d.LastErrMsg();
      for (int i = 0; i < decoded; ++i) ASSERT_TRUE(d.Decode(-1));
      const int before = decoded - 2;  // the picture before the one held
      {
        CallCounter calls;
        ASSERT_TRUE(d.DecodePreviousFrame(-1)) << d.LastErrMsg();
        EXPECT_EQ(Counter(d), before);
        EXPECT_EQ(calls.seeks, 1);
        // The group up to the picture, two pictures of reorder delay (B-frames) and the one picture
        // looked ahead.
        EXPECT_LE(calls.packets, gop + 3);
      }
      {
        // Only key frames are decoded on the way: the one landed on and the codec's delay.
        CallCounter calls;
        ASSERT_TRUE(d.DecodePreviousKeyFrame(-1)) << d.LastErrMsg();
        EXPECT_EQ(Counter(d), (before - 1) / gop * gop);
        EXPECT_EQ(calls.seeks, 1);
        EXPECT_LE(calls.packets, 3);
      }
    }
  }
}

// An intra-only QuickTime file at a million pictures a second (one microsecond apart) whose pictures
// after the first are shown `shownLater` microseconds after they are decoded. The index holds the
// decoding stamps, so a backward seek lands on a picture whose own time is far after where it aimed.
std::string WriteLateShownMov(const std::string& path, int frames, std::int64_t shownLater) {
  AVFormatContext* oc = nullptr;
  if (avformat::avformat_alloc_output_context2(&oc, nullptr, "mov", path.c_str()) < 0 || !oc) return "no mov muxer";
  const AVCodec* codec = avcodec::avcodec_find_encoder_by_name("mjpeg");
  AVStream* st = avformat::avformat_new_stream(oc, nullptr);
  AVCodecContext* enc = codec ? avcodec::avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = avutil::av_frame_alloc();
  AVPacket* pkt = avcodec::av_packet_alloc();
  std::string error;
  auto check = [&](int ret, const char* what) {
    if (ret < 0 && error.empty()) error = what;
    return error.empty();
  };
  if (!st || !enc || !frame || !pkt) error = "out of memory";
  if (error.empty()) {
    enc->width = 64;
    enc->height = 48;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational {1, 1000000};
    enc->framerate = AVRational {1000000, 1};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec::avcodec_open2(enc, codec, nullptr), "encoder") &&
        check(avcodec::avcodec_parameters_from_context(st->codecpar, enc), "parameters");
    st->time_base = enc->time_base;
  }
  if (error.empty() && check(avformat::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open") &&
      check(avformat::avformat_write_header(oc, nullptr), "header")) {
    for (int k = 0; k < frames && error.empty(); ++k) {
      avutil::av_frame_unref(frame);
      frame->format = enc->pix_fmt;
      frame->width = enc->width;
      frame->height = enc->height;
      if (!check(avutil::av_frame_get_buffer(frame, 0), "picture")) break;
      for (int p = 0; p < 3; ++p)
        std::memset(frame->data[p], 16 + 20 * k, std::size_t(frame->linesize[p]) * (p ? 24 : 48));
      frame->pts = k;
      if (!check(avcodec::avcodec_send_frame(enc, frame), "encode") ||
          !check(avcodec::avcodec_receive_packet(enc, pkt), "encode"))
        break;
      pkt->dts = k;
      pkt->pts = k == 0 ? 0 : k + shownLater;
      pkt->duration = 1;
      pkt->stream_index = st->index;
      avcodec::av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      check(avformat::av_interleaved_write_frame(oc, pkt), "write");
    }
    if (error.empty()) check(avformat::av_write_trailer(oc), "trailer");
  }
  avcodec::av_packet_free(&pkt);
  avutil::av_frame_free(&frame);
  avcodec::avcodec_free_context(&enc);
  if (oc->pb) avformat::avio_closep(&oc->pb);
  avformat::avformat_free_context(oc);
  return error;
}

TEST_F(DecoderFrames, StepsBackThatTheStampsNeverLeadToFailAfterBoundedSeeks) {
  // Every backward seek lands on the last picture, shown 200 s after it is decoded, however far back
  // it aims until it aims before that picture's decoding stamp: at one microsecond per picture the
  // doubling back-off would need 28 seeks to get there, past the step's bound.
  constexpr std::int64_t kShownLater = 200000000;
  test::TempDir dir;
  const std::string file = dir.file("late.mov");
  ASSERT_EQ(WriteLateShownMov(file, 8, kShownLater), "");
  struct Case {
    const char* what;
    bool (*step)(TFFDecoder&);
    const char* message;  // how LastErrMsg begins
  } cases[] = {
      {"previous picture", [](TFFDecoder& d) { return d.DecodePreviousFrame(-1); },
       "TFFDecoder.DecodePreviousFrame(): no picture found at or before "},
      {"previous key frame", [](TFFDecoder& d) { return d.DecodePreviousKeyFrame(-1); },
       "Could not seek to the previous key-frame. TFFDecoder.DecodePreviousKeyFrame(): no picture found at or before "},
      {"the picture shown just before", [](TFFDecoder& d) { return d.SeekExact(d.FrameInfo().PTS - 2); },
       "TFFDecoder.SeekExact(): no picture found at or before "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file)) << d.LastErrMsg();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
    ASSERT_EQ(d.FrameInfo().PTS, kShownLater + 4) << "the stamps as written";
    CallCounter calls;
    EXPECT_FALSE(c.step(d));
    EXPECT_EQ(d.LastErrMsg().rfind(c.message, 0), 0u) << d.LastErrMsg();
    EXPECT_NE(d.LastErrMsg().find("after 24 seeks: the stream's time stamps do not lead there."), std::string::npos)
        << d.LastErrMsg();
    EXPECT_GT(calls.seeks, 1);
    EXPECT_LE(calls.seeks, 24);
    // The decoder is left usable.
    ASSERT_TRUE(d.Seek(0, {})) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
    EXPECT_EQ(d.FrameInfo().PTS, 0);
  }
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

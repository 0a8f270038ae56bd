// Frame-exact access on every container and coding pattern the generator makes. Each picture
// carries its frame number (the counter bar), so what a seek or a step returns is checked against
// the frame that was encoded, and the times against those of a plain forward decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "support/media.h"

namespace vantor {
namespace {

using test::MediaFacts;
using test::MediaPath;

struct Row {
  const MediaFacts* media;
  int first_frame = 0;  // the first picture a decoder can give
  bool vfr = false;     // frame times from kVfrDurationsMs instead of the frame rate
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.media->name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The time frame `n` was encoded for, in microseconds from frame 0.
std::int64_t NominalTime(const Row& row, int n) {
  if (!row.vfr) return std::int64_t(n) * 1000000 / row.media->video.fps;
  std::int64_t ms = 0;
  for (int i = 0; i < n; ++i) ms += test::kVfrDurationsMs[i % 3];
  return ms * 1000;
}

struct Picture {
  std::int64_t pts;
  int counter;
  bool key;
};

class DecoderExact : public ::testing::TestWithParam<Row> {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }

  void SetUp() override {
    ASSERT_TRUE(d.LoadFile(MediaPath(GetParam().media->name))) << d.LastErrMsg();
    // What a forward decode from the start gives is the reference for every access below.
    while (d.Decode(-1)) {
      pictures.push_back({d.FrameInfo().PTS, Counter(), d.FrameInfo().IsKeyFrame});
      ASSERT_LE(pictures.size(), 1000u);
    }
    ASSERT_GE(pictures.size(), 20u) << d.LastErrMsg();
  }

  int Counter() const {
    const TFrameInfo& f = d.FrameInfo();
    if (!f.Ready) return -1;
    return test::ReadFrameCounterLuma(f.Picture.data[0], f.Picture.linesize[0], f.Width);
  }

  // Index in `pictures` of the picture with counter n.
  int IndexOf(int counter) const {
    for (std::size_t i = 0; i < pictures.size(); ++i)
      if (pictures[i].counter == counter) return int(i);
    return -1;
  }

  void ExpectHeld(int i, const std::string& where) {
    ASSERT_TRUE(d.FrameInfo().Ready) << where << ": " << d.LastErrMsg();
    EXPECT_EQ(Counter(), pictures[i].counter) << where;
    EXPECT_EQ(d.FrameInfo().PTS, pictures[i].pts) << where;
  }

  TFFDecoder d;
  std::vector<Picture> pictures;
};

TEST_P(DecoderExact, ForwardDecodeGivesEveryPictureOnceAtItsTime) {
  const Row& row = GetParam();
  const MediaFacts& m = *row.media;
  ASSERT_EQ(int(pictures.size()), m.video.frames - row.first_frame);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const int n = row.first_frame + int(i);
    ASSERT_EQ(pictures[i].counter, n) << "picture " << i;
    // Times relative to the first picture: containers that round to milliseconds are off by one at most.
    const std::int64_t want = NominalTime(row, n) - NominalTime(row, row.first_frame);
    EXPECT_NEAR(double(pictures[i].pts - pictures[0].pts), double(want), 1000.0) << "frame " << n;
  }
  EXPECT_TRUE(pictures[0].key) << "a decoder starts at a key frame";
  if (row.first_frame == 0) {
    EXPECT_NEAR(double(pictures[0].pts), 0.0, 1000.0) << "times count from the start";
  }
}

TEST_P(DecoderExact, SeekExactHoldsThePictureShownAtTheTimeAndDecodeGoesOn) {
  const int last = int(pictures.size()) - 1;
  for (int i : {0, 1, last / 2, last / 2 + 1, last}) {
    const std::string where = "picture " + std::to_string(pictures[i].counter);
    ASSERT_TRUE(d.SeekExact(pictures[i].pts)) << where << ": " << d.LastErrMsg();
    ExpectHeld(i, where + " at its time");
    if (i < last) {
      ASSERT_TRUE(d.Decode(-1)) << where << ": " << d.LastErrMsg();
      ExpectHeld(i + 1, where + ", the next decode");
      // Between two pictures the earlier one is still shown.
      const std::int64_t between = pictures[i].pts + (pictures[i + 1].pts - pictures[i].pts) * 3 / 4;
      ASSERT_TRUE(d.SeekExact(between)) << where << ": " << d.LastErrMsg();
      ExpectHeld(i, where + " three quarters on");
    } else {
      EXPECT_FALSE(d.Decode(-1)) << "nothing after the last picture";
    }
  }
  // Before the first picture the first one is what shows; far after the end, the last.
  ASSERT_TRUE(d.SeekExact(pictures[0].pts - 1000000)) << d.LastErrMsg();
  ExpectHeld(0, "a second before the first picture");
  ASSERT_TRUE(d.SeekExact(pictures[last].pts + 10000000)) << d.LastErrMsg();
  ExpectHeld(last, "ten seconds after the last picture");
}

TEST_P(DecoderExact, PreviousFrameIsTheOneBefore) {
  // Pictures 1, 2, 3 of the first group, one past the second key frame, and the last one.
  std::vector<int> keys;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].key) keys.push_back(int(i));
  ASSERT_GE(keys.size(), 2u);
  const int last = int(pictures.size()) - 1;
  for (int i : {1, 2, 3, keys[1] + 1, keys[1], last}) {
    const std::string where = "back from picture " + std::to_string(pictures[i].counter);
    ASSERT_TRUE(d.SeekExact(pictures[i].pts)) << where << ": " << d.LastErrMsg();
    ASSERT_TRUE(d.DecodePreviousFrame(-1)) << where << ": " << d.LastErrMsg();
    ExpectHeld(i - 1, where);
    ASSERT_TRUE(d.Decode(-1)) << where << ": " << d.LastErrMsg();
    ExpectHeld(i, where + ", then forward again");
  }
  // The same after plain forward decoding from a fresh open: three pictures in, one back.
  TFFDecoder fresh;
  ASSERT_TRUE(fresh.LoadFile(MediaPath(GetParam().media->name)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fresh.Decode(-1));
  ASSERT_TRUE(fresh.DecodePreviousFrame(-1)) << fresh.LastErrMsg();
  EXPECT_EQ(fresh.FrameInfo().PTS, pictures[1].pts);
  // At the first picture there is none before: it stays.
  ASSERT_TRUE(d.SeekExact(pictures[0].pts));
  ASSERT_TRUE(d.DecodePreviousFrame(-1)) << d.LastErrMsg();
  ExpectHeld(0, "back from the first picture");
}

TEST_P(DecoderExact, PreviousKeyFrameReachesEveryKeyFrameDownToTheFirstThenFails) {
  std::vector<int> want;
  const int last = int(pictures.size()) - 1;
  for (int i = last - 1; i >= 0; --i)
    if (pictures[i].key) want.push_back(pictures[i].counter);
  ASSERT_TRUE(d.SeekExact(pictures[last].pts)) << d.LastErrMsg();
  std::vector<int> got;
  while (d.DecodePreviousKeyFrame(-1)) {
    EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
    got.push_back(Counter());
    ASSERT_LE(got.size(), want.size() + 1) << "stepping back does not end";
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(d.LastErrMsg().find("Could not seek to the previous key-frame."), std::string::npos) << d.LastErrMsg();
  // The first picture stays held, and decoding goes on from there.
  ExpectHeld(0, "after the last step back");
  ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
  ExpectHeld(1, "forward after the steps back");
}

TEST_P(DecoderExact, ColoursOfThePictureAreThoseDrawn) {
  const Row& row = GetParam();
  const int last = int(pictures.size()) - 1;
  for (int i : {0, last}) {
    ASSERT_TRUE(d.SeekExact(pictures[i].pts)) << d.LastErrMsg();
    TBitmap bmp;
    ASSERT_TRUE(d.CopyToBitmap(&bmp)) << d.LastErrMsg();
    const test::Rgb want = test::SegmentColour(pictures[i].counter, row.media->video.fps);
    // Well inside the solid area below the counter, away from block edges.
    const TPixelRGB p = bmp.Pixel(bmp.Width() / 2, bmp.Height() / 2);
    EXPECT_NEAR(p.R, want.r, 4) << "picture " << pictures[i].counter;
    EXPECT_NEAR(p.G, want.g, 4) << "picture " << pictures[i].counter;
    EXPECT_NEAR(p.B, want.b, 4) << "picture " << pictures[i].counter;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DecoderExact,
    ::testing::Values(Row {&test::kH264AacMp4}, Row {&test::kH264Mkv}, Row {&test::kH264OffsetTs},
                      Row {&test::kMpeg2Ps}, Row {&test::kMpeg4Mp2Avi}, Row {&test::kTheoraOgg},
                      Row {&test::kVp8Webm}, Row {&test::kVp9Webm}, Row {&test::kVfrMkv, 0, true},
                      Row {&test::kOpenGopMkv}, Row {&test::kNoKeyStartMkv, test::kNoKeyStartFirstFrame},
                      Row {&test::kBt709Mp4}, Row {&test::kFullRangeMkv}),
    RowName);

}  // namespace
}  // namespace vantor

// Text subtitles drawn with libass, seen through the picture on screen (CurrentFrame, which shows the
// picture with its subtitles): the text is there inside each event and nowhere else, in every
// container's text codec, after seeks and stream switches while paused, in an ASS style's colour, from
// a subtitle file named for the open (in UTF-8 or Latin-1), and not at all without libass.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "support/av_picture.h"
#include "support/log_capture.h"
#include "support/logger.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/playback_fixture.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::MediaPath;
using test::WaitUntil;

// Rows of the 320 x 240 picture where each kind of text goes: SubRip's usual style at the bottom
// centre, the red ASS style at the top (below the counter bar).
struct Band {
  int top, bottom;
};
constexpr Band kBottom{160, 238};
constexpr Band kTop{20, 110};

int Diff(TPixelRGB a, TPixelRGB b) { return std::abs(a.R - b.R) + std::abs(a.G - b.G) + std::abs(a.B - b.B); }

// Pixels of the band that stand out from its plain background (the picture's colour at the left edge,
// which the centred text never reaches).
int TextPixels(TBitmap* bmp, Band band) {
  int n = 0;
  for (int y = band.top; y < band.bottom; y++) {
    const TPixelRGB ground = bmp->Pixel(2, y);
    for (int x = 0; x < bmp->Width(); x++) n += Diff(bmp->Pixel(x, y), ground) > 90;
  }
  return n;
}

int PixelsNear(TBitmap* bmp, Band band, test::Rgb c) {
  int n = 0;
  for (int y = band.top; y < band.bottom; y++)
    for (int x = 0; x < bmp->Width(); x++)
      n += Diff(bmp->Pixel(x, y), TPixelRGB{c.r, c.g, c.b}) < 90;
  return n;
}

constexpr int kSeen = 40;    // text pixels of one line are a few hundred
constexpr int kNone = 6;     // compression leaves a plain band plain
constexpr double kMargin = 0.1;  // seconds kept clear of an event's edges, for the picture grid

struct Sample {
  double t;
  int bottom, top, red;
};

bool Inside(double t, const test::SubtitleEventFacts& e) { return t >= e.start + kMargin && t <= e.end - kMargin; }
bool Near(double t, const test::SubtitleEventFacts& e) { return t >= e.start - kMargin && t <= e.end + kMargin; }

class TextSubtitles : public test::HeadlessPlayback {
protected:
  void SetUp() override {
    HeadlessPlayback::SetUp();
    ASSERT_TRUE(FFLoader->Loaded(libAss)) << "libass was not loaded with the libraries";
  }

  Sample Capture(TBitmap* bmp, std::int64_t pts) {
    return {pts / 1e6, TextPixels(bmp, kBottom), TextPixels(bmp, kTop), PixelsNear(bmp, kTop, test::kStyledAssColour)};
  }

  // Plays the open media to its end, one sample per picture seen on screen.
  int Ends() const {
    int n = 0;
    for (TPlayState s : events.states()) n += s == psEnd;
    return n;
  }

  std::vector<Sample> PlayThrough() {
    const int ends = Ends();
    std::map<std::int64_t, Sample> seen;
    EXPECT_TRUE(WaitUntil([&] {
      std::int64_t pts = -1;
      TBitmap* bmp = player.CurrentFrame(pts);
      if (pts >= 0 && bmp->Width() == 320 && !seen.count(pts)) seen[pts] = Capture(bmp, pts);
      return Ends() > ends;
    }, 30s)) << "playback did not end";
    std::vector<Sample> out;
    for (const auto& [pts, s] : seen) out.push_back(s);
    return out;
  }

  // Waits until the picture on screen is at `t` seconds (within a picture) and `done` holds for it.
  Sample WaitFor(double t, const std::function<bool(const Sample&)>& done, const char* what) {
    Sample s{-1, 0, 0, 0};
    std::int64_t pts = -1;
    EXPECT_TRUE(WaitUntil([&] {
      TBitmap* bmp = player.CurrentFrame(pts);
      if (pts < 0 || bmp->Width() != 320 || std::fabs(pts / 1e6 - t) > 0.05) return false;
      s = Capture(bmp, pts);
      return done(s);
    }, 10s)) << what << " at " << t << " s: picture on screen at " << pts / 1e6 << " s; last one there: bottom "
             << s.bottom << ", top " << s.top << ", red " << s.red;
    return s;
  }

  // Seeks land on key pictures (every 12 pictures at 25 fps): these are two, one inside the first
  // event (and the styled one), one between the events.
  static constexpr double kInEvent = 1.44, kBetween = 2.4;
  void SeekPaused(double t) { player.Seek(std::int64_t(std::llround(t * 1e6)), TSeekFlags{}, true); }
};

TEST_F(TextSubtitles, EachContainersTextStreamShowsInsideItsEventsOnly) {
  for (const test::TextClipFacts* clip : {&test::kSrtMkv, &test::kMovTextMp4, &test::kWebVttWebm}) {
    SCOPED_TRACE(clip->media.name);
    ASSERT_TRUE(player.TryOpen(MediaPath(clip->media.name), 0, false)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return player.SubtitleStreamIndex() >= 0; }, 10s));
    EXPECT_EQ(player.SubtitleStreamIndex(), clip->subtitle_stream);
    int inside = 0, outside = 0;
    for (const Sample& s : PlayThrough()) {
      const bool in = Inside(s.t, test::kTextSubEvents[0]) || Inside(s.t, test::kTextSubEvents[1]);
      const bool near = Near(s.t, test::kTextSubEvents[0]) || Near(s.t, test::kTextSubEvents[1]);
      if (in) {
        inside++;
        EXPECT_GT(s.bottom, kSeen) << "no text at " << s.t << " s";
      } else if (!near) {
        outside++;
        EXPECT_LT(s.bottom, kNone) << "text at " << s.t << " s";
      }
      EXPECT_LT(s.top, kNone) << "text at the top at " << s.t << " s";
    }
    EXPECT_GT(inside, 5);
    EXPECT_GT(outside, 5);
    player.Stop(true);
  }
}

TEST_F(TextSubtitles, AnAssEventIsDrawnInItsStylesColourAndPlace) {
  player.Setwanted_subtitle_stream_spec("s:1");  // the second subtitle stream: ASS
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kSrtMkv.media.name), 0, false)) << player.LastErrMsg();
  int inside = 0;
  for (const Sample& s : PlayThrough()) {
    if (Inside(s.t, test::kStyledAssEvent)) {
      inside++;
      EXPECT_GT(s.red, kSeen) << "no red text at " << s.t << " s";
    } else if (!Near(s.t, test::kStyledAssEvent)) {
      EXPECT_LT(s.top, kNone) << "text at " << s.t << " s";
    }
    // The SubRip stream is not the one shown.
    EXPECT_LT(s.bottom, kNone) << "bottom text at " << s.t << " s";
  }
  EXPECT_GT(inside, 5);
}

// The text is part of the picture on screen, as the bitmap subtitles are: the frame hook, which sees
// each picture before it is shown, never has it, while the captures inside the events do.
TEST_F(TextSubtitles, TheFrameHookSeesPicturesWithoutTheTextTheCaptureWithIt) {
  std::atomic<int> hooked{0}, hooked_with_text{0};
  player.SetFrameHook(true);
  player.SetOnFrameHook([&](TComponent*, TAVPicture* picture, int, int w, int h, std::int64_t pts) {
    const double t = pts / 1e6;
    if (w != 320 || h != 240 || !Inside(t, test::kTextSubEvents[0])) return;
    hooked++;
    int n = 0;
    for (int y = kBottom.top; y < kBottom.bottom; y++) {
      const std::uint8_t* row = picture->data[0] + std::ptrdiff_t(y) * picture->linesize[0];
      for (int x = 0; x < w; x++) n += std::abs(row[x] - row[2]) > 40;
    }
    if (n > kNone) hooked_with_text++;
  });
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kSrtMkv.media.name), 0, false)) << player.LastErrMsg();
  int captured_with_text = 0;
  for (const Sample& s : PlayThrough())
    if (Inside(s.t, test::kTextSubEvents[0])) captured_with_text += s.bottom > kSeen;
  EXPECT_GT(captured_with_text, 5);
  EXPECT_GT(hooked.load(), 10);
  EXPECT_EQ(hooked_with_text.load(), 0);
}

// Paused, every change shows on the picture that stays on screen: seeks into and out of events, the
// switch to another stream, subtitles off and on again. A text blended twice, or left behind by the
// previous choice, fails the "none" checks.
TEST_F(TextSubtitles, PausedSeeksAndStreamSwitchesRedrawThePicture) {
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kSrtMkv.media.name), 0, true)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return player.SubtitleStreamIndex() == test::kSrtMkv.subtitle_stream; }, 10s));
  const auto text = [](const Sample& s) { return s.bottom > kSeen && s.top < kNone; };
  const auto red = [](const Sample& s) { return s.red > kSeen && s.bottom < kNone; };
  const auto none = [](const Sample& s) { return s.bottom < kNone && s.top < kNone; };

  SeekPaused(kInEvent);
  const Sample first = WaitFor(kInEvent, text, "SubRip text after a seek into its event");
  SeekPaused(kBetween);
  WaitFor(kBetween, none, "no text between the events");
  SeekPaused(kInEvent);
  const Sample again = WaitFor(kInEvent, text, "the event again after a seek back");
  EXPECT_NEAR(again.bottom, first.bottom, first.bottom / 10) << "the text is drawn as before, not thicker";

  player.SetSubtitleStreamIndex(-1);
  EXPECT_EQ(player.SubtitleStreamIndex(), -1);
  WaitFor(kInEvent, none, "no text with subtitles off");
  player.SetSubtitleStreamIndex(test::kStyledAssStream);
  EXPECT_EQ(player.SubtitleStreamIndex(), test::kStyledAssStream);
  // The switched stream's events come with the packets read from here on.
  SeekPaused(kInEvent);
  WaitFor(kInEvent, red, "the ASS stream's red text after the switch");
  player.SetSubtitleStreamIndex(test::kSrtMkv.subtitle_stream);
  SeekPaused(kInEvent);
  WaitFor(kInEvent, text, "SubRip text after switching back");
}

// A subtitle file named for the open is read whole and shown instead of the file's own subtitles; it
// is the choice after the file's streams. Its text is not UTF-8 in the Latin-1 file.
TEST_F(TextSubtitles, ASubtitleFileIsShownAndIsTheChoiceAfterTheStreams) {
  struct Row {
    const char* file;
    bool red;
  };
  const Row rows[] = {{test::kUtf8Srt, false}, {test::kLatin1Srt, false}, {test::kStyledAss, true}};
  std::map<std::string, int> pixels;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    player.SetSubtitleFile(MediaPath(row.file));
    ASSERT_TRUE(player.TryOpen(MediaPath(test::kVideoOnlyMp4.name), 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return player.SubtitleStreamIndex() >= 0; }, 10s));
    EXPECT_EQ(player.SubtitleStreamIndex(), 1) << "the choice after the one video stream";
    SeekPaused(kInEvent);
    const Sample s = WaitFor(kInEvent, [&](const Sample& s) { return row.red ? s.red > kSeen : s.bottom > kSeen; },
                             "the file's text inside its event");
    pixels[row.file] = s.bottom;
    SeekPaused(kBetween);
    WaitFor(kBetween, [](const Sample& s) { return s.bottom < kNone && s.top < kNone; }, "no text after the event");
    player.SetSubtitleStreamIndex(-1);
    EXPECT_EQ(player.SubtitleStreamIndex(), -1);
    WaitFor(kBetween, [](const Sample& s) { return s.bottom < kNone && s.top < kNone; }, "still none with the file off");
    SeekPaused(kInEvent);
    WaitFor(kInEvent, [](const Sample& s) { return s.bottom < kNone && s.top < kNone; }, "no text with the file off");
    player.SetSubtitleStreamIndex(1);
    EXPECT_EQ(player.SubtitleStreamIndex(), 1);
    WaitFor(kInEvent, [&](const Sample& s) { return row.red ? s.red > kSeen : s.bottom > kSeen; }, "the file again");
    player.Stop(true);
    // The property is for one open.
    EXPECT_EQ(player.SubtitleFile(), "");
  }
  // The Latin-1 file reads as the same text as the UTF-8 one.
  EXPECT_NEAR(pixels[test::kLatin1Srt], pixels[test::kUtf8Srt], pixels[test::kUtf8Srt] / 20);
}

// A waited exact seek returns once its picture is the one a capture gets, text drawn in: drawing the
// text comes after the clock has the picture, and the wait once ended between the two.
TEST_F(TextSubtitles, AWaitedExactSeekGivesTheCaptureItsPictureWithTheText) {
  player.SetSubtitleFile(MediaPath(test::kUtf8Srt));
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kVideoOnlyMp4.name), 0, true)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return player.SubtitleStreamIndex() >= 0; }, 10s));
  struct Row {
    double at;
    bool text;
  };
  for (const Row& row : {Row{1.5, true}, Row{2.5, false}, Row{1.1, true}, Row{1.9, true}}) {
    SCOPED_TRACE(row.at);
    const std::int64_t target = std::llround(row.at * 1e6);
    player.Seek(target, TSeekFlags{sfExact}, true);
    std::int64_t pts = -1;
    TBitmap* bmp = player.CurrentFrame(pts);
    EXPECT_EQ(pts, target);
    const Sample s = Capture(bmp, pts);
    if (row.text)
      EXPECT_GT(s.bottom, kSeen);
    else
      EXPECT_LT(s.bottom, kNone);
  }
}

TEST_F(TextSubtitles, WithoutLibassTheBitmapOnlyMessageAndNothingDrawn) {
  player.Stop(true);
  player.UnloadAVLib();
  FFLoader->SetLibraryNames(libAss, "libass-missing.so.9");
  struct Restore {
    ~Restore() {
      FFLoader->SetLibraryNames(libAss, "");
      FFLoader->Load(libAss);
    }
  } restore;
  test::PrepareHeadless(player);
  ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
  ASSERT_FALSE(FFLoader->Loaded(libAss));
  test::LogCapture log;
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kSrtMkv.media.name), 0, false)) << player.LastErrMsg();
  for (const Sample& s : PlayThrough()) EXPECT_LT(s.bottom, kNone) << "text at " << s.t << " s";
  EXPECT_EQ(log.count(llError, "Only bitmap based sutitles supported."), 1);
}

}  // namespace
}  // namespace vantor

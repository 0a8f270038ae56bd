// A host that paints the pictures itself (video driver vdHost): what it receives is what SDL's window
// would show (the clip's colours letter-boxed in the back colour at the host's size, re-fitted on a
// resize while playing and while paused, the waves view, a text subtitle), one picture per picture
// shown, numbered without gaps or repeats; a host that holds a picture does not hold up playback;
// notifications do not pile up behind a busy host; its keys reach OnKeyDown as window keys do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/playback_fixture.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::MediaPath;
using test::WaitUntil;

// BackColor 0x00204080 is R 0x80, G 0x40, B 0x20: the bars must be exactly that, alpha opaque.
constexpr std::uint32_t kBackColor = 0x00204080;
constexpr std::uint32_t kBackPixel = 0xFF804020;

std::uint32_t PixelAt(const THostPicture& p, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, p.Bits + std::ptrdiff_t(y) * p.Stride + std::ptrdiff_t(x) * 4, 4);
  return v;
}

bool Near(std::uint32_t pixel, test::Rgb c, int tolerance = 60) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return std::abs(r - c.r) + std::abs(g - c.g) + std::abs(b - c.b) <= tolerance;
}

// The frame counter in the top rows of a picture shown at the clip's own size (-1: none readable).
int FrameCounter(const THostPicture& p) {
  std::vector<std::uint8_t> rgb(std::size_t(p.Width) * 3 * test::kCounterBarHeight);
  for (int y = 0; y < test::kCounterBarHeight; y++)
    for (int x = 0; x < p.Width; x++) {
      const std::uint32_t v = PixelAt(p, x, y);
      std::uint8_t* d = &rgb[(std::size_t(y) * p.Width + x) * 3];
      d[0] = (v >> 16) & 0xFF;
      d[1] = (v >> 8) & 0xFF;
      d[2] = v & 0xFF;
    }
  return test::ReadFrameCounter(rgb.data(), p.Width * 3, p.Width);
}

struct Rect {
  int x, y, w, h;
};

// Checks one delivered picture of the 4:3, 25 fps clip shown in `rect`: inside it the colour of the
// picture's frame up to the rectangle's edges, outside it the back colour exactly.
void ExpectLetterBoxed(const THostPicture& p, const Rect& rect) {
  ASSERT_EQ(p.Stride, p.Width * 4);
  const test::Rgb colour = test::SegmentColour(int(std::lround(p.Time * 25)), 25);
  const int cy = rect.y + rect.h * 2 / 3;  // below the counter bar
  const int cx = rect.x + rect.w / 2;
  EXPECT_TRUE(Near(PixelAt(p, cx, cy), colour)) << std::hex << PixelAt(p, cx, cy);
  EXPECT_TRUE(Near(PixelAt(p, rect.x + 1, cy), colour)) << "left edge";
  EXPECT_TRUE(Near(PixelAt(p, rect.x + rect.w - 2, cy), colour)) << "right edge";
  EXPECT_TRUE(Near(PixelAt(p, cx, rect.y + rect.h - 2), colour)) << "bottom edge";
  if (rect.x > 0) {
    EXPECT_EQ(PixelAt(p, rect.x - 1, cy), kBackPixel) << "left bar";
    EXPECT_EQ(PixelAt(p, rect.x + rect.w, cy), kBackPixel) << "right bar";
    EXPECT_EQ(PixelAt(p, 0, 0), kBackPixel);
  }
  if (rect.y > 0) {
    EXPECT_EQ(PixelAt(p, cx, rect.y - 1), kBackPixel) << "top bar";
    EXPECT_EQ(PixelAt(p, cx, rect.y + rect.h), kBackPixel) << "bottom bar";
    EXPECT_EQ(PixelAt(p, p.Width - 1, p.Height - 1), kBackPixel);
  }
  for (int y = 0; y < p.Height; y += 7)
    for (int x = 0; x < p.Width; x += 5) ASSERT_EQ(PixelAt(p, x, y) >> 24, 0xFFu) << "opaque at " << x << "," << y;
}

// What the host saw: each notification takes the newest picture, as a painter does, and lets it go.
struct Painter {
  struct Seen {
    std::int64_t number;
    double time;
    int counter;
  };
  std::mutex lock;
  int notifications = 0;
  std::vector<Seen> taken;  // every picture taken, when kept
  bool keep = false;
  std::int64_t lastNumber = 0;
  int backwards = 0;  // a notification found an older picture than the one before

  void Attach(TCustomPlayer& player) {
    player.SetOnHostPicture([this, &player](TComponent* sender) {
      EXPECT_EQ(sender, &player);
      THostPictureRef p = player.HostPicture();
      std::lock_guard<std::mutex> g(lock);
      ++notifications;
      if (!p) return;
      if (p->Number < lastNumber) ++backwards;
      lastNumber = p->Number;
      if (keep) taken.push_back({p->Number, p->Time, FrameCounter(*p)});
    });
  }
  int Notifications() {
    std::lock_guard<std::mutex> g(lock);
    return notifications;
  }
};

class HostOutput : public test::HeadlessPlayback {
protected:
  void SetUp() override {
    HeadlessPlayback::SetUp();
    player.SetVideoDriver(vdHost);
    player.SetBackColor(kBackColor);
  }
  // Waits for a delivered picture for which `done` holds; the last one seen otherwise (or null).
  THostPictureRef WaitForPicture(const std::function<bool(const THostPicture&)>& done, const char* what,
                                 std::chrono::milliseconds timeout = 10s) {
    THostPictureRef last;
    EXPECT_TRUE(WaitUntil([&] {
      last = player.HostPicture();
      return last && done(*last);
    }, timeout)) << what << "; last picture: "
                 << (last ? std::to_string(last->Width) + "x" + std::to_string(last->Height) + " at " +
                                std::to_string(last->Time) + " s, number " + std::to_string(last->Number)
                          : std::string("none"));
    return last;
  }
  static std::function<bool(const THostPicture&)> Sized(int w, int h) {
    return [w, h](const THostPicture& p) { return p.Width == w && p.Height == h; };
  }
  Painter painter;
};

// The clip is 320 x 240 (4:3). Sizes of another aspect fit it as SDL's window does: the full height
// with bars left and right, the full width with bars above and below (even heights); no size asked
// for, the clip's own.
TEST_F(HostOutput, TheClipIsLetterBoxedInTheBackColourAtTheHostsSize) {
  struct Row {
    int w, h;  // 0 x 0: never asked
    Rect rect;
  };
  const Row rows[] = {
      {0, 0, {0, 0, 320, 240}},
      {400, 150, {100, 0, 200, 150}},
      {200, 300, {0, 76, 200, 148}},
      {641, 481, {0, 0, 640, 481}},  // the width fitted is even
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    if (row.w) player.SetHostPictureSize(row.w, row.h);
    ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, true)) << player.LastErrMsg();
    const int w = row.w ? row.w : 320, h = row.h ? row.h : 240;
    const THostPictureRef p = WaitForPicture(Sized(w, h), "the first picture at the host's size");
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->Time, 0.0, 0.02) << "the first picture";
    ExpectLetterBoxed(*p, row.rect);
    const TCustomPlayer::TPlaybackStats stats = player.PlaybackStats();
    EXPECT_EQ(stats.DisplayWidth, row.rect.w);
    EXPECT_EQ(stats.DisplayHeight, row.rect.h);
    player.Stop(true);
    EXPECT_EQ(player.HostPicture(), nullptr) << "nothing to paint without a playback";
  }
}

// A resize while paused draws the paused picture again at the new size; while playing the next
// pictures come at it.
TEST_F(HostOutput, AResizeRefitsThePictureWhilePausedAndWhilePlaying) {
  painter.Attach(player);
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, true)) << player.LastErrMsg();
  const THostPictureRef first = WaitForPicture(Sized(320, 240), "the paused first picture");
  ASSERT_TRUE(first);
  player.SetHostPictureSize(400, 150);
  THostPictureRef p = WaitForPicture(Sized(400, 150), "the paused picture redrawn at 400x150");
  ASSERT_TRUE(p);
  EXPECT_GT(p->Number, first->Number);
  EXPECT_DOUBLE_EQ(p->Time, first->Time) << "the same picture, paused";
  ExpectLetterBoxed(*p, {100, 0, 200, 150});
  EXPECT_TRUE(WaitUntil([&] { return painter.Notifications() > 0; }, 5s)) << "the host was told";

  // A paused seek redraws as well.
  player.Seek(std::int64_t(480000), TSeekFlags{}, true);
  p = WaitForPicture([](const THostPicture& p) { return p.Width == 400 && p.Time > 0.4; }, "the paused seek's picture");

  player.Resume();
  player.SetHostPictureSize(200, 300);
  p = WaitForPicture([](const THostPicture& p) { return p.Width == 200 && p.Time > 0.5; },
                     "a playing picture at 200x300");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Height, 300);
  ExpectLetterBoxed(*p, {0, 76, 200, 148});
}

// The waves view (sound only) is delivered as the window would show it: the wave colour over the back
// colour, pictures coming while it plays.
TEST_F(HostOutput, TheWavesViewIsDelivered) {
  player.SetShowMode(smWaves);
  player.SetWaveColor(0x0000FF00);  // green
  player.SetHostPictureSize(300, 200);
  ASSERT_TRUE(player.Open(MediaPath(test::kStereo48kWav.name), 0, false)) << player.LastErrMsg();
  int wave = 0, back = 0;
  const THostPictureRef p = WaitForPicture([&](const THostPicture& p) {
    if (p.Width != 300 || p.Height != 200 || p.Number < 5) return false;
    wave = back = 0;
    for (int y = 0; y < p.Height; y++)
      for (int x = 0; x < p.Width; x++) {
        const std::uint32_t v = PixelAt(p, x, y);
        wave += v == 0xFF00FF00;
        back += v == kBackPixel;
      }
    return wave > 300 && back > 300;
  }, "waves in the wave colour over the back colour");
  ASSERT_TRUE(p);
  const std::int64_t seen = p->Number;
  const double time = p->Time;
  EXPECT_GE(time, 0.0);
  const THostPictureRef later = WaitForPicture([&](const THostPicture& p) { return p.Number > seen + 5; },
                                               "more pictures while it plays");
  ASSERT_TRUE(later);
  EXPECT_GT(later->Time, time) << "the sound's time goes on";
}

// With the show mode "none" SDL's window shows nothing new, and the host is given nothing either
// (the refresh still comes at the visualisation's pace).
TEST_F(HostOutput, NothingIsDeliveredWhileTheShowModeIsNone) {
  painter.Attach(player);
  player.SetShowMode(smNone);
  ASSERT_TRUE(player.Open(MediaPath(test::kStereo48kWav.name), 0, false)) << player.LastErrMsg();
  WaitUntil([] { return false; }, 800ms);
  EXPECT_TRUE(player.PlayState() == psPlay || player.PlayState() == psEnd) << "still playing";
  EXPECT_EQ(player.HostPicture(), nullptr);
  EXPECT_EQ(painter.Notifications(), 0);
  player.SetShowMode(smWaves);
  WaitForPicture([](const THostPicture&) { return true; }, "pictures once the waves are shown");
}

// A subtitle file's text is drawn into the picture the host gets, inside its event only.
TEST_F(HostOutput, ATextSubtitleIsInThePicture) {
  player.SetSubtitleFile(MediaPath(test::kUtf8Srt));
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, true)) << player.LastErrMsg();
  // Pixels of the bottom band (where SubRip's text goes) that stand out from its left edge.
  auto textPixels = [](const THostPicture& p) {
    int n = 0;
    for (int y = 160; y < 238; y++) {
      const std::uint32_t ground = PixelAt(p, 2, y);
      for (int x = 0; x < p.Width; x++) n += !Near(PixelAt(p, x, y), {std::uint8_t(ground >> 16), std::uint8_t(ground >> 8), std::uint8_t(ground)}, 90);
    }
    return n;
  };
  const struct {
    double t;
    bool text;
  } rows[] = {{0.48, false}, {1.44, true}, {2.4, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.t);
    player.Seek(std::int64_t(std::llround(row.t * 1e6)), TSeekFlags{}, true);
    int n = -1;
    WaitForPicture([&](const THostPicture& p) {
      if (std::fabs(p.Time - row.t) > 0.05) return false;
      n = textPixels(p);
      return row.text ? n > 40 : n < 6;
    }, row.text ? "the text inside its event" : "no text outside the event");
  }
}

// The host keeps a picture for long: playback goes on (numbers rising, pictures of later times), and
// the held picture's pixels stay as they were.
TEST_F(HostOutput, AHostHoldingAPictureDoesNotStallPlayback) {
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, false)) << player.LastErrMsg();
  const THostPictureRef held = WaitForPicture([](const THostPicture& p) { return p.Number >= 3; }, "a third picture");
  ASSERT_TRUE(held);
  const std::vector<std::uint8_t> copy(held->Bits, held->Bits + std::size_t(held->Stride) * held->Height);
  const std::int64_t number = held->Number;
  const double time = held->Time;
  const THostPictureRef later =
      WaitForPicture([&](const THostPicture& p) { return p.Number >= number + 30; }, "thirty pictures more");
  ASSERT_TRUE(later);
  EXPECT_GT(later->Time, time + 0.8);
  EXPECT_NE(later->Bits, held->Bits);
  EXPECT_EQ(held->Number, number);
  EXPECT_EQ(held->Time, time);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), held->Bits)) << "the held picture was written over";
}

// Each picture shown is delivered once, numbered one after the other: with frame dropping off every
// frame of the clip is shown, so the numbers and the frame counters drawn in the pictures go up
// together, whatever the host missed while it was busy.
TEST_F(HostOutput, EveryPictureShownIsDeliveredOnceInOrder) {
  player.Setframedrop(0);
  painter.keep = true;
  painter.Attach(player);
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitForState(psEnd, 30s));
  std::vector<Painter::Seen> taken;
  {
    std::lock_guard<std::mutex> g(painter.lock);
    taken = painter.taken;
    EXPECT_EQ(painter.backwards, 0);
  }
  ASSERT_GT(taken.size(), 10u);
  int lost = 0, repeated = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const Painter::Seen& seen = taken[i];
    ASSERT_GE(seen.counter, 0) << "picture " << seen.number;
    EXPECT_EQ(seen.counter, seen.number - 1) << "picture number " << seen.number << " shows frame " << seen.counter;
    EXPECT_NEAR(seen.time, seen.counter / 25.0, 0.002);
    if (i == 0) continue;
    const std::int64_t step = seen.number - taken[i - 1].number;
    repeated += step == 0;
    lost += step > 1 ? int(step - 1) : 0;
  }
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(taken.back().number, test::kVideoOnlyMp4.video.frames) << "the last frame delivered last";
  // Missing a picture is the host's lateness (a figure of bench/playback.sh), not a fault.
  std::printf("host took %zu of %lld pictures (%d missed while busy)\n", taken.size(),
              static_cast<long long>(taken.back().number), lost);
}

// A host busy for longer than many pictures gets one notification when it comes back, not one per
// picture it missed.
TEST_F(HostOutput, NotificationsDoNotPileUpBehindABusyHost) {
  painter.Attach(player);
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, false)) << player.LastErrMsg();
  const THostPictureRef start = WaitForPicture([](const THostPicture& p) { return p.Number >= 2; }, "playback");
  ASSERT_TRUE(start);
  // The main thread is busy (it serves no call) while a dozen pictures are published...
  const std::int64_t before = player.HostPicture()->Number;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (player.HostPicture()->Number < before + 12 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(player.HostPicture()->Number, before + 12) << "pictures stopped coming";
  player.Pause();
  const int notified = painter.Notifications();
  // ...then serves the calls waiting for it: the notification being delivered, and at most one that a
  // picture published during its handler or before the pause took effect queued.
  WaitUntil([] { return false; }, 1s);
  EXPECT_GE(painter.Notifications(), notified + 1);
  EXPECT_LE(painter.Notifications(), notified + 2);
}

// Keys forwarded by the host reach OnKeyDown as keys of SDL's window: in press order, with their
// modifiers, through the event thread onto the main thread.
TEST_F(HostOutput, KeysFromTheHostReachOnKeyDown) {
  struct Key {
    TKey key;
    unsigned mods;
    bool operator==(const Key&) const = default;
  };
  std::mutex lock;
  std::vector<Key> got;
  bool offMain = false;
  player.SetOnKeyDown([&](TComponent*, TKey k, unsigned m) {
    std::lock_guard<std::mutex> g(lock);
    got.push_back({k, m});
    offMain |= !IsMainThread();
  });
  player.HostKeyDown(kKeySpace, 0);  // no playback: goes nowhere
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, true)) << player.LastErrMsg();
  const std::vector<Key> sent = {{kKeySpace, 0}, {kKeyRight, kmShift}, {kKeyRight, kmShift}, {'f', kmCtrl | kmAlt},
                                 {kKeyEscape, kmShift | kmCtrl | kmAlt}};
  for (const Key& k : sent) player.HostKeyDown(k.key, k.mods);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return got.size() >= sent.size();
  }, 10s));
  WaitUntil([] { return false; }, 200ms);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].key, sent[i].key) << i;
    EXPECT_EQ(got[i].mods, sent[i].mods) << i;
  }
  EXPECT_FALSE(offMain);
}

}  // namespace
}  // namespace vantor

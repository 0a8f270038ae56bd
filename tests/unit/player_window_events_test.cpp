// The event ring's coalescing (keys excepted), the routing of the host window's messages between SDL, the host and
// the player, and the mapping of window coordinates to picture coordinates.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine_context.h"
#include "engine/video_state.h"
#include "platform/window_procs.h"
#include "player/player_test_seam.h"
#include "player/viz_player.h"

namespace vantor {
namespace {

TPlayEventEntry Pos(std::int64_t v) { return {1, v}; }
TPlayEventEntry State(TPlayState s) { return {2, s}; }

TEST(PlayerEventRing, NewerEntriesOfTheSameKindReplaceTheWaitingOne) {
  TPlayEventRing ring;
  ring.Push(Pos(100));
  ring.Push(Pos(200));  // two positions before delivery: one event with the newer one
  ring.Push(State(psPause));
  ring.Push(State(psResume));  // Pause then Resume: a single psResume
  TPlayEventEntry e = ring.Pop();
  EXPECT_EQ(e.Kind, 1);
  EXPECT_EQ(e.Value, 200);
  e = ring.Pop();
  EXPECT_EQ(e.Kind, 2);
  EXPECT_EQ(e.Value, psResume);
  EXPECT_EQ(ring.Pop().Kind, 0);
  EXPECT_FALSE(ring.Event.IsSignaled());
}

// Each key press is an event of its own, in press order; positions around them still merge.
TEST(PlayerEventRing, KeysAreNeverMerged) {
  TPlayEventRing ring;
  auto key = [](TKey k, unsigned mods) { return TPlayEventEntry{kPlayEventKey, std::int64_t(k) | std::int64_t(mods) << 32}; };
  ring.Push(key(kKeyRight, 0));
  ring.Push(key(kKeyRight, 0));
  ring.Push(key(' ', kmShift));
  ring.Push(Pos(100));
  ring.Push(Pos(200));
  std::vector<TPlayEventEntry> got;
  for (TPlayEventEntry e = ring.Pop(); e.Kind != 0; e = ring.Pop()) got.push_back(e);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Kind, kPlayEventKey);
  EXPECT_EQ(got[0].Value, kKeyRight);
  EXPECT_EQ(got[1].Value, kKeyRight);
  EXPECT_EQ(got[2].Value, std::int64_t(' ') | std::int64_t(kmShift) << 32);
  EXPECT_EQ(got[3].Kind, 1);
  EXPECT_EQ(got[3].Value, 200);
}

TEST(PlayerEventRing, AFullRingDropsItsOldestEntry) {
  TPlayEventRing ring;
  // Alternating kinds never coalesce: nine fit, a tenth drops the first.
  for (int i = 0; i < 10; ++i) ring.Push(i % 2 ? State(psPlay) : Pos(i));
  std::vector<TPlayEventEntry> got;
  for (TPlayEventEntry e = ring.Pop(); e.Kind != 0; e = ring.Pop()) got.push_back(e);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got.front().Kind, 2);  // position 0 is gone
  EXPECT_EQ(got[7].Kind, 1);
  EXPECT_EQ(got[7].Value, 8);
  EXPECT_EQ(got[8].Kind, 2);
}

// "A host picture is ready": one waits at most, from its push until the event thread starts to deliver
// it; a clear (the next open) or a full ring that drops it must not leave later pictures unannounced.
TEST(PlayerEventRing, AHostPictureIsQueuedOnceUntilItsDeliveryStarts) {
  const TPlayEventEntry picture{kPlayEventHostPicture, 0};
  auto drain = [](TPlayEventRing& ring) {
    std::vector<std::int32_t> kinds;
    for (TPlayEventEntry e = ring.Pop(); e.Kind != 0; e = ring.Pop()) kinds.push_back(e.Kind);
    return kinds;
  };
  TPlayEventRing ring;
  // Pictures between positions: without the coalescing each would be an entry of its own.
  for (int i = 0; i < 4; ++i) {
    ring.Push(picture);
    ring.Push(Pos(i));
  }
  EXPECT_EQ(drain(ring), (std::vector<std::int32_t>{kPlayEventHostPicture, 1}));
  // Taken from the ring but not yet delivered: still none queued.
  ring.Push(picture);
  EXPECT_EQ(drain(ring), (std::vector<std::int32_t>{}));
  ring.HostPictureDelivered();
  ring.Push(picture);
  EXPECT_EQ(drain(ring), (std::vector<std::int32_t>{kPlayEventHostPicture}));

  // Dropped by a clear or as the oldest of a full ring, the next picture is queued again.
  ring.HostPictureDelivered();
  ring.Push(picture);
  ring.Clear();
  ring.Push(picture);
  EXPECT_EQ(drain(ring), (std::vector<std::int32_t>{kPlayEventHostPicture}));
  ring.HostPictureDelivered();
  ring.Push(picture);
  for (int i = 0; i < TPlayEventRing::kSize - 1; ++i) ring.Push(i % 2 ? State(psPlay) : Pos(i));
  ring.Push(picture);
  const std::vector<std::int32_t> kinds = drain(ring);
  ASSERT_FALSE(kinds.empty());
  EXPECT_NE(kinds.front(), kPlayEventHostPicture) << "the oldest, the first picture, is gone";
  EXPECT_EQ(kinds.back(), kPlayEventHostPicture) << "the picture after the drop is queued";
}

struct Calls {
  std::vector<unsigned> sdl, host, focus;
};

class PlayerWindow : public ::testing::Test {
protected:
  void SetUp() override {
    TPlayerTestSeam::SetWindowProcs(
        p,
        MakeWndProc([this](TWindowHandle, unsigned m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
          calls.host.push_back(m);
          return 2000 + m;
        }),
        MakeWndProc([this](TWindowHandle, unsigned m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
          calls.sdl.push_back(m);
          return 1000 + m;
        }));
    TWindowHooks hooks;
    hooks.SetFocus = [this](TWindowHandle) { calls.focus.push_back(1); };
    SetWindowHooks(hooks);
  }
  void TearDown() override { SetWindowHooks({}); }
  std::intptr_t ScreenWndProc(TWindowHandle hwnd, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
    return TPlayerTestSeam::ScreenWndProc(p, hwnd, msg, wparam, lparam);
  }
  TEngineContext& engine() { return TPlayerTestSeam::Engine(p); }
  TVIZezize p;
  Calls calls;
};

TEST_F(PlayerWindow, MessagesGoToSDLTheHostOrBothAsTheTableSays) {
  struct Case {
    unsigned msg;
    std::vector<unsigned> sdl, host;
    std::intptr_t result;
    bool focus;
  } cases[] = {
      {WM_ACTIVATE, {WM_ACTIVATE}, {WM_ACTIVATE}, 2000 + WM_ACTIVATE, false},
      {WM_PAINT, {WM_PAINT}, {}, 1000 + WM_PAINT, false},
      {WM_CLOSE, {}, {}, 0, false},
      {WM_ERASEBKGND, {WM_ERASEBKGND}, {}, 1000 + WM_ERASEBKGND, false},
      {WM_SETCURSOR, {WM_SETCURSOR}, {}, 1000 + WM_SETCURSOR, false},
      {WM_WINDOWPOSCHANGED, {WM_WINDOWPOSCHANGED}, {}, 1000 + WM_WINDOWPOSCHANGED, false},
      {WM_LBUTTONDOWN, {}, {WM_LBUTTONDOWN}, 2000 + WM_LBUTTONDOWN, true},
      {WM_RBUTTONUP, {}, {WM_RBUTTONUP}, 2000 + WM_RBUTTONUP, true},
      {WM_MBUTTONDOWN, {}, {WM_MBUTTONDOWN}, 2000 + WM_MBUTTONDOWN, true},
      {WM_PALETTECHANGED, {WM_PALETTECHANGED}, {}, 1000 + WM_PALETTECHANGED, false},
      {WM_SIZE, {}, {WM_SIZE}, 2000 + WM_SIZE, false},
      {512 /* mouse move */, {}, {512}, 2000 + 512, false},
  };
  for (const Case& c : cases) {
    calls = Calls();
    EXPECT_EQ(ScreenWndProc(1, c.msg, 0, 0), c.result) << c.msg;
    EXPECT_EQ(calls.sdl, c.sdl) << c.msg;
    EXPECT_EQ(calls.host, c.host) << c.msg;
    EXPECT_EQ(calls.focus.size(), c.focus ? 1u : 0u) << c.msg;
  }
  p.SetHijackCursor(false);
  calls = Calls();
  ScreenWndProc(1, WM_SETCURSOR, 0, 0);
  EXPECT_TRUE(calls.sdl.empty());
  EXPECT_EQ(calls.host, std::vector<unsigned>{WM_SETCURSOR});
}

TEST_F(PlayerWindow, APaintWhilePausedAlsoErasesTheBackground) {
  auto is = std::make_shared<TVideoState>();
  is->paused = 1;
  engine().VideoState = is;
  ScreenWndProc(1, WM_PAINT, 0, 0);
  EXPECT_EQ(calls.sdl, (std::vector<unsigned>{WM_PAINT, WM_ERASEBKGND}));
  engine().VideoState.reset();
}

TEST_F(PlayerWindow, WindowRectanglesMapToPicturePixels) {
  EXPECT_EQ(p.DisplayToActualRect({0, 60, 320, 240}), TRect());  // nothing playing
  auto is = std::make_shared<TVideoState>();
  engine().VideoState = is;
  {
    TCriticalSectionGuard guard(engine().DisplayRectLock);
    engine().DisplayRect = {0, 60, 640, 420};
  }
  engine().FrameWidth = 1280;
  engine().FrameHeight = 720;
  EXPECT_EQ(p.DisplayToActualRect({0, 60, 320, 240}), (TRect{0, 0, 640, 360}));
  EXPECT_EQ(p.DisplayToActualRect({320, 240, 0, 60}), (TRect{0, 0, 640, 360}));  // corners swapped
  EXPECT_EQ(p.DisplayToActualRect({-50, 0, 700, 500}), (TRect{0, 0, 1280, 720}));  // clamped to the picture
  {
    TCriticalSectionGuard guard(engine().DisplayRectLock);
    engine().DisplayRect = TRect();  // before the first picture: no scaling
  }
  // Each edge is clamped on its own side against the empty rectangle.
  EXPECT_EQ(p.DisplayToActualRect({10, 20, 30, 40}), (TRect{10, 20, 0, 0}));
  engine().VideoState.reset();
}

}  // namespace
}  // namespace vantor

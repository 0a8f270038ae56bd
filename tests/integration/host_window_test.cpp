// A plain X11 window of a host that registers nothing with the pack (no toolkit adapter): with no
// screen size set, the player fits the picture to the window's size as the X server gives it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/main_thread.h"
#include "player/viz_player.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Under the asan preset, what libX11 keeps of SDL's window is named in tests/lsan_window.supp.

namespace vantor {
namespace {

using namespace std::chrono_literals;

TEST(PlainX11HostWindow, ShowsTheClipLetterBoxedInTheWindow) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
  SetEnv("DISPLAY", xvfb.Display());
  Display* display = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(display, nullptr);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);

  const test::MediaFacts& clip = test::kBt709Mp4;  // 1280 x 720, square pixels, bright colours
  {
    TVIZezize player;
    test::EventRecorder events;
    test::PrepareHeadless(player);
    ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
    player.SetVideoDriver(vdDirectDraw);  // x11
    events.Attach(player);
    ASSERT_EQ(player.ScreenWidth(), 0);
    ASSERT_EQ(player.ScreenHeight(), 0);
    ASSERT_TRUE(player.TryOpen(test::MediaPath(clip.name), THandle(window), true)) << player.LastErrMsg();

    // 800 wide at 16:9 is 450 high: rows 75 .. 524, black above and below. The picture's own top
    // rows (the frame counter, scaled to rows 75 .. 85) are mostly black too.
    test::TempDir shots;
    const std::string ppm = shots.file("window.ppm");
    const std::string id = std::to_string(window);
    auto fitted = [&](std::string& why) {
      int w = 0, h = 0;
      std::vector<unsigned char> px;
      std::string ignored;
      if (test::RunProgram("/usr/bin/import", {"-window", id, "-depth", "8", ppm}, ignored) != 0 ||
          !test::ReadPPM(ppm, w, h, px)) {
        why = "no capture";
        return false;
      }
      if (w != 800 || h != 600) {
        why = "window " + std::to_string(w) + "x" + std::to_string(h);
        return false;
      }
      for (int y = 0; y < h; y += 5)
        for (int x = 5; x < w; x += 100) {
          const unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
          const bool lit = p[0] + p[1] + p[2] > 60;
          const bool inside = y >= 90 && y <= 520, outside = y <= 70 || y >= 530;
          if ((inside && !lit) || (outside && lit)) {
            why = "pixel " + std::to_string(x) + "," + std::to_string(y) + (inside ? " is dark" : " is lit");
            return false;
          }
        }
      return true;
    };
    std::string why = "nothing shown";
    bool ok = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ok && std::chrono::steady_clock::now() < deadline) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
      }
      CheckSynchronize(50);
      ok = events.has_state(psPause) && fitted(why);
    }
    EXPECT_TRUE(ok) << why;
    player.Stop(true);
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vantor

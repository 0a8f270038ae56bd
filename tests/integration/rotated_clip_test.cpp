// A phone's clip (640 x 360, turned a quarter by its display matrix) shows 360 x 640: a width the
// scaler's vector code wrote past, into the screen surface, the capture bitmap and the converter's
// picture. Headless, frame capture returns the turned picture all the way to the end; in a window
// under a private X server, vantor-play shows it turned and plays it to the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "platform/environment.h"
#include "platform/main_thread.h"
#include "player/viz_player.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

const test::MediaFacts& kClip = test::kRotatedPhoneMp4;
// Shown size: the coded 640 x 360 turned a quarter.
constexpr int kShownW = 360, kShownH = 640;

bool Lit(int r, int g, int b) { return r + g + b > 150; }
bool Dark(int r, int g, int b) { return r + g + b < 90; }

// The coded picture's counter bar (its top rows, left part) lies along the right edge of the turned
// picture, top part: turned clockwise, coded (x, y) shows at (kShownW - 1 - y, x). Its leading
// blocks are black for any frame index below 2^12; the rest of the picture is a bright colour.
template <typename PixelAt>
std::string TurnedPictureFault(PixelAt at) {
  int r, g, b;
  const int barX = kShownW - 1 - test::kCounterBarHeight / 2;
  for (int y : {5, 25, 45}) {
    at(barX, y, r, g, b);
    if (!Dark(r, g, b)) return "no dark counter block at " + std::to_string(barX) + "," + std::to_string(y);
  }
  for (auto [x, y] : {std::pair{8, 40}, {kShownW / 2, kShownH / 2}, {kShownW - 40, kShownH - 20}}) {
    at(x, y, r, g, b);
    if (!Lit(r, g, b)) return "dark picture at " + std::to_string(x) + "," + std::to_string(y);
  }
  return "";
}

TEST(RotatedPhoneClip, FrameCaptureGivesTheTurnedPictureToTheEnd) {
  TVIZezize player;
  test::EventRecorder events;
  test::PrepareHeadless(player);
  ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
  events.Attach(player);
  ASSERT_TRUE(player.TryOpen(test::MediaPath(kClip.name), 0, false)) << player.LastErrMsg();
  int captures = 0;
  std::string fault;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!events.has_state(psEnd) && std::chrono::steady_clock::now() < deadline) {
    std::int64_t pts = -1;
    TBitmap* bmp = player.CurrentFrame(pts);
    if (pts >= 0 && bmp->Width() > 0) {
      ++captures;
      ASSERT_EQ(bmp->Width(), kShownW);
      ASSERT_EQ(bmp->Height(), kShownH);
      const std::string f = TurnedPictureFault([&](int x, int y, int& r, int& g, int& b) {
        const TPixelRGB p = bmp->Pixel(x, y);
        r = p.R, g = p.G, b = p.B;
      });
      if (!f.empty() && fault.empty()) fault = f + " at " + std::to_string(pts) + " us";
    }
    // Events reach the recorder through the main thread, which this is.
    CheckSynchronize(20);
  }
  EXPECT_TRUE(events.has_state(psEnd)) << "the clip did not play to its end";
  EXPECT_GT(captures, 10);
  EXPECT_EQ(fault, "");
  player.Stop(true);
}

TEST(RotatedPhoneClip, PlaysTurnedInAWindowToTheEnd) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
  SetEnv("DISPLAY", xvfb.Display());
  ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
  test::ChildProcess play(std::string(VANTOR_BINARY_DIR) + "/tools/vantor-play",
                          {"--audio-driver", "dummy", test::MediaPath(kClip.name)},
                          {"DISPLAY=" + xvfb.Display(), "SDL_VIDEODRIVER=x11",
                           "LSAN_OPTIONS=suppressions=" VANTOR_SOURCE_DIR "/tests/lsan_window.supp"});
  ASSERT_TRUE(play.Started());
  std::string log, line, window;
  // The picture is shown turned while it plays: the window's capture checked until it matches.
  test::TempDir shots;
  const std::string ppm = shots.file("window.ppm");
  std::string fault = "no capture";
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (play.ReadLine(line, 100)) {
      log += line + "\n";
      ended = line == "state psEnd";
    }
    if (!fault.empty() && !ended) {
      std::string out;
      if (window.empty() && test::RunProgram("/usr/bin/xdotool", {"search", "--name", "rotated_90_640x360"}, out) == 0)
        window = out.substr(0, out.find('\n'));
      int w = 0, h = 0;
      std::vector<unsigned char> px;
      std::string ignored;
      if (!window.empty() && test::RunProgram("/usr/bin/import", {"-window", window, "-depth", "8", ppm}, ignored) == 0 &&
          test::ReadPPM(ppm, w, h, px)) {
        if (w != kShownW || h != kShownH)
          fault = "window " + std::to_string(w) + "x" + std::to_string(h);
        else
          fault = TurnedPictureFault([&](int x, int y, int& r, int& g, int& b) {
            const unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
            r = p[0], g = p[1], b = p[2];
          });
      }
    }
  }
  EXPECT_TRUE(ended) << "no end of the clip\n" << log;
  EXPECT_EQ(fault, "") << "the window did not show the turned picture";
  EXPECT_EQ(play.Wait(60000), 0) << log;
}

}  // namespace
}  // namespace vantor

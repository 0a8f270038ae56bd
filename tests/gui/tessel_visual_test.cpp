// TesselDemo playing sound-only media on a private X server: the panel shows the waves in the wave
// colour on the background, one band per channel with separators between them, and the spectrum
// with the first channel's tone in red and the second's in green.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/media.h"
#include "support/temp_dir.h"
#include "support/tessel_client.h"
#include "support/xvfb.h"

namespace vantor {
namespace {

constexpr int kDeadlineMs = 60000;
// The panel's place and size in the window (see tessel_playback_test.cpp).
constexpr int kPanelX = 8, kPanelY = 8, kPanelW = 591, kPanelH = 333;
constexpr test::Rgb kWave{255, 255, 0};  // set through the probe as 0x00FFFF (B, G, R)

using TShot = test::TScreenShot;

bool Near(test::Rgb a, test::Rgb b, int tolerance = 8) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class TesselVisual : public ::testing::Test {
protected:
  void Start(const std::string& media) {
    Launch();
    if (HasFatalFailure()) return;
    // The player's default driver ignores SDL_AUDIODRIVER, and there is no sound card here.
    Ask("audiodriver 3");
    Ask("open " + test::MediaPath(media));
  }
  // TesselDemo up and ready for commands; `extraEnv` is added to its environment.
  void Launch(const std::vector<std::string>& extraEnv = {}) {
    ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
    std::vector<std::string> env{"SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    tessel = std::make_unique<test::TesselClient>(TESSEL_DEMO_PATH, xvfb.Display(), std::vector<std::string>{}, env,
                                                  kDeadlineMs);
    ASSERT_TRUE(tessel->Start()) << "TesselDemo did not report ready";
    originX = tessel->OriginX();
    originY = tessel->OriginY();
  }
  void TearDown() override {
    if (!tessel) return;
    EXPECT_EQ(tessel->Quit(), 0);
  }
  std::string Ask(const std::string& command) { return tessel->Ask(command); }
  bool WaitForPlayback() {
    std::string last;
    for (int i = 0; i < 200; ++i) {
      last = Ask("status");
      if (last.find("state=0") != std::string::npos) return true;
      Sleep(50);
    }
    ADD_FAILURE() << last;
    return false;
  }
  TShot Shot() {
    TShot shot;
    EXPECT_TRUE(test::TakeScreenShot(xvfb.Display(), dir.file("shot.png"), shot));
    return shot;
  }
  // A pixel of the panel.
  test::Rgb At(const TShot& s, int x, int y) const { return s.at(originX + kPanelX + x, originY + kPanelY + y); }
  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Checks the waves of `channels` bands: separators in the wave colour across the panel, the wave
  // inside each band near its centre line, and the background between the band's edge and its wave.
  void ExpectWaves(int channels) {
    const int h = kPanelH / channels;
    TShot shot;
    bool separators = false;
    // The first frames may still be drawn before the sound arrives; look until the waves show.
    for (int attempt = 0; attempt < 40 && !separators; ++attempt) {
      Sleep(100);
      shot = Shot();
      separators = true;
      for (int ch = 1; ch < channels; ch++)
        for (int x : {2, 150, 300, 450, 588}) separators = separators && Near(At(shot, x, ch * h), kWave);
    }
    EXPECT_TRUE(separators) << channels << " bands: a separator is missing";
    for (int ch = 0; ch < channels; ch++) {
      const int centre = ch * h + h / 2;
      const int reach = (h * 9 / 20) / 2;  // a sine at half of full scale
      int wave = 0, stray = 0;
      for (int x = 0; x < kPanelW; x++) {
        for (int y = centre - reach - 1; y <= centre + reach + 1; y++) wave += Near(At(shot, x, y), kWave);
        // Rows between the band's top edge and the wave's reach stay background.
        for (int y = ch * h + 2; y < centre - reach - 3; y++) stray += !Near(At(shot, x, y), {0, 0, 0});
      }
      EXPECT_GT(wave, kPanelW * 3) << "band " << ch << " shows no wave";
      EXPECT_EQ(stray, 0) << "band " << ch << " has wave colour outside the wave";
    }
  }

  test::XvfbServer xvfb;
  test::TempDir dir;
  std::unique_ptr<test::TesselClient> tessel;
  int originX = 0, originY = 0;
};

TEST_F(TesselVisual, StereoWavesShowTwoBandsInTheWaveColour) {
  Start(test::kStereo44kWav.name);
  ASSERT_TRUE(WaitForPlayback());
  Ask("wavecolor 00FFFF");
  Sleep(300);
  Ask("pause");  // the same window is drawn again while paused: the screenshot does not race the sound
  ExpectWaves(2);
}

TEST_F(TesselVisual, SixChannelsShowSixBandsWithFiveSeparators) {
  Start(test::kSixChannelFlac.name);
  ASSERT_TRUE(WaitForPlayback());
  Ask("wavecolor 00FFFF");
  Sleep(300);
  Ask("pause");
  ExpectWaves(6);
}

// 333 rows take a 1024-point transform (512 bins of 44100 / 1024 Hz): the first channel's 440 Hz
// lands in bin 10, drawn at row 333 - 10, the second channel's 880 Hz in bin 20, at row 313.
TEST_F(TesselVisual, TheSpectrumShowsTheLeftToneRedAndTheRightToneGreen) {
  Start(test::kStereo44kWav.name);
  ASSERT_TRUE(WaitForPlayback());
  EXPECT_NE(Ask("showmode 3").find("done"), std::string::npos);
  int matching = 0;
  for (int attempt = 0; attempt < 30 && matching < 20; ++attempt) {
    Sleep(200);
    const TShot shot = Shot();
    matching = 0;
    for (int x = 0; x < kPanelW; x++) {
      int red_row = -1, green_row = -1, red = 0, green = 0;
      for (int y = 300; y < kPanelH; y++) {
        const test::Rgb c = At(shot, x, y);
        if (c.r > red && c.r > c.g + 100) red = c.r, red_row = y;
        if (c.g > green && c.g > c.r + 100) green = c.g, green_row = y;
      }
      if (red > 200 && green > 200 && std::abs(red_row - 323) <= 2 && std::abs(green_row - 313) <= 2) matching++;
    }
  }
  EXPECT_GE(matching, 20) << "columns with the red 440 Hz row and the green 880 Hz row";
}

// One SIGTERM ends TesselDemo while it plays, as it ends any program that does not handle it: the
// player leaves the signal to the host.
TEST_F(TesselVisual, OneSigtermEndsItWhilePlaying) {
  Start(test::kStereo44kWav.name);
  ASSERT_TRUE(WaitForPlayback());
  tessel->Process().Signal(SIGTERM);
  EXPECT_EQ(tessel->Process().Wait(10000), 128 + SIGTERM);
  tessel.reset();
}

// A failed open shows its reason as the panel's caption, in the panel's middle: the panel paints
// itself again once the player has let go of it. Each row opens something that cannot play.
TEST_F(TesselVisual, AFailedOpenShowsItsReasonInThePanelsMiddle) {
  struct Case {
    const char* what;
    std::string path;
    int audioDriver;  // TAudioDriver ordinal
  };
  test::TempDir files;
  const std::string text = files.file("notes.mp4");
  {
    std::ofstream out(text);
    out << "These are notes, not a film.\n";
  }
  // The pulse driver with no server to reach: a sound-only file has nothing to play on.
  Launch({"PULSE_SERVER=unix:/nonexistent/pulse/native"});
  ASSERT_FALSE(HasFatalFailure());
  const Case cases[] = {
      {"a missing file", files.file("missing.mp4"), 3},
      {"a text file", text, 3},
      {"sound without a sound device", test::MediaPath(test::kStereo44kWav.name), 1},
  };
  const test::Rgb background = At(Shot(), 4, 4);
  auto caption = [this] { return tessel->Status("caption"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = caption();
    Ask("audiodriver " + std::to_string(c.audioDriver));
    Ask("open " + c.path);
    std::string now = before;
    for (int i = 0; i < 200 && now == before; ++i) {
      Sleep(50);
      now = caption();
    }
    ASSERT_NE(now, before) << "no failure reached the panel";
    const std::string status = "caption: " + now;
    // Dark text pixels in a band across the middle of the panel, drawn on the panel's own colour.
    int text_pixels = 0, panel_pixels = 0;
    for (int attempt = 0; attempt < 20 && text_pixels < 30; ++attempt) {
      Sleep(100);
      const TShot shot = Shot();
      text_pixels = panel_pixels = 0;
      for (int y = kPanelH / 2 - 12; y <= kPanelH / 2 + 12; y++)
        for (int x = 8; x < kPanelW - 8; x++) {
          const test::Rgb p = At(shot, x, y);
          text_pixels += p.r < 100 && p.g < 100 && p.b < 100;
          panel_pixels += Near(p, background);
        }
    }
    EXPECT_GE(text_pixels, 30) << status;
    EXPECT_GT(panel_pixels, (kPanelW - 16) * 25 / 2) << "the panel's middle is not the panel's colour";
  }
}

}  // namespace
}  // namespace vantor

// TesselDemo playing a generated clip on a private X server: the picture shows inside the panel's
// letter-box, the position label moves, a resize of the window re-fits the picture, and Stop gives
// the panel back its own face.
#include <gtest/gtest.h>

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

using TShot = test::TScreenShot;

bool Near(test::Rgb a, test::Rgb b, int tolerance = 40) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

bool IsSegmentColour(test::Rgb c) {
  for (const test::Rgb& s : test::kSegmentColours)
    if (Near(c, s)) return true;
  return false;
}

class TesselPlayback : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
    tessel = std::make_unique<test::TesselClient>(TESSEL_DEMO_PATH, xvfb.Display(),
                                                  std::vector<std::string>{test::MediaPath(test::kH264AacMp4.name)},
                                                  std::vector<std::string>{"SDL_AUDIODRIVER=dummy"}, kDeadlineMs);
    ASSERT_TRUE(tessel->Start()) << "TesselDemo did not report ready";
    originX = tessel->OriginX();
    originY = tessel->OriginY();
  }
  void TearDown() override {
    if (!tessel) return;
    EXPECT_EQ(tessel->Quit(), 0);
  }

  std::string Ask(const std::string& command) { return tessel->Ask(command); }
  std::string Label() { return tessel->Status("label"); }
  TShot Shot() {
    TShot shot;
    EXPECT_TRUE(test::TakeScreenShot(xvfb.Display(), dir.file("shot.png"), shot));
    return shot;
  }
  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Waits until the label leaves its design caption (the first position has arrived).
  bool WaitForPlayback() {
    for (int i = 0; i < 200; ++i) {
      if (Label() != "lblStatus") return true;
      Sleep(50);
    }
    return false;
  }

  test::XvfbServer xvfb;
  test::TempDir dir;
  std::unique_ptr<test::TesselClient> tessel;
  int originX = 0, originY = 0;
};

// The panel is at (8, 8) and 591 x 333; a 320 x 240 picture fills its height: 444 pixels wide,
// from x = 73 to 517 inside it, with black bands left and right.
TEST_F(TesselPlayback, ThePictureShowsLetterBoxedAndTheLabelMoves) {
  ASSERT_TRUE(WaitForPlayback());
  const std::string first = Label();
  Sleep(400);
  const std::string later = Label();
  EXPECT_NE(first, later);
  EXPECT_EQ(later.size(), std::string("00:00:00.000").size()) << later;

  const TShot shot = Shot();
  const int px = originX + 8, py = originY + 8;
  const test::Rgb centre = shot.at(px + 295, py + 200);
  EXPECT_TRUE(IsSegmentColour(centre)) << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
  for (int x : {20, 60, 530, 580}) {
    const test::Rgb band = shot.at(px + x, py + 200);
    EXPECT_TRUE(Near(band, {0, 0, 0}, 8)) << "x=" << x << ": " << int(band.r) << "," << int(band.g) << ","
                                          << int(band.b);
  }
  EXPECT_TRUE(IsSegmentColour(shot.at(px + 80, py + 200)));
}

TEST_F(TesselPlayback, AResizedWindowReFitsThePictureAndStopGivesThePanelBack) {
  ASSERT_TRUE(WaitForPlayback());
  Ask("pause");  // a still picture makes the comparison independent of time
  // 800 x 500: the panel becomes 784 x 453 and the picture 604 pixels wide, from x = 90.
  const std::string answer = Ask("resize 800 500");
  EXPECT_NE(answer.find("8 8 784 453"), std::string::npos) << answer;
  TShot shot;
  bool refitted = false;
  for (int i = 0; i < 200 && !refitted; ++i) {
    Sleep(100);
    shot = Shot();
    const int px = originX + 8, py = originY + 8;
    refitted = Near(shot.at(px + 80, py + 300), {0, 0, 0}, 8) && IsSegmentColour(shot.at(px + 690, py + 300)) &&
               Near(shot.at(px + 700, py + 300), {0, 0, 0}, 8);
  }
  EXPECT_TRUE(refitted) << "the picture was not re-fitted to the resized panel";

  Ask("stop");
  bool repainted = false;
  for (int i = 0; i < 200 && !repainted; ++i) {
    Sleep(100);
    shot = Shot();
    const test::Rgb c = shot.at(originX + 8 + 392, originY + 8 + 300);
    // The panel's own face: the style's light grey window colour, not black nor white nor a picture.
    repainted = c.r == c.g && c.g == c.b && c.r > 180 && c.r < 250;
  }
  EXPECT_TRUE(repainted) << "the panel still shows the picture after Stop";
  EXPECT_NE(Ask("status").find("state=4"), std::string::npos);  // psStop
}

}  // namespace
}  // namespace vantor

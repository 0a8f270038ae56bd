// TesselDemo on a private X server: the window's controls where the form's design puts them, the
// screenshot showing them there, the anchors on resize, and idle clicks that change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tessel_client.h"
#include "support/xvfb.h"

namespace vantor {
namespace {

constexpr int kDeadlineMs = 120000;

struct TRectI {
  int x = 0, y = 0, w = 0, h = 0;
};

// What TesselDemo printed with VANTOR_TESSEL_DUMP_GEOMETRY=1.
struct TDump {
  std::map<std::string, std::string> lines;  // first word -> rest
  std::map<std::string, TRectI> controls;
  std::map<std::string, std::string> captions;
  int originX = 0, originY = 0;
};

class TesselWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
  }

  // Starts TesselDemo with the probe switched on plus Extra, reads its report up to "ready".
  std::unique_ptr<test::TesselClient> Start(const std::vector<std::string>& Extra, TDump& dump,
                                            std::vector<std::string>* other = nullptr) {
    auto tessel = std::make_unique<test::TesselClient>(TESSEL_DEMO_PATH, xvfb.Display(), std::vector<std::string>{},
                                                       Extra, kDeadlineMs);
    const bool ready = tessel->Start([&](const std::string& line) {
      std::istringstream s(line);
      std::string key, rest;
      s >> key;
      std::getline(s >> std::ws, rest);
      if (key == "control") {
        std::istringstream r(rest);
        std::string name;
        TRectI rect;
        r >> name >> rect.x >> rect.y >> rect.w >> rect.h;
        std::string caption;
        std::getline(r >> std::ws, caption);
        dump.controls[name] = rect;
        dump.captions[name] = caption;
      } else if (key != "origin") {
        dump.lines[key] = rest;
        if (other) other->push_back(line);
      }
    });
    if (!ready) ADD_FAILURE() << "TesselDemo ended or stayed silent before \"ready\"";
    dump.originX = tessel->OriginX();
    dump.originY = tessel->OriginY();
    return tessel;
  }

  // Closes the window through its standard input and expects a clean end.
  void Quit(test::TesselClient& tessel) { EXPECT_EQ(tessel.Quit(), 0) << "TesselDemo did not end cleanly"; }

  test::XvfbServer xvfb;
  test::TempDir dir;
};

void ExpectRect(const TDump& d, const std::string& name, TRectI want) {
  ASSERT_TRUE(d.controls.count(name)) << name;
  const TRectI got = d.controls.at(name);
  EXPECT_EQ(got.x, want.x) << name;
  EXPECT_EQ(got.y, want.y) << name;
  if (want.w >= 0) {
    EXPECT_EQ(got.w, want.w) << name;
  }
  if (want.h >= 0) {
    EXPECT_EQ(got.h, want.h) << name;
  }
}

TEST_F(TesselWindowTest, DesignGeometryCaptionsAndScreenshot) {
  TDump d;
  auto child = Start({}, d);

  EXPECT_EQ(d.lines["title"], "Demo of VIZezize 6.1a (Tessel) - Vantor");
  EXPECT_EQ(d.lines["application"], "Demo of VIZezize 6.1a");
  EXPECT_EQ(d.lines["client"], "607 380");
  EXPECT_EQ(d.lines["panel-native"], "1");
  EXPECT_EQ(d.lines["hint"], "btnWebSite https://vantor.example.org");
  // Tahoma, or the default sans font where Tahoma is not installed; 8 points either way.
  EXPECT_NE(d.lines["font"].find(" 8"), std::string::npos) << d.lines["font"];

  ExpectRect(d, "Panel1", {8, 8, 591, 333});
  ExpectRect(d, "btnOpen", {8, 347, 75, 25});
  ExpectRect(d, "btnPause", {82, 347, 75, 25});
  ExpectRect(d, "btnStep", {156, 347, 75, 25});
  ExpectRect(d, "btnStop", {230, 347, 75, 25});
  ExpectRect(d, "btnWebSite", {304, 347, 75, 25});
  ExpectRect(d, "chkMute", {385, 351, 53, 17});
  ExpectRect(d, "lblStatus", {444, 352, -1, -1});  // sized by its caption
  const std::map<std::string, std::string> captions{
      {"Panel1", "Panel1"}, {"btnOpen", "Open"}, {"btnPause", "Pause"},     {"btnStep", "Step"},
      {"btnStop", "Stop"},  {"btnWebSite", "Web Site"}, {"chkMute", "Mute"}, {"lblStatus", "lblStatus"}};
  for (const auto& [name, caption] : captions) EXPECT_EQ(d.captions[name], caption) << name;

  // The window is on the server under its caption.
  std::string tree;
  test::RunProgram("/usr/bin/xwininfo", {"-display", xvfb.Display(), "-root", "-tree"}, tree);
  EXPECT_NE(tree.find("\"Demo of VIZezize 6.1a (Tessel) - Vantor\""), std::string::npos) << tree;

  // The screenshot: every control shows something (more than one colour) where the table puts it,
  // and the panel is painted in the window's face colour with its caption in the middle.
  // Taken in the test's own folder; kept in the build folder only when a check fails, to be looked at.
  const std::string png = dir.file("tessel_window.png");
  const std::string kept = std::string(VANTOR_BINARY_DIR) + "/tessel_window_failed.png";
  struct KeepOnFailure {
    const std::string& from;
    const std::string& to;
    ~KeepOnFailure() {
      std::error_code ec;
      if (::testing::Test::HasFailure()) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    }
  } keep{png, kept};
  test::TScreenShot shot;
  ASSERT_TRUE(test::TakeScreenShot(xvfb.Display(), png, shot));
  const int width = shot.width, height = shot.height;
  auto at = [&](int x, int y) {
    const test::Rgb c = shot.at(x, y);
    return (c.r << 16) | (c.g << 8) | c.b;
  };
  auto colours = [&](TRectI r) {
    std::set<int> c;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x)
        if (x >= 0 && y >= 0 && x < width && y < height) c.insert(at(x, y));
    return c;
  };
  for (const auto& [name, rect] : d.controls) {
    const TRectI screen{d.originX + rect.x, d.originY + rect.y, rect.w, rect.h};
    EXPECT_GT(colours(screen).size(), 1u) << name << " is blank in " << kept;
  }
  const TRectI panel = d.controls["Panel1"];
  const int face = at(d.originX + 600, d.originY + 376);  // form background right of the controls
  EXPECT_EQ(at(d.originX + panel.x + 40, d.originY + panel.y + 40), face) << "panel background";
  // The caption: darker pixels within a band around the panel's centre, none near its corners.
  const int cx = d.originX + panel.x + panel.w / 2, cy = d.originY + panel.y + panel.h / 2;
  EXPECT_GT(colours({cx - 40, cy - 10, 80, 20}).size(), 1u) << "no caption in the panel's middle";
  EXPECT_EQ(colours({d.originX + panel.x + 20, d.originY + panel.y + 20, 100, 60}).size(), 1u);

  Quit(*child);
}

TEST_F(TesselWindowTest, ResizeKeepsControlsOnTheBottomEdgeAndStretchesThePanel) {
  TDump d;
  auto child = Start({"VANTOR_TESSEL_RESIZE=800x500"}, d);
  EXPECT_EQ(d.lines["client"], "800 500");
  ExpectRect(d, "Panel1", {8, 8, 784, 453});
  ExpectRect(d, "btnOpen", {8, 467, 75, 25});
  ExpectRect(d, "btnWebSite", {304, 467, 75, 25});
  ExpectRect(d, "chkMute", {385, 471, 53, 17});
  ExpectRect(d, "lblStatus", {444, 472, -1, -1});
  Quit(*child);
}

TEST_F(TesselWindowTest, IdleClicksChangeNothing) {
  TDump d;
  std::vector<std::string> lines;
  auto child = Start({"VANTOR_TESSEL_CLICK_IDLE=1"}, d, &lines);
  const std::string before = d.lines["idle-before"];
  const std::string after = d.lines["idle-after"];
  // Stopped (4), "paused" as the player reports with nothing open, no error, captions as designed;
  // only the mute box's tick reaches the player.
  EXPECT_EQ(before, "panel=Panel1 status=lblStatus state=4 paused=1 mute=0 error=");
  EXPECT_EQ(after, "panel=Panel1 status=lblStatus state=4 paused=1 mute=1 error=");
  Quit(*child);
}

}  // namespace
}  // namespace vantor

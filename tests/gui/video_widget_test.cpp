// The painted video widget with a real player in this process, once on a private X server (Qt's
// xcb platform) and once on a private headless Wayland compositor (Qt's wayland platform), every case
// on both: the picture's colours letter-boxed, the re-fit after a resize, the waves view, a text
// subtitle, a widget over the picture, and pause, seek and stop driven by keys typed into the widget.
// Also the Qt-to-SDL key table, and TesselDemo choosing the widget on Wayland and with --paint.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "player/viz_player.h"
#include "qt/qt_adapter.h"
#include "qt/sdl_keys.h"
#include "qt/video_widget.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/temp_dir.h"
#include "support/tessel_client.h"
#include "support/weston.h"
#include "support/xvfb.h"

namespace vantor {
namespace {

enum class TPlatform { X11, Wayland };

std::string PlatformName(TPlatform p) { return p == TPlatform::X11 ? "X11" : "Wayland"; }

constexpr int kDeadlineMs = 60000;

// Spins Qt's loop until Done() or a generous deadline.
bool SpinUntil(const std::function<bool()>& Done, int TimeoutMs = kDeadlineMs) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(TimeoutMs);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
    if (Done() || !deadline.isActive()) loop.quit();
  });
  poll.start(5);
  if (!Done()) loop.exec();
  return Done();
}

int Diff(QRgb a, test::Rgb b) { return std::abs(qRed(a) - b.r) + std::abs(qGreen(a) - b.g) + std::abs(qBlue(a) - b.b); }
bool Near(QRgb a, test::Rgb b) { return Diff(a, b) < 90; }
constexpr test::Rgb kBlack{0, 0, 0};

// A display server of the platform's kind and this process's environment pointed at it (restored
// afterwards), then a QApplication on it.
class TDisplay {
public:
  // `scale`: Qt's scale factor (device pixels per widget pixel).
  TDisplay(TPlatform platform, double scale) : platform_(platform) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
      saved_.push_back({name, GetEnv(name)});
    if (scale != 1) SetEnv("QT_SCALE_FACTOR", std::to_string(scale));
    else ::unsetenv("QT_SCALE_FACTOR");
    if (platform == TPlatform::X11) {
      xvfb_ = std::make_unique<test::XvfbServer>();
      if (!xvfb_->Running()) {
        error_ = xvfb_->Error();
        return;
      }
      SetEnv("DISPLAY", xvfb_->Display());
      SetEnv("QT_QPA_PLATFORM", "xcb");
      ::unsetenv("WAYLAND_DISPLAY");
    } else {
      weston_ = std::make_unique<test::WestonServer>();
      if (!weston_->Running()) {
        missing_ = weston_->Missing();
        error_ = weston_->Error();
        return;
      }
      SetEnv("WAYLAND_DISPLAY", weston_->Socket());
      SetEnv("XDG_RUNTIME_DIR", weston_->RuntimeDir());
      SetEnv("QT_QPA_PLATFORM", "wayland");
      ::unsetenv("DISPLAY");  // no X server to fall back to
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    InstallQtAdapter({});
  }
  ~TDisplay() {
    app_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) SetEnv(name, *value);
      else ::unsetenv(name.c_str());
    }
  }
  bool Ready() const { return app_ != nullptr; }
  bool Missing() const { return missing_; }
  const std::string& Error() const { return error_; }

private:
  TPlatform platform_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::unique_ptr<test::XvfbServer> xvfb_;
  std::unique_ptr<test::WestonServer> weston_;
  std::unique_ptr<QApplication> app_;
  bool missing_ = false;
  std::string error_;
  int argc_ = 1;
  char name_[24] = "video_widget_test";
  char* argv_[2] = {name_, nullptr};
};

// The player, the widget that paints its pictures as a window of its own, and the checks on them.
class TScene {
public:
  TScene(int width, int height) {
    test::PrepareHeadless(player);
    widget.resize(width, height);
    widget.SetPlayer(&player);
    widget.show();
  }
  ~TScene() { widget.SetPlayer(nullptr); }

  bool Exposed() { return QTest::qWaitForWindowExposed(&widget, kDeadlineMs); }
  bool Open(const std::string& media) {
    if (!player.TryOpen(test::MediaPath(media), 0)) {
      ADD_FAILURE() << "TryOpen " << media << ": " << player.LastErrMsg();
      return false;
    }
    return true;
  }
  // Waits until the player has painted `count` pictures more than now.
  bool WaitForPictures(int count) {
    const std::int64_t target = widget.PaintCount() + count;
    if (SpinUntil([&] { return widget.PaintCount() >= target; })) return true;
    ADD_FAILURE() << "the widget painted " << widget.PaintCount() << " pictures, not " << target;
    return false;
  }
  // Waits for a painted picture of the widget's own device size.
  bool WaitForFit() {
    const auto fits = [&] {
      THostPictureRef p = player.HostPicture();
      const qreal ratio = widget.devicePixelRatioF();
      return p && p->Width == qRound(widget.width() * ratio) && p->Height == qRound(widget.height() * ratio) &&
             widget.PaintedNumber() == p->Number;
    };
    if (SpinUntil(fits)) return true;
    THostPictureRef p = player.HostPicture();
    ADD_FAILURE() << "no picture of the widget's size " << widget.width() << "x" << widget.height()
                  << "; newest: " << (p ? std::to_string(p->Width) + "x" + std::to_string(p->Height) : "none");
    return false;
  }
  QImage Grab() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  bool WaitForState(TPlayState state) {
    if (SpinUntil([&] { return player.PlayState() == state; })) return true;
    ADD_FAILURE() << "state " << player.PlayState() << ", not " << state;
    return false;
  }

  TVIZezize player;
  VideoWidget widget;
};

// Checks that the picture shows letter-boxed in `image`: black bars on the sides the picture's 4:3
// leaves free, the segment colour of the painted picture in the middle of the picture's area.
void ExpectLetterBoxed(const QImage& image, double time, bool barsOnTheSides) {
  const int w = image.width(), h = image.height();
  // The picture's area at 4:3, centred.
  const int pw = barsOnTheSides ? h * 4 / 3 : w, ph = barsOnTheSides ? h : w * 3 / 4;
  const int px = (w - pw) / 2, py = (h - ph) / 2;
  const test::Rgb colour = test::SegmentColour(static_cast<int>(time * 25 + 0.5), 25);
  EXPECT_TRUE(Near(image.pixel(px + pw / 2, py + ph * 2 / 3), colour))
      << "picture at " << time << " s: " << std::hex << image.pixel(px + pw / 2, py + ph * 2 / 3);
  // Well inside each bar, and both ends of each.
  std::vector<QPoint> bars;
  if (barsOnTheSides)
    bars = {{px / 2, 4}, {px / 2, h - 5}, {w - px / 2, 4}, {w - px / 2, h - 5}};
  else
    bars = {{4, py / 2}, {w - 5, py / 2}, {4, h - py / 2}, {w - 5, h - py / 2}};
  for (QPoint p : bars) EXPECT_TRUE(Near(image.pixel(p), kBlack)) << "bar at " << p.x() << "," << p.y();
  // The picture reaches the bars: its colour just inside its edges.
  const QPoint inside = barsOnTheSides ? QPoint(px + 3, py + ph * 2 / 3) : QPoint(px + pw / 2, py + ph - 4);
  EXPECT_TRUE(Near(image.pixel(inside), colour)) << "edge at " << inside.x() << "," << inside.y();
}

// Pixels of the rows [top, bottom) that stand out from the row's colour at the left edge.
int TextPixels(const QImage& image, int top, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; y++) {
    const QRgb ground = image.pixel(2, y);
    for (int x = 0; x < image.width(); x++)
      n += Diff(image.pixel(x, y), test::Rgb{uchar(qRed(ground)), uchar(qGreen(ground)), uchar(qBlue(ground))}) > 90;
  }
  return n;
}

struct TCase {
  const char* name;
  std::function<void(TScene&)> run;
  int width = 400, height = 200;
  double scale = 1;
};

const TCase kCases[] = {
    {"ColoursLetterBoxedAndReFitAfterResize",
     [](TScene& s) {
       ASSERT_TRUE(s.Open(test::kVideoOnlyMp4.name));
       ASSERT_TRUE(s.WaitForFit());
       s.player.Pause();
       ASSERT_TRUE(s.WaitForFit());
       // Wider than 4:3: bars left and right.
       QImage shot = s.Grab();
       ASSERT_EQ(shot.size(), QSize(400, 200));
       ExpectLetterBoxed(shot, s.widget.PaintedTime(), true);
       // Taller than 4:3, paused: the paused picture is drawn again at the new size, bars above and below.
       s.widget.resize(200, 400);
       ASSERT_TRUE(s.WaitForFit());
       shot = s.Grab();
       ASSERT_EQ(shot.size(), QSize(200, 400));
       ExpectLetterBoxed(shot, s.widget.PaintedTime(), false);
       // And while playing.
       s.player.Resume();
       s.widget.resize(480, 240);
       ASSERT_TRUE(s.WaitForFit());
       ExpectLetterBoxed(s.Grab(), s.widget.PaintedTime(), true);
     }},
    {"PictureDrawnPixelForPixelAtItsOwnSize",
     [](TScene& s) {
       // The counter bar survives only an unscaled copy: its blocks blur under any scaling.
       ASSERT_TRUE(s.Open(test::kVideoOnlyMp4.name));
       ASSERT_TRUE(s.WaitForFit());
       s.player.Pause();
       ASSERT_TRUE(s.WaitForFit());
       const QImage shot = s.Grab().convertToFormat(QImage::Format_RGB888);
       ASSERT_EQ(shot.size(), QSize(320, 240));
       EXPECT_EQ(test::ReadFrameCounter(shot.constBits(), int(shot.bytesPerLine()), shot.width()),
                 static_cast<int>(s.widget.PaintedTime() * 25 + 0.5));
     },
     320, 240},
    {"SizeReportedInDevicePixelsAtScaleTwo",
     [](TScene& s) {
       ASSERT_EQ(s.widget.devicePixelRatioF(), 2.0);
       ASSERT_TRUE(s.Open(test::kVideoOnlyMp4.name));
       ASSERT_TRUE(s.WaitForFit());  // a picture of twice the widget's size
       s.player.Pause();
       ASSERT_TRUE(s.WaitForFit());
       const QImage shot = s.Grab();
       // (A compositor may round the window's size at this scale: 400 x 200 can become 401 x 201.)
       ASSERT_EQ(shot.size(), s.widget.size() * 2);
       ExpectLetterBoxed(shot, s.widget.PaintedTime(), true);
     },
     400, 200, 2},
    {"PictureOfAnotherSizeFittedWithoutDistortion",
     [](TScene& s) {
       // What a widget shows between its resize and the first picture at its new size: a second
       // widget on the same player, attached first, so that the pictures come at the scene's size.
       VideoWidget tall;
       tall.resize(200, 400);
       tall.SetPlayer(&s.player);
       s.widget.SetPlayer(nullptr);
       s.widget.SetPlayer(&s.player);  // the pictures are 400 x 200 again
       ASSERT_TRUE(s.Open(test::kVideoOnlyMp4.name));
       ASSERT_TRUE(s.WaitForFit());
       s.player.Pause();
       ASSERT_TRUE(s.WaitForFit());
       const QImage shot = tall.grab().toImage().convertToFormat(QImage::Format_RGB32);
       tall.SetPlayer(nullptr);
       ASSERT_EQ(shot.size(), QSize(200, 400));
       // The 400 x 200 picture fitted to 200 x 100 in the middle, its 4:3 part 133 x 100 in turn.
       const test::Rgb colour = test::SegmentColour(static_cast<int>(s.widget.PaintedTime() * 25 + 0.5), 25);
       EXPECT_TRUE(Near(shot.pixel(100, 220), colour)) << std::hex << shot.pixel(100, 220);
       for (QPoint p : {QPoint(100, 60), QPoint(100, 340), QPoint(10, 200), QPoint(190, 200)})
         EXPECT_TRUE(Near(shot.pixel(p), kBlack)) << "not black at " << p.x() << "," << p.y();
     }},
    {"WavesViewDrawsEachChannelInTheWaveColour",
     [](TScene& s) {
       constexpr test::Rgb kWave{255, 255, 0};
       s.player.SetShowMode(smWaves);
       s.player.SetWaveColor(0x00FFFF);  // B, G, R
       ASSERT_TRUE(s.Open(test::kStereo48kWav.name));
       // The first pictures may come before the sound does: look until each band shows its wave.
       int waves[2] = {0, 0};
       bool separator = false;
       SpinUntil([&] {
         if (s.widget.PaintCount() == 0) return false;
         const QImage shot = s.Grab();
         const int h = shot.height() / 2;
         for (int ch = 0; ch < 2; ch++) {
           waves[ch] = 0;
           for (int y = ch * h + 2; y < (ch + 1) * h - 2; y++)
             for (int x = 0; x < shot.width(); x += 2) waves[ch] += Near(shot.pixel(x, y), kWave);
         }
         separator = true;
         for (int x : {2, shot.width() / 2, shot.width() - 3}) separator = separator && Near(shot.pixel(x, h), kWave);
         return waves[0] > shot.width() && waves[1] > shot.width() && separator;
       });
       EXPECT_GT(waves[0], 400) << "no wave in the first band";
       EXPECT_GT(waves[1], 400) << "no wave in the second band";
       EXPECT_TRUE(separator) << "no separator between the bands";
     }},
    {"TextSubtitleShowsDuringItsEventOnly",
     [](TScene& s) {
       // The picture's own size: the subtitle's rows are those of the clip.
       ASSERT_TRUE(s.Open(test::kSrtMkv.media.name));
       int before = -1, during = -1, samplesBefore = 0, samplesDuring = 0;
       const auto event = test::kTextSubEvents[0];
       SpinUntil([&] {
         if (s.widget.PaintCount() == 0) return false;
         const QImage shot = s.Grab();
         const double t = s.widget.PaintedTime();
         const int text = TextPixels(shot, 160, 238);
         if (t > 0.1 && t < event.start - 0.1) before = std::max(before, text), samplesBefore++;
         if (t > event.start + 0.1 && t < event.end - 0.1) during = std::max(during, text), samplesDuring++;
         return t > event.end - 0.1 || s.player.PlayState() == psEnd;
       });
       ASSERT_GT(samplesBefore, 0) << "no picture painted before the subtitle";
       ASSERT_GT(samplesDuring, 0) << "no picture painted during the subtitle";
       EXPECT_LT(before, 6) << "text before the subtitle's time";
       EXPECT_GT(during, 40) << "no text during the subtitle";
     },
     320, 240},
    {"WidgetOverThePictureStaysOnTop",
     [](TScene& s) {
       auto* over = new QFrame(&s.widget);
       over->setAutoFillBackground(true);
       QPalette palette = over->palette();
       palette.setColor(QPalette::Window, QColor(255, 0, 255));
       over->setPalette(palette);
       over->setGeometry(150, 20, 100, 40);  // over the picture, not over the bars
       over->show();
       // A translucent bar like the example's: the picture shows through it, darkened by half.
       auto* shade = new QWidget(&s.widget);
       shade->setAutoFillBackground(true);
       palette.setColor(QPalette::Window, QColor(0, 0, 0, 128));
       shade->setPalette(palette);
       shade->setGeometry(100, 150, 200, 30);
       shade->show();
       ASSERT_TRUE(s.Open(test::kVideoOnlyMp4.name));
       ASSERT_TRUE(s.WaitForFit());
       ASSERT_TRUE(s.WaitForPictures(5));  // new pictures keep coming after the children were placed
       const QImage shot = s.Grab();
       for (QPoint p : {QPoint(152, 22), QPoint(200, 40), QPoint(247, 57)})
         EXPECT_TRUE(Near(shot.pixel(p), test::Rgb{255, 0, 255})) << "child at " << p.x() << "," << p.y();
       ExpectLetterBoxed(shot, s.widget.PaintedTime(), true);
       const test::Rgb colour = test::SegmentColour(static_cast<int>(s.widget.PaintedTime() * 25 + 0.5), 25);
       const test::Rgb half{uchar(colour.r / 2), uchar(colour.g / 2), uchar(colour.b / 2)};
       for (QPoint p : {QPoint(120, 155), QPoint(200, 165), QPoint(280, 175)})
         EXPECT_LT(Diff(shot.pixel(p), half), 30) << "under the shade at " << p.x() << "," << p.y() << ": " << std::hex
                                                  << shot.pixel(p);
     }},
    {"KeysTypedIntoTheWidgetPauseSeekAndStop",
     [](TScene& s) {
       std::vector<std::pair<TKey, unsigned>> keys;
       s.player.SetOnKeyDown([&](TComponent*, TKey key, unsigned modifiers) {
         keys.push_back({key, modifiers});
         if (key == kKeySpace) s.player.TogglePause();
         if (key == kKeyRight) s.player.Seek(2.0);
         if (key == kKeyEscape) s.player.Stop(false);
       });
       ASSERT_TRUE(s.Open(test::kH264AacMp4.name));
       ASSERT_TRUE(s.WaitForPictures(1));
       // QTest presses Shift and Control first; they reach OnKeyDown too, as from SDL's window.
       QTest::keyClick(&s.widget, Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier);
       const auto typed = [&](TKey key) {
         return std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
       };
       ASSERT_TRUE(SpinUntil([&] { return typed('a') != keys.end(); })) << "the key did not reach OnKeyDown";
       EXPECT_EQ(typed('a')->second, unsigned(kmShift | kmCtrl));
       EXPECT_NE(typed(304), keys.end()) << "Shift itself did not reach OnKeyDown";

       QTest::keyClick(&s.widget, Qt::Key_Space);
       ASSERT_TRUE(SpinUntil([&] { return s.player.Paused(); })) << "Space did not pause";
       const std::int64_t painted = s.widget.PaintCount();
       const double at = s.widget.PaintedTime();
       QTest::qWait(300);
       EXPECT_NEAR(s.widget.PaintedTime(), at, 0.05) << "pictures went on while paused (" << painted << " painted)";
       QTest::keyClick(&s.widget, Qt::Key_Space);
       ASSERT_TRUE(SpinUntil([&] { return !s.player.Paused(); })) << "Space did not resume";

       const double from = s.widget.PaintedTime();
       QTest::keyClick(&s.widget, Qt::Key_Right);
       EXPECT_TRUE(SpinUntil([&] { return s.widget.PaintedTime() >= from + 1.5; }))
           << "Right did not seek ahead from " << from << " s; painted " << s.widget.PaintedTime() << " s";

       QTest::keyClick(&s.widget, Qt::Key_Escape);
       EXPECT_TRUE(s.WaitForState(psStop)) << "Escape did not stop";
     }},
    {"ClickTakesTheFocusAsInTheNativePanel",
     [](TScene& s) {
       // The panel's click focuses the window SDL draws in, so that keys go there; the widget's does
       // the same for itself, away from the control that had the focus.
       auto* edit = new QLineEdit(&s.widget);
       edit->setGeometry(10, 10, 80, 24);
       edit->show();
       edit->setFocus();
       ASSERT_EQ(s.widget.window()->focusWidget(), edit);
       QTest::mouseClick(&s.widget, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
       EXPECT_EQ(s.widget.window()->focusWidget(), &s.widget);
     }},
    {"NothingPaintedWithoutAPicture",
     [](TScene& s) {
       // Under the widget, a parent's colour shows through while no picture is there.
       QWidget parent;
       parent.setAutoFillBackground(true);
       QPalette palette = parent.palette();
       palette.setColor(QPalette::Window, QColor(0, 128, 255));
       parent.setPalette(palette);
       parent.resize(100, 80);
       VideoWidget child(&parent);
       child.setGeometry(0, 0, 100, 80);
       child.SetPlayer(&s.player);  // no playback yet
       const QImage shot = parent.grab().toImage();
       for (QPoint p : {QPoint(2, 2), QPoint(50, 40), QPoint(97, 77)})
         EXPECT_TRUE(Near(shot.pixel(p), test::Rgb{0, 128, 255})) << p.x() << "," << p.y();
       EXPECT_EQ(child.PaintCount(), 0);
       child.SetPlayer(nullptr);
     }},
};

class VideoWidgetOn : public ::testing::TestWithParam<std::tuple<TPlatform, int>> {};

TEST_P(VideoWidgetOn, Platform) {
  const auto [platform, index] = GetParam();
  const TCase& c = kCases[index];
  TDisplay display(platform, c.scale);
  if (platform == TPlatform::Wayland && display.Missing()) GTEST_SKIP() << display.Error();
  ASSERT_TRUE(display.Ready()) << display.Error();
  TScene scene(c.width, c.height);
  ASSERT_TRUE(scene.Exposed()) << "the widget's window was not shown";
  c.run(scene);
  scene.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoWidgetOn,
                         ::testing::Combine(::testing::Values(TPlatform::X11, TPlatform::Wayland),
                                            ::testing::Range(0, int(std::size(kCases)))),
                         [](const auto& info) {
                           return std::string(kCases[std::get<1>(info.param)].name) + "_" +
                                  PlatformName(std::get<0>(info.param));
                         });

// Qt's keys as the player's: SDL 1.2's symbols and modifier bits.
TEST(VideoWidgetKeys, QtKeysBecomeSdlSymbols) {
  struct Row {
    int qt;
    Qt::KeyboardModifiers mods;
    int sdl;
  } rows[] = {
      {Qt::Key_A, Qt::NoModifier, 'a'},        {Qt::Key_A, Qt::ShiftModifier, 'a'},  // the key, not the character
      {Qt::Key_Z, Qt::NoModifier, 'z'},        {Qt::Key_Space, Qt::NoModifier, kKeySpace},
      {Qt::Key_Comma, Qt::NoModifier, ','},    {Qt::Key_9, Qt::NoModifier, '9'},
      {Qt::Key_Exclam, Qt::ShiftModifier, '!'}, {Qt::Key_AsciiTilde, Qt::NoModifier, '~'},
      {Qt::Key_9, Qt::KeypadModifier, 265},    {Qt::Key_0, Qt::KeypadModifier, 256},
      {Qt::Key_Plus, Qt::KeypadModifier, 270}, {Qt::Key_Period, Qt::KeypadModifier, 266},
      {Qt::Key_Enter, Qt::KeypadModifier, 271}, {Qt::Key_Enter, Qt::NoModifier, 271},
      {Qt::Key_Return, Qt::NoModifier, kKeyReturn}, {Qt::Key_Escape, Qt::NoModifier, kKeyEscape},
      {Qt::Key_Backspace, Qt::NoModifier, kKeyBackspace}, {Qt::Key_Tab, Qt::NoModifier, kKeyTab},
      {Qt::Key_Backtab, Qt::ShiftModifier, kKeyTab}, {Qt::Key_Delete, Qt::NoModifier, 127},
      {Qt::Key_Left, Qt::NoModifier, kKeyLeft}, {Qt::Key_Right, Qt::NoModifier, kKeyRight},
      {Qt::Key_Up, Qt::NoModifier, kKeyUp},     {Qt::Key_Down, Qt::NoModifier, kKeyDown},
      {Qt::Key_Home, Qt::NoModifier, kKeyHome}, {Qt::Key_End, Qt::NoModifier, kKeyEnd},
      {Qt::Key_PageUp, Qt::NoModifier, kKeyPageUp}, {Qt::Key_PageDown, Qt::NoModifier, kKeyPageDown},
      {Qt::Key_Left, Qt::KeypadModifier, kKeyLeft},  // the keypad's arrows are arrows to SDL too
      {Qt::Key_F1, Qt::NoModifier, 282},       {Qt::Key_F15, Qt::NoModifier, 296},
      {Qt::Key_F16, Qt::NoModifier, 0},        {Qt::Key_Shift, Qt::ShiftModifier, 304},
      {Qt::Key_MediaPlay, Qt::NoModifier, 0},  {Qt::Key_unknown, Qt::NoModifier, 0},
      {Qt::Key_Eacute, Qt::NoModifier, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(SdlKeyFromQt(r.qt, r.mods), r.sdl) << "Qt key 0x" << std::hex << r.qt << " modifiers " << r.mods;

  EXPECT_EQ(KeyModifiersFromQt(Qt::NoModifier), 0u);
  EXPECT_EQ(KeyModifiersFromQt(Qt::ShiftModifier | Qt::ControlModifier), unsigned(kmShift | kmCtrl));
  EXPECT_EQ(KeyModifiersFromQt(Qt::AltModifier | Qt::KeypadModifier | Qt::MetaModifier), unsigned(kmAlt));
}

// TesselDemo paints the pictures in its widget where Qt has no X11 window (Wayland) or when asked to
// with --paint, keeps the native panel otherwise, and plays a clip to its end either way.
TEST(TesselDemoOutput, ChoosesThePaintedWidgetWhereThereIsNoX11Window) {
  struct Row {
    TPlatform platform;
    std::vector<std::string> args;
    bool painted;
  } rows[] = {{TPlatform::Wayland, {}, true}, {TPlatform::X11, {"--paint"}, true}, {TPlatform::X11, {}, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(PlatformName(r.platform) + (r.args.empty() ? "" : " " + r.args[0]));
    std::unique_ptr<test::XvfbServer> xvfb;
    std::unique_ptr<test::WestonServer> weston;
    std::string display;
    std::vector<std::string> env{"SDL_AUDIODRIVER=dummy"};
    if (r.platform == TPlatform::Wayland) {
      weston = std::make_unique<test::WestonServer>();
      if (weston->Missing()) {
        std::printf("skipped under Wayland: %s\n", weston->Error().c_str());
        continue;
      }
      ASSERT_TRUE(weston->Running()) << weston->Error();
      for (const std::string& e : weston->ClientEnvironment()) env.push_back(e);
    } else {
      xvfb = std::make_unique<test::XvfbServer>();
      ASSERT_TRUE(xvfb->Running()) << xvfb->Error();
      display = xvfb->Display();
    }
    test::TesselClient tessel(TESSEL_DEMO_PATH, display, r.args, env, kDeadlineMs);
    std::string native;
    ASSERT_TRUE(tessel.Start([&](const std::string& line) {
      if (line.rfind("panel-native ", 0) == 0) native = line.substr(13);
    })) << "TesselDemo did not report ready";
    EXPECT_EQ(native, r.painted ? "0" : "1");
    tessel.Ask("audiodriver 3");
    tessel.Ask("open " + test::MediaPath(test::kVideoOnlyMp4.name));
    std::string status;
    bool ended = false;
    for (int i = 0; i < kDeadlineMs / 50 && !ended; i++) {
      status = tessel.Ask("status");
      ended = status.find(" state=5 ") != std::string::npos;  // psEnd
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << status;
    const std::string painted = tessel.Status("painted");
    if (r.painted) EXPECT_GT(std::atoi(painted.c_str()), 10) << status;
    else EXPECT_EQ(painted, "-1") << status;
    if (xvfb) {
      // The last picture (blue: the clip's third second) stays at the end; Stop brings the panel back
      // over it, painted or native alike.
      test::TempDir dir;
      const int x = tessel.OriginX() + 8 + 591 / 2, y = tessel.OriginY() + 8 + 333 / 2;
      test::TScreenShot shot;
      ASSERT_TRUE(test::TakeScreenShot(display, dir.file("end.png"), shot));
      EXPECT_TRUE(Near(qRgb(shot.at(x, y).r, shot.at(x, y).g, shot.at(x, y).b), test::Rgb{0, 0, 255}))
          << "no last picture at the end";
      tessel.Ask("stop");
      bool panel = false;
      for (int i = 0; i < 100 && !panel; i++) {
        ASSERT_TRUE(test::TakeScreenShot(display, dir.file("stopped.png"), shot));
        panel = !Near(qRgb(shot.at(x, y).r, shot.at(x, y).g, shot.at(x, y).b), test::Rgb{0, 0, 255});
        if (!panel) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(panel) << "the last picture stayed after Stop";
    }
    EXPECT_EQ(tessel.Quit(), 0);
  }
}

}  // namespace
}  // namespace vantor

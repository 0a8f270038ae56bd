// TesselDemo's window on a private X server, driven in this process: files dropped on the window
// are opened through the player, other drops are refused, and Space pauses and resumes through the
// Pause button wherever the focus is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "player/viz_player.h"
#include "qt/qt_adapter.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "tessel_form.h"
#include "tessel_logic.h"

// Under the asan preset: windows on an X server bring Qt's D-Bus thread into this process, and its
// read buffer outlives it (see lsan_qt.supp, which child processes are given).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace vantor {
namespace {

class XvfbQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    xvfb = std::make_unique<test::XvfbServer>();
    ASSERT_TRUE(xvfb->Running()) << xvfb->Error();
    SetEnv("DISPLAY", xvfb->Display());
    SetEnv("QT_QPA_PLATFORM", "xcb");
    app = new QApplication(argc, argv);
    InstallQtAdapter({kTesselWebSite, kTesselWebSiteRegional});
  }
  void TearDown() override {
    delete app;
    app = nullptr;
    xvfb.reset();
  }
  std::unique_ptr<test::XvfbServer> xvfb;
  int argc = 1;
  char name[16] = "tessel_drop";
  char* argv[2] = {name, nullptr};
  QApplication* app = nullptr;
};
[[maybe_unused]] ::testing::Environment* const gQt = ::testing::AddGlobalTestEnvironment(new XvfbQtEnvironment);

template <class F>
bool SpinUntil(F Done) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(60000);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
    if (Done() || !deadline.isActive()) loop.quit();
  });
  poll.start(10);
  if (!Done()) loop.exec();
  return Done();
}

// Delivers a drag entering the video panel and, when it is accepted, the drop, as the window
// system hands them to the widget under the cursor. Whether the drag was accepted.
bool DropOnPanel(TfrmTessel& form, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  const QPointF at = form.Panel1->geometry().center();
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  return drop.isAccepted();
}

TEST(TesselDrop, DroppedFilesAreOpenedOthersAreRefused) {
  test::TempDir dir;
  const std::string clip = dir.file("dropped clip.mp4"), other = dir.file("second.mkv");
  test::WriteFile(clip, "not really a clip\n");
  test::WriteFile(other, "x");
  struct TCase {
    const char* what;
    QList<QUrl> urls;
    std::string opened;  // empty: the drop is refused and nothing is opened
  };
  const TCase cases[] = {
    {"one local file", {QUrl::fromLocalFile(QString::fromStdString(clip))}, clip},
    {"several files: the first local one",
     {QUrl("https://example.org/a.mp4"), QUrl::fromLocalFile(QString::fromStdString(clip)),
      QUrl::fromLocalFile(QString::fromStdString(other))},
     clip},
    {"a web address", {QUrl("https://example.org/a.mp4")}, ""},
    {"no address at all", {}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmTessel form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.acceptDrops()) << "without it the window system never offers a drop";
    EXPECT_EQ(DropOnPanel(form, c.urls), !c.opened.empty());
    EXPECT_EQ(form.LastOpenRequest(), c.opened);
    if (c.opened.empty()) {
      EXPECT_EQ(form.VIZezize->LastErrMsg(), "") << "nothing was asked of the player";
      continue;
    }
    // The open reached the player: the libraries were loaded for it (a failed load would show in
    // the panel) and the player answered, here with the reason it cannot play the file.
    EXPECT_TRUE(form.VIZezize->AVLibLoaded()) << form.Panel1->Caption().toStdString();
    EXPECT_TRUE(SpinUntil([&]() { return !form.VIZezize->LastErrMsg().empty(); }));
  }
}

TEST(TesselKeys, SpaceClicksPauseWhereverTheFocusIs) {
  TfrmTessel form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QSignalSpy pause(form.btnPause, &QPushButton::clicked);
  QSignalSpy stop(form.btnStop, &QPushButton::clicked);
  // With the focus on another button or on the box, Space would click that control instead.
  QWidget* const focus[] = {form.btnStop, form.chkMute, form.btnPause, form.Panel1};
  int expected = 0;
  for (QWidget* w : focus) {
    SCOPED_TRACE(w->objectName().toStdString());
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_EQ(pause.count(), ++expected);
  }
  EXPECT_EQ(stop.count(), 0);
  EXPECT_FALSE(form.chkMute->isChecked());
  EXPECT_FALSE(form.VIZezize->Mute());
  // Other keys leave Pause alone.
  QTest::keyClick(form.btnStop, Qt::Key_P);
  EXPECT_EQ(pause.count(), expected);
}

}  // namespace
}  // namespace vantor

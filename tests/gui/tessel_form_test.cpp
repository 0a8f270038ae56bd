// TesselDemo's window, the about box and the Qt adapter driven in this process on Qt's offscreen
// platform: the open dialog's set-up, the handlers, the web-site choice, the about box's layout
// and link, and the main-thread hooks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/environment.h"
#include "platform/main_thread.h"
#include "player/viz_player.h"
#include "qt/about_dialog.h"
#include "qt/qt_adapter.h"
#include "support/temp_dir.h"
#include "tessel_form.h"
#include "tessel_logic.h"

namespace vantor {
namespace {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    SetEnv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(argc, argv);
    InstallQtAdapter({kTesselWebSite, kTesselWebSiteRegional});
  }
  void TearDown() override {
    delete app;
    app = nullptr;
  }
  int argc = 1;
  char name[16] = "tessel_form";
  char* argv[2] = {name, nullptr};
  QApplication* app = nullptr;
};
[[maybe_unused]] ::testing::Environment* const gQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Spins Qt's loop until Done() or a generous deadline.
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

TEST(TesselForm, OpenDialogSetUpAndCaseInsensitivePatterns) {
  TfrmTessel form;
  QFileDialog& dlg = *form.OpenDialog1;
  EXPECT_EQ(dlg.fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dlg.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_TRUE(dlg.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_FALSE(dlg.testOption(QFileDialog::ReadOnly));
  EXPECT_TRUE(dlg.isSizeGripEnabled());
  EXPECT_FALSE(dlg.filter() & QDir::CaseSensitive);
  const QStringList filters = dlg.nameFilters();
  ASSERT_EQ(filters.size(), 5);
  EXPECT_TRUE(filters[0].startsWith("Video/Audio/Picture Files (*.3GP *.ASF "));
  EXPECT_EQ(filters[3], "Picture Files (*.BMP *.GIF *.JPEG *.JPG *.PNG)");
  EXPECT_EQ(filters[4], "All Files (*.*)");

  // The dialog lists lower- and mixed-case names under the upper-case patterns.
  test::TempDir dir;
  for (const char* name : {"clip.mp4", "CLIP2.MP4", "Song.Mp3", "notes.txt", "still.png"})
    test::WriteFile(dir.file(name), "x");
  dlg.setDirectory(QString::fromStdString(dir.path()));
  dlg.selectNameFilter(filters[1]);  // Video Files
  auto* model = dlg.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  auto listed = [&]() {
    QStringList names;
    const QModelIndex root = model->index(QString::fromStdString(dir.path()));
    for (int i = 0; i < model->rowCount(root); ++i) names << model->index(i, 0, root).data().toString();
    names.sort();
    return names;
  };
  EXPECT_TRUE(SpinUntil([&]() { return listed().size() == 2; })) << listed().join(",").toStdString();
  EXPECT_EQ(listed().join(",").toStdString(), "CLIP2.MP4,clip.mp4");
  dlg.selectNameFilter(filters[0]);
  EXPECT_TRUE(SpinUntil([&]() { return listed().size() == 4; })) << listed().join(",").toStdString();
  EXPECT_EQ(listed().join(",").toStdString(), "CLIP2.MP4,Song.Mp3,clip.mp4,still.png");
}

TEST(TesselForm, HandlersBeforeAnyOpen) {
  TfrmTessel form;
  // Pause, Step, Stop and Mute with nothing open: no error, nothing shown, still stopped.
  form.btnPause->click();
  form.btnStep->click();
  form.btnStop->click();
  form.chkMute->click();
  EXPECT_EQ(form.VIZezize->PlayState(), psStop);
  EXPECT_EQ(form.VIZezize->LastErrMsg(), "");
  EXPECT_EQ(form.Panel1->Caption(), "Panel1");
  EXPECT_EQ(form.lblStatus->text(), "lblStatus");
  EXPECT_TRUE(form.VIZezize->Mute());
  form.chkMute->click();
  EXPECT_FALSE(form.VIZezize->Mute());

  // Position events write the label through the player's binding.
  form.VIZezize->OnPosition()(form.VIZezize.get(), 3723456789LL);
  EXPECT_EQ(form.lblStatus->text(), "01:02:03.456");
  EXPECT_EQ(form.lblStatus->width(), form.lblStatus->sizeHint().width());  // sized to its caption

  // A failed open shows the player's reason in the panel.
  form.VIZezize->ReportError("Could not open clip.mp4");
  form.VIZezize->OnOpenFailed()(form.VIZezize.get());
  EXPECT_EQ(form.Panel1->Caption(), "Could not open clip.mp4");
}

TEST(TesselForm, CloseClearsThePlayersEventHandlers) {
  TfrmTessel form;
  form.VIZezize->SetOnState([](TComponent*, TPlayState) {});
  form.VIZezize->SetOnVideoHook([](TComponent*, TBitmap*, std::int64_t, bool&) {});
  form.VIZezize->SetOnAudioHook([](TComponent*, std::int64_t, std::uint8_t*, int, int, int) {});
  form.show();
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.VIZezize->OnPosition());
  EXPECT_FALSE(form.VIZezize->OnState());
  EXPECT_FALSE(form.VIZezize->OnVideoHook());
  EXPECT_FALSE(form.VIZezize->OnAudioHook());
  EXPECT_TRUE(form.VIZezize->OnOpenFailed());  // not one of the four
}

TEST(TesselForm, WebSiteChosenByLanguageAtCreation) {
  const auto saved = GetEnv("LC_ALL");
  SetEnv("LC_ALL", "zh_CN.UTF-8");
  {
    TfrmTessel form;
    EXPECT_EQ(form.WebSite(), kTesselWebSiteRegional);
    EXPECT_EQ(form.btnWebSite->toolTip().toStdString(), kTesselWebSiteRegional);
  }
  SetEnv("LC_ALL", "en_US.UTF-8");
  {
    TfrmTessel form;
    EXPECT_EQ(form.WebSite(), kTesselWebSite);
  }
  if (saved) SetEnv("LC_ALL", *saved);
  else RemoveEnv("LC_ALL");
}

TEST(AboutBox, LayoutCaptionsWidthRuleAndLink) {
  TfrmAbout about("VIZezize", "6.1a", "https://Vantor.example.org");
  EXPECT_EQ(about.windowTitle(), "About VIZezize");
  EXPECT_EQ(about.Label1->text(), "VIZezize - Version 6.1a ");
  EXPECT_EQ(about.Label4->text(), "https://Vantor.example.org ");
  EXPECT_EQ(about.btnOK->text(), "&Close");
  EXPECT_EQ(about.Image1->geometry(), QRect(14, 16, 24, 24));
  const int tops[] = {16, 41, 67, 93};
  const QLabel* labels[] = {about.Label1, about.Label2, about.Label3, about.Label4};
  int widest = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(labels[i]->pos(), QPoint(56, tops[i])) << i;
    if (i < 3) widest = std::max(widest, labels[i]->x() + labels[i]->width() + 10);
  }
  EXPECT_EQ(about.size(), QSize(std::max(291, widest), 160));
  EXPECT_EQ(about.LinkAddress(), "https://vantor.example.org/?from=vcl_about_vizezize");

  // A long first line widens the dialog to its right edge plus 10.
  TfrmAbout wide(std::string(80, 'W'), "6.1a", "https://vantor.example.org");
  EXPECT_GT(wide.width(), 291);
  EXPECT_EQ(wide.width(), wide.Label1->x() + wide.Label1->width() + 10);
  // The address is not one of the measured lines: a long one leaves the width alone.
  TfrmAbout longLink("VIZezize", "", "https://" + std::string(200, 'a') + ".example.org");
  EXPECT_EQ(longLink.width(), std::max(291, longLink.Label3->x() + longLink.Label3->width() + 10));
  EXPECT_EQ(longLink.Label1->text(), "VIZezize ");

  // Blue link, red under the mouse, hand cursor.
  EXPECT_EQ(about.Label4->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(about.Label4->cursor().shape(), Qt::PointingHandCursor);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(about.Label4, &enter);
  EXPECT_EQ(about.Label4->palette().color(QPalette::WindowText), QColor(Qt::red));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(about.Label4, &leave);
  EXPECT_EQ(about.Label4->palette().color(QPalette::WindowText), QColor(Qt::blue));
}

TEST(AboutBox, ShowAboutOfThePlayerOpensTheModalBox) {
  TVIZezize player;
  QString title;
  QTimer::singleShot(0, [&]() {
    if (auto* dialog = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget())) {
      title = dialog->windowTitle();
      dialog->reject();  // what Escape does
    }
  });
  // A stuck dialog would hang here; the closer runs from the dialog's own loop.
  QTimer::singleShot(60000, []() {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  player.ShowAbout();
  EXPECT_EQ(title, "About VIZezize");
}

TEST(QtAdapter, OtherThreadsReachTheMainThreadThroughQtsLoop) {
  std::atomic<bool> ran{false};
  std::atomic<bool> onMain{false};
  std::thread worker([&]() {
    QueueInMainThread([&]() {
      onMain = IsMainThread();
      ran = true;
    });
  });
  // Nobody calls CheckSynchronize here: only the wake hook's queued call can run it.
  EXPECT_TRUE(SpinUntil([&]() { return ran.load(); }));
  EXPECT_TRUE(onMain);
  worker.join();

  // RunInMainThread from a worker returns once Qt's loop has run the call.
  int value = 0;
  std::atomic<bool> done{false};
  std::thread caller([&]() {
    RunInMainThread([&]() { value = 42; });
    done = true;
  });
  EXPECT_TRUE(SpinUntil([&]() { return done.load(); }));
  caller.join();
  EXPECT_EQ(value, 42);
}

TEST(QtAdapter, PumpMessagesRunsQtsPendingEvents) {
  bool fired = false;
  QMetaObject::invokeMethod(qApp, [&]() { fired = true; }, Qt::QueuedConnection);
  EXPECT_FALSE(fired);
  PumpMessages();
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace vantor

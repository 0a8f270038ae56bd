#include "tessel_probe.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/environment.h"
#include "player/viz_player.h"
#include "tessel_form.h"

namespace vantor {

namespace {

bool Enabled(const char* name) { return GetEnv(name).value_or("") == "1"; }

void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Rect(const QWidget* w) {
  return std::to_string(w->x()) + " " + std::to_string(w->y()) + " " + std::to_string(w->width()) + " " +
         std::to_string(w->height());
}

std::string IdleState(TfrmTessel& f) {
  return "panel=" + f.Panel1->Caption().toStdString() + " status=" + f.lblStatus->text().toStdString() +
         " state=" + std::to_string(static_cast<int>(f.VIZezize->PlayState())) +
         " paused=" + std::to_string(f.VIZezize->Paused()) + " mute=" + std::to_string(f.VIZezize->Mute()) +
         " error=" + f.VIZezize->LastErrMsg();
}

void DumpGeometry(TfrmTessel& f) {
  Line("title " + f.windowTitle().toStdString());
  Line("application " + QCoreApplication::applicationName().toStdString());
  Line("font " + f.font().family().toStdString() + " " + std::to_string(f.font().pointSize()));
  Line("client " + std::to_string(f.width()) + " " + std::to_string(f.height()));
  const QPoint origin = f.mapToGlobal(QPoint(0, 0));
  Line("origin " + std::to_string(origin.x()) + " " + std::to_string(origin.y()));
  // The panel is a window of its own, other than the form's.
  Line("panel-native " + std::to_string(f.Panel1->internalWinId() != 0 && f.Panel1->internalWinId() != f.internalWinId()));
  Line("control Panel1 " + Rect(f.Panel1) + " " + f.Panel1->Caption().toStdString());
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(f.btnOpen), static_cast<QAbstractButton*>(f.btnPause),
                             static_cast<QAbstractButton*>(f.btnStep), static_cast<QAbstractButton*>(f.btnStop),
                             static_cast<QAbstractButton*>(f.btnWebSite), static_cast<QAbstractButton*>(f.chkMute)})
    Line("control " + b->objectName().toStdString() + " " + Rect(b) + " " + b->text().toStdString());
  Line("control lblStatus " + Rect(f.lblStatus) + " " + f.lblStatus->text().toStdString());
  Line("hint btnWebSite " + f.btnWebSite->toolTip().toStdString());
}

void WatchStdinForQuit(TfrmTessel& f) {
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &f);
  QObject::connect(notifier, &QSocketNotifier::activated, &f, [&f, notifier]() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0 || std::string(buffer, static_cast<size_t>(n)).find("quit") != std::string::npos) {
      notifier->setEnabled(false);
      f.close();
    }
  });
}

void RunProbe(TfrmTessel& f) {
  if (const auto size = GetEnv("VANTOR_TESSEL_RESIZE")) {
    int w = 0, h = 0;
    if (std::sscanf(size->c_str(), "%dx%d", &w, &h) == 2) f.resize(w, h);
  }
  if (Enabled("VANTOR_TESSEL_CLICK_IDLE")) {
    Line("idle-before " + IdleState(f));
    f.btnPause->click();
    f.btnStep->click();
    f.btnStop->click();
    f.chkMute->click();
    QCoreApplication::processEvents();
    Line("idle-after " + IdleState(f));
  }
  if (Enabled("VANTOR_TESSEL_DUMP_GEOMETRY")) {
    f.repaint();  // painted and sent to the server before anyone looks
    DumpGeometry(f);
    Line("ready");
    WatchStdinForQuit(f);
  }
}

}  // namespace

void InstallTesselProbe(TfrmTessel& Form) {
  if (!GetEnv("VANTOR_TESSEL_RESIZE") && !Enabled("VANTOR_TESSEL_CLICK_IDLE") &&
      !Enabled("VANTOR_TESSEL_DUMP_GEOMETRY"))
    return;
  // Runs once the window is on the screen.
  auto* timer = new QTimer(&Form);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, &Form, [&Form, timer]() {
    if (!Form.windowHandle() || !Form.windowHandle()->isExposed()) return;
    timer->stop();
    timer->deleteLater();
    RunProbe(Form);
  });
  timer->start();
}

}  // namespace vantor

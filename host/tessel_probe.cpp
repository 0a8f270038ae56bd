/*
 * Lets a script drive the window and read its state as lines of text on standard output. A timer
 * waits until the window is exposed, then the requested steps run once: resize, idle clicks,
 * geometry dump. After the dump, standard input is watched from the same event loop, and each
 * complete line is run as a command on the form. Everything therefore runs on the form's thread,
 * and commands take effect in the order they arrive.
 */
#include "tessel_probe.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/environment.h"
#include "player/viz_player.h"
#include "qt/video_widget.h"
#include "tessel_form.h"

namespace vantor {

namespace {

// Only the exact value "1" switches a hook on; unset, empty or "true" leaves it off.
bool Enabled(const char* name) { return GetEnv(name).value_or("") == "1"; }

// Flushed at once because stdout into a pipe is block-buffered, and a script waiting for the
// answer would otherwise hang.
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

// internalWinId is used for the native check because winId would create the missing window and so
// change what is being measured.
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

// Commands on standard input, one per line: "quit" closes the window; "status" prints the label, the
// player's state and picture size, the pictures the video widget painted (-1 without one); "stop",
// "pause" and "step" click those buttons; "resize W H" resizes the window; "audiodriver N" chooses
// the player's sound driver (TAudioDriver ordinal) and "open PATH" opens a file as the command line
// does; "showmode N" sets the player's show mode (TShowMode ordinal); "wavecolor HEX" its wave colour
// (0xBBGGRR). Each command but quit answers with one line.
void RunCommand(TfrmTessel& f, const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "status") {
    Line("status label=" + f.lblStatus->text().toStdString() +
         " state=" + std::to_string(static_cast<int>(f.VIZezize->PlayState())) +
         " frame=" + std::to_string(f.VIZezize->FrameWidth()) + "x" + std::to_string(f.VIZezize->FrameHeight()) +
         " painted=" + std::to_string(f.Video1 ? f.Video1->PaintCount() : -1) + " panel=" + Rect(f.Panel1) +
         " caption=" + f.Panel1->Caption().toStdString());
  } else if (cmd == "stop" || cmd == "pause" || cmd == "step") {
    QAbstractButton* b = cmd == "stop" ? f.btnStop : cmd == "pause" ? f.btnPause : f.btnStep;
    // click() runs the connected handlers before it returns; the event pass after it delivers what
    // they queued, so "done" comes after both.
    b->click();
    QCoreApplication::processEvents();
    Line("done " + cmd);
  } else if (cmd == "audiodriver") {
    // A missing number leaves 0, so "audiodriver" alone selects ordinal 0.
    int driver = 0;
    in >> driver;
    f.VIZezize->SetAudioDriver(static_cast<TAudioDriver>(driver));
    Line("done audiodriver " + std::to_string(driver));
  } else if (cmd == "open") {
    std::string path;
    // Skips the blanks after the command, then takes the rest of the line, so a path may contain
    // spaces.
    std::getline(in >> std::ws, path);
    f.OpenFile(path);
    Line("done open");
  } else if (cmd == "showmode") {
    int mode = 0;
    in >> mode;
    f.VIZezize->SetShowMode(static_cast<TShowMode>(mode));
    Line("done showmode " + std::to_string(mode));
  } else if (cmd == "wavecolor") {
    unsigned colour = 0;
    in >> std::hex >> colour;
    f.VIZezize->SetWaveColor(colour);
    Line("done wavecolor");
  } else if (cmd == "resize") {
    int w = 0, h = 0;
    in >> w >> h;
    f.resize(w, h);
    // Lets pending resize and layout events run first, so that the answer gives the panel's new
    // rectangle.
    QCoreApplication::processEvents();
    Line("done resize " + Rect(f.Panel1));
  }
}

void WatchStdinForQuit(TfrmTessel& f) {
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &f);
  // On the heap because it must outlive this function: it keeps the unfinished line between reads.
  // It is freed with the notifier, which the form owns.
  auto* pending = new std::string;
  QObject::connect(notifier, &QSocketNotifier::destroyed, [pending]() { delete pending; });
  QObject::connect(notifier, &QSocketNotifier::activated, &f, [&f, notifier, pending]() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or a read error. A descriptor at its end stays readable, so the notifier would
    // keep firing if it were left enabled.
    if (n <= 0) {
      notifier->setEnabled(false);
      f.close();
      return;
    }
    pending->append(buffer, static_cast<size_t>(n));
    size_t eol;
    // A read may end inside a line or hold several: "sta" followed by "tus\nstop\n" runs "status"
    // and then "stop".
    while ((eol = pending->find('\n')) != std::string::npos) {
      const std::string line = pending->substr(0, eol);
      // Removed before the command runs, since a command may process events and re-enter this
      // handler, which would then run the same line twice.
      pending->erase(0, eol + 1);
      if (line.find("quit") != std::string::npos) {
        notifier->setEnabled(false);
        f.close();
        return;
      }
      RunCommand(f, line);
    }
  });
}

void RunProbe(TfrmTessel& f) {
  if (const auto size = GetEnv("VANTOR_TESSEL_RESIZE")) {
    int w = 0, h = 0;
    // Both numbers must parse, as in "640x480"; otherwise the size stays as it was.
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
    // Tells the script that the dump is complete. Commands sent before the watch starts wait in
    // the pipe.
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
    // windowHandle() is null until the native window exists; until it is exposed, the timer simply
    // tries again 20 ms later.
    if (!Form.windowHandle() || !Form.windowHandle()->isExposed()) return;
    // Stopped before the probe runs, because the probe processes events and another tick would
    // start it a second time. deleteLater is used since the timer is still emitting its signal
    // here.
    timer->stop();
    timer->deleteLater();
    RunProbe(Form);
  });
  timer->start();
}

}  // namespace vantor

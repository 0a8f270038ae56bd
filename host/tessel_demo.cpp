// TesselDemo: the smallest host of the player. "TesselDemo [--paint] [file]" opens the window and,
// when a file is named, plays it in the panel. SDL draws into the panel's X11 window where Qt runs on
// X11; elsewhere (on Wayland), or with --paint, the player hands its pictures to a widget that paints
// them.
#include <QApplication>
#include <QGuiApplication>
#include <QStringList>

#include "qt/qt_adapter.h"
#include "tessel_form.h"
#include "tessel_logic.h"
#include "tessel_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vantor::InstallQtAdapter({vantor::kTesselWebSite, vantor::kTesselWebSiteRegional});

  QStringList args = QCoreApplication::arguments();
  const bool paint = args.removeAll("--paint") > 0;
  // Qt has chosen its platform from QT_QPA_PLATFORM, the session and the displays at hand: only its
  // X11 platform has a window SDL 1.2 can draw into.
  const bool x11 = QGuiApplication::platformName() == "xcb";
  vantor::TfrmTessel form(nullptr, paint || !x11 ? vantor::TVideoOutput::Painted : vantor::TVideoOutput::Panel);
  form.show();
  vantor::InstallTesselProbe(form);

  if (args.size() > 1) form.OpenFile(args.at(1).toStdString());

  return app.exec();
}

// TesselDemo: the smallest host of the player. "TesselDemo [file]" opens the window and, when a
// file is named, plays it in the panel.
#include <QApplication>
#include <QStringList>

#include "qt/qt_adapter.h"
#include "tessel_form.h"
#include "tessel_logic.h"
#include "tessel_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vantor::InstallQtAdapter({vantor::kTesselWebSite, vantor::kTesselWebSiteRegional});

  vantor::TfrmTessel form;
  form.show();
  vantor::InstallTesselProbe(form);

  const QStringList args = QCoreApplication::arguments();
  if (args.size() > 1) form.OpenFile(args.at(1).toStdString());

  return app.exec();
}

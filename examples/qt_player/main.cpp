// Plays a media file in a Qt widget: qt_player FILE
#include <QApplication>
#include <QWidget>

#include <vantor/platform/paths.h>
#include <vantor/player/viz_player.h>
#include <vantor/qt/qt_adapter.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) return qWarning("usage: qt_player FILE"), 2;
  // The player's events (open failed, position, state) then arrive on this thread, through Qt's loop.
  vantor::InstallQtAdapter({});

  QWidget video;
  video.setAttribute(Qt::WA_NativeWindow);  // an X11 window of its own: the player draws into it
  video.setWindowTitle(QString::fromLocal8Bit(argv[1]));
  video.resize(640, 360);
  video.show();

  vantor::TVIZezize player;
  player.SetOnOpenFailed([&](vantor::TComponent*) {
    qWarning("qt_player: %s", player.LastErrMsg().c_str());
    app.exit(1);
  });
  player.SetOnState([&](vantor::TComponent*, vantor::TPlayState state) {
    if (state == vantor::psEnd) app.quit();
  });
  // The media libraries and SDL: from the LibAV folder beside the program, else from the system.
  if (!player.LoadAVLib(vantor::ExecutableFolder() + "LibAV") ||
      !player.TryOpen(argv[1], static_cast<vantor::THandle>(video.winId())))
    return qWarning("qt_player: %s", player.LastErrMsg().c_str()), 1;
  return app.exec();
}

// Plays a media file in a widget that paints the pictures itself, with a translucent control bar over
// the picture; runs on Wayland as on X11: qt_widget FILE
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QWidget>

#include <vantor/platform/paths.h>
#include <vantor/player/viz_player.h>
#include <vantor/qt/qt_adapter.h>
#include <vantor/qt/video_widget.h>

namespace {

// Keeps the control bar along the bottom edge of the video widget it lies on.
class BarPlacer : public QObject {
public:
  BarPlacer(QWidget* video, QWidget* bar) : QObject(video), video_(video), bar_(bar) {
    video->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      const int h = bar_->sizeHint().height();
      bar_->setGeometry(0, video_->height() - h, video_->width(), h);
    }
    return false;
  }

private:
  QWidget* video_;
  QWidget* bar_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) return qWarning("usage: qt_widget FILE"), 2;
  vantor::InstallQtAdapter({});

  vantor::TVIZezize player;
  vantor::VideoWidget video;  // made after the player, so gone before it
  video.setWindowTitle(QString::fromLocal8Bit(argv[1]));
  video.resize(640, 360);
  video.SetPlayer(&player);  // the player hands its pictures to the widget: no window of its own

  // Any widget placed over the video widget is drawn over the picture.
  auto* bar = new QWidget(&video);
  bar->setAutoFillBackground(true);
  QPalette shade = bar->palette();
  shade.setColor(QPalette::Window, QColor(0, 0, 0, 128));
  bar->setPalette(shade);
  auto* pause = new QPushButton("Pause", bar);
  auto* seek = new QSlider(Qt::Horizontal, bar);
  auto* row = new QHBoxLayout(bar);
  row->addWidget(pause);
  row->addWidget(seek, 1);
  new BarPlacer(&video, bar);

  QObject::connect(pause, &QPushButton::clicked, [&] { player.TogglePause(); });
  QObject::connect(seek, &QSlider::sliderReleased, [&] { player.Seek(std::int64_t(seek->value()) * 1000); });
  player.SetOnFileOpen([&](vantor::TComponent*, std::int64_t duration, int, int, int&, int&) {
    seek->setRange(0, int(duration / 1000));  // milliseconds
  });
  player.SetOnPosition([&](vantor::TComponent*, std::int64_t position) {
    if (!seek->isSliderDown()) seek->setValue(int(position / 1000));
  });
  player.SetOnOpenFailed([&](vantor::TComponent*) {
    qWarning("qt_widget: %s", player.LastErrMsg().c_str());
    app.exit(1);
  });
  player.SetOnState([&](vantor::TComponent*, vantor::TPlayState state) {
    if (state == vantor::psEnd) app.quit();
  });
  video.show();

  if (!player.LoadAVLib(vantor::ExecutableFolder() + "LibAV") || !player.TryOpen(argv[1], 0))
    return qWarning("qt_widget: %s", player.LastErrMsg().c_str()), 1;
  return app.exec();
}

// VideoWidget: a plain QWidget that paints a player's pictures itself, for hosts without an X11
// window to hand over (a Wayland desktop) or that want their own widgets over the picture.
//
//   player (vdHost) --OnHostPicture--> update() --paintEvent--> HostPicture() --QPainter--> screen
//        ^                                                                               |
//        +------ SetHostPictureSize (device pixels), HostKeyDown (SDL keys) <------------+
//
// The player converts each shown picture (letter-boxed, subtitles drawn) into a buffer of the size the
// widget reports; the widget wraps the newest buffer in a QImage without copying it and paints it,
// holding the player's reference to it while it paints. Qt paints child widgets after their parent,
// so controls placed over the widget stay over the picture. Keys typed into the widget reach the
// player's OnKeyDown as keys typed into SDL's own window do; a click gives the widget the focus, as a
// click in the native panel gives the panel the focus. Everything here runs on the GUI thread.
#pragma once

#include <QWidget>

#include <cstdint>

namespace vantor {

class TCustomPlayer;

class VideoWidget : public QWidget {
  Q_OBJECT
public:
  explicit VideoWidget(QWidget* parent = nullptr);
  ~VideoWidget() override;

  // Shows `Player`'s pictures (nullptr: none). Sets its video driver to vdHost, so that its next open
  // paints here (open it with screen handle 0), reports this widget's size to it and takes its
  // OnHostPicture. Detach (SetPlayer(nullptr)) before the player is destroyed if the widget outlives it.
  void SetPlayer(TCustomPlayer* Player);
  TCustomPlayer* Player() const { return FPlayer; }

  // The last picture painted: its number and time (-1 before any), and how many paints showed one.
  std::int64_t PaintedNumber() const { return FPaintedNumber; }
  double PaintedTime() const { return FPaintedTime; }
  std::int64_t PaintCount() const { return FPaintCount; }

signals:
  // A new picture is ready and a repaint is scheduled (once per OnHostPicture).
  void pictureReady();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  // Tells the player the widget's size in device pixels when it differs from the last one told.
  void ReportSize();
  void PictureReady();

  TCustomPlayer* FPlayer = nullptr;
  QSize FReportedSize;
  std::int64_t FPaintedNumber = -1;
  double FPaintedTime = -1;
  std::int64_t FPaintCount = 0;
};

}  // namespace vantor

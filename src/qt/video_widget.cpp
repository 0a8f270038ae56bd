#include "qt/video_widget.h"

#include <QImage>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

#include "player/custom_player.h"
#include "qt/sdl_keys.h"
#include "support/host_picture.h"

namespace vantor {

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
  // No background of its own: without a picture, whatever lies below (a parent's caption) shows.
  setAutoFillBackground(false);
  setFocusPolicy(Qt::ClickFocus);
}

VideoWidget::~VideoWidget() { SetPlayer(nullptr); }

void VideoWidget::SetPlayer(TCustomPlayer* Player) {
  if (FPlayer == Player) return;
  if (FPlayer) FPlayer->SetOnHostPicture({});
  FPlayer = Player;
  FReportedSize = QSize();
  if (!FPlayer) {
    update();
    return;
  }
  FPlayer->SetVideoDriver(vdHost);
  FPlayer->SetOnHostPicture([this](TComponent*) {
    // On the main thread by default; a player that delivers its events on its own threads gets the
    // repaint queued to the widget's thread instead.
    if (QThread::currentThread() == thread()) PictureReady();
    else QMetaObject::invokeMethod(this, [this] { PictureReady(); }, Qt::QueuedConnection);
  });
  ReportSize();
  update();
}

void VideoWidget::PictureReady() {
  update();
  emit pictureReady();
}

void VideoWidget::ReportSize() {
  if (!FPlayer) return;
  const qreal ratio = devicePixelRatioF();
  const QSize device(qRound(width() * ratio), qRound(height() * ratio));
  if (device == FReportedSize || device.isEmpty()) return;
  FReportedSize = device;
  FPlayer->SetHostPictureSize(device.width(), device.height());
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ReportSize();
}

void VideoWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The screen, and with it the pixel ratio, is known once the widget is shown.
  ReportSize();
}

void VideoWidget::paintEvent(QPaintEvent*) {
  // A move to a screen of another pixel ratio changes the device size without a resize.
  ReportSize();
  // Held until the painting ends: the buffer stays the player's, unchanged, while a reference lives.
  const THostPictureRef picture = FPlayer ? FPlayer->HostPicture() : nullptr;
  if (!picture || !picture->Bits || picture->Width <= 0 || picture->Height <= 0) return;
  QImage image(picture->Bits, picture->Width, picture->Height, picture->Stride, QImage::Format_RGB32);
  const qreal ratio = devicePixelRatioF();
  image.setDevicePixelRatio(ratio);
  QPainter painter(this);
  if (QSize(picture->Width, picture->Height) == FReportedSize) {
    painter.drawImage(QPointF(0, 0), image);
  } else {
    // A picture made for the size before a resize: fitted without distortion until the next one
    // arrives at the new size; the picture already carries its own black bars.
    const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(target, image);
  }
  FPaintedNumber = picture->Number;
  FPaintedTime = picture->Time;
  ++FPaintCount;
}

void VideoWidget::keyPressEvent(QKeyEvent* event) {
  const int key = FPlayer ? SdlKeyFromQt(event->key(), event->modifiers()) : 0;
  if (!key) {
    QWidget::keyPressEvent(event);  // the parent's to handle
    return;
  }
  // SDL 1.2 repeats no keys unless asked to, and the player never asks: a held key counts once.
  if (!event->isAutoRepeat()) FPlayer->HostKeyDown(key, KeyModifiersFromQt(event->modifiers()));
  event->accept();
}

}  // namespace vantor

#include "video_panel.h"

#include <QPainter>

namespace vantor {

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent) {
  // A window of its own, so that SDL can draw into it by its X11 id.
  setAttribute(Qt::WA_NativeWindow);
  setAutoFillBackground(false);
}

void TVideoPanel::SetCaption(const QString& caption) {
  FCaption = caption;
  update();
}

void TVideoPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, palette().color(QPalette::Window));
  // A one-pixel raised bevel: light on the top and left edges, shadow on the bottom and right.
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  p.setPen(palette().color(QPalette::WindowText));
  // Long texts (an error message) wrap inside the panel instead of being cut at both ends.
  p.drawText(r.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, FCaption);
}

}  // namespace vantor

#include "video_panel.h"

#include <QMouseEvent>
#include <QPainter>

namespace vantor {

namespace {

unsigned ButtonMessage(Qt::MouseButton button, bool down) {
  switch (button) {
    case Qt::RightButton: return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case Qt::MiddleButton: return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default: return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
  }
}

}  // namespace

TVideoPanel::TVideoPanel(QWidget* parent, bool Native) : QWidget(parent) {
  setAutoFillBackground(false);
  setFocusPolicy(Qt::ClickFocus);
  if (!Native) return;
  // A window of its own, so that SDL can draw into it by its X11 id.
  setAttribute(Qt::WA_NativeWindow);
  FHandle = static_cast<TWindowHandle>(winId());
  // The panel's own handling of its messages happens in its event handlers; its procedure is the end
  // of the chain.
  FOwnProc = MakeWndProc([](TWindowHandle, unsigned, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  RegisterWindow(FHandle, FOwnProc);
}

TVideoPanel::~TVideoPanel() {
  if (FHandle) UnregisterWindow(FHandle);
}

bool TVideoPanel::OwnsWindow() const { return !FHandle || GetWindowProc(FHandle) == FOwnProc; }

void TVideoPanel::SetCaption(const QString& caption) {
  FCaption = caption;
  update();
}

void TVideoPanel::paintEvent(QPaintEvent*) {
  if (!OwnsWindow()) {
    // Qt copies its own picture of the panel to the window after this returns, over whatever the
    // window's owner draws now: the owner is told to paint once that copy has been made.
    QMetaObject::invokeMethod(
        this, [this] { if (!OwnsWindow()) SendWindowMessage(FHandle, WM_PAINT); }, Qt::QueuedConnection);
    return;
  }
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

void TVideoPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!FHandle) return;
  SetWindowClientSize(FHandle, width(), height());
  TWindowPosRecord pos;
  pos.hwnd = FHandle;
  pos.x = x();
  pos.y = y();
  pos.cx = width();
  pos.cy = height();
  pos.flags = SWP_NOZORDER;
  SendWindowMessage(FHandle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<std::intptr_t>(&pos));
}

void TVideoPanel::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (FHandle) SendWindowMessage(FHandle, ButtonMessage(event->button(), true));
}

void TVideoPanel::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (FHandle) SendWindowMessage(FHandle, ButtonMessage(event->button(), false));
}

}  // namespace vantor

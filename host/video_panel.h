// The video panel: a native X11 child window (its window id is the player's screen handle) that
// looks like a raised panel with its caption in the middle while no picture covers it.
//
// The panel registers its window with the pack's window procedures and forwards its paint, size and
// mouse-button events there as window messages, so a player drawing into it sees them in the order
// and with the routing it chooses. While another procedure than the panel's own is installed (a
// playback owns the window), the panel does not paint itself.
//
// A panel made without a native window (where there is no X11 window to hand over, as on Wayland) is
// only the raised panel with its caption, under the video widget that paints the pictures.
#pragma once

#include <QString>
#include <QWidget>

#include "platform/window_procs.h"

namespace vantor {

class TVideoPanel : public QWidget {
  Q_OBJECT
public:
  explicit TVideoPanel(QWidget* parent = nullptr, bool Native = true);
  ~TVideoPanel() override;

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  // The native window's handle; 0 for a panel without one.
  TWindowHandle Handle() const { return FHandle; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool OwnsWindow() const;
  QString FCaption;
  TWindowHandle FHandle = 0;
  TWndProc FOwnProc;
};

}  // namespace vantor

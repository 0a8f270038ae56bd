// The video panel: a native X11 child window (its window id is the player's screen handle) that
// looks like a raised panel with its caption in the middle while no picture covers it.
#pragma once

#include <QString>
#include <QWidget>

namespace vantor {

class TVideoPanel : public QWidget {
  Q_OBJECT
public:
  explicit TVideoPanel(QWidget* parent = nullptr);

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& caption);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString FCaption;
};

}  // namespace vantor

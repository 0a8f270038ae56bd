// TfrmTessel: TesselDemo's main window. A video panel, five buttons, a mute box, a status label, an
// open dialog and one player; every handler acts through the player's public surface.
#pragma once

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "video_panel.h"

namespace vantor {

class TComponent;
class TVIZezize;
class VideoWidget;

// Where the pictures go: SDL draws into the panel's native X11 window, or the player hands them to a
// video widget over the panel that paints them (where there is no X11 window to hand over).
enum class TVideoOutput { Panel, Painted };

class TfrmTessel : public QWidget {
  Q_OBJECT
public:
  explicit TfrmTessel(QWidget* parent = nullptr, TVideoOutput Output = TVideoOutput::Panel);
  ~TfrmTessel() override;

  // Steps 1 and 3 of Open without the dialog: load the libraries if needed, then open FileName
  // in the panel. For a file named on the command line or dropped on the window.
  void OpenFile(const std::string& FileName);
  // The file the last open asked the player for (dialog, command line or drop); empty before.
  const std::string& LastOpenRequest() const { return FLastOpenRequest; }

  TVideoPanel* Panel1;
  // The widget that paints the pictures over Panel1; nullptr when SDL draws into the panel.
  VideoWidget* Video1 = nullptr;
  QPushButton* btnOpen;
  QPushButton* btnPause;
  QPushButton* btnStep;
  QPushButton* btnStop;
  QPushButton* btnWebSite;
  QCheckBox* chkMute;
  QLabel* lblStatus;
  QFileDialog* OpenDialog1;
  std::unique_ptr<TVIZezize> VIZezize;

  // The web-site address chosen at creation.
  const std::string& WebSite() const { return FWebSite; }

  // Handlers, public so that a test can drive them as the controls would.
  void btnOpenClick();
  void btnPauseClick();
  void btnStepClick();
  void btnStopClick();
  void btnWebSiteClick();
  void chkMuteClick();
  void VIZezizeOpenFailed(TComponent* Sender);
  void VIZezizePosition(TComponent* Sender, std::int64_t APTS);
  void FormCloseQuery(bool& CanClose);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // A drop of local files opens the first of them, like Open with that file chosen.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void FormCreate();
  // Loads the libraries on first use; on failure shows the reason in the panel and says false.
  bool EnsureLibraries();
  // TryOpen in the panel, remembered in LastOpenRequest.
  void OpenInPanel(const std::string& FileName);
  std::string FWebSite;
  std::string FLastOpenRequest;
};

}  // namespace vantor

#include "tessel_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QMimeData>
#include <QResizeEvent>
#include <QShortcut>
#include <QUrl>

#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/shell_open.h"
#include "player/viz_player.h"
#include "qt/video_widget.h"
#include "tessel_logic.h"

namespace vantor {

namespace {

// The form's design: client size and the controls' places (client pixels).
constexpr int kClientWidth = 607;
constexpr int kClientHeight = 380;
constexpr QRect kPanel1(8, 8, 591, 333);
constexpr int kButtonTop = 347;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr QRect kMute(385, 351, 53, 17);
constexpr QPoint kStatus(444, 352);

QFont DesignFont() {
  // Tahoma where it is installed, else the desktop's default sans font.
  QFont font = QFontDatabase::hasFamily("Tahoma") ? QFont("Tahoma")
                                                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(8);
  return font;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The first local file among dropped URLs; empty when there is none (a web address, a text).
QString FirstLocalFile(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
  return {};
}

}  // namespace

TfrmTessel::TfrmTessel(QWidget* parent, TVideoOutput Output) : QWidget(parent) {
  resize(kClientWidth, kClientHeight);
  setFont(DesignFont());

  Panel1 = new TVideoPanel(this, Output == TVideoOutput::Panel);
  Panel1->setObjectName("Panel1");
  Panel1->SetCaption("Panel1");
  if (Output == TVideoOutput::Painted) {
    // Covers the panel; without a picture it paints nothing, and the panel's caption shows through.
    Video1 = new VideoWidget(Panel1);
    Video1->setObjectName("Video1");
  }

  auto button = [this](const char* name, const char* caption, int left) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
    return b;
  };
  btnOpen = button("btnOpen", "Open", 8);
  btnPause = button("btnPause", "Pause", 82);
  btnStep = button("btnStep", "Step", 156);
  btnStop = button("btnStop", "Stop", 230);
  btnWebSite = button("btnWebSite", "Web Site", 304);

  chkMute = new QCheckBox("Mute", this);
  chkMute->setObjectName("chkMute");
  chkMute->setGeometry(kMute);

  lblStatus = new QLabel("lblStatus", this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->move(kStatus);
  lblStatus->adjustSize();  // the label sizes itself to its caption

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName("OpenDialog1");

  VIZezize = std::make_unique<TVIZezize>();
  VIZezize->SetOnOpenFailed([this](TComponent* Sender) { VIZezizeOpenFailed(Sender); });
  VIZezize->SetOnPosition([this](TComponent* Sender, std::int64_t APTS) { VIZezizePosition(Sender, APTS); });
  if (Video1) Video1->SetPlayer(VIZezize.get());

  connect(btnOpen, &QPushButton::clicked, this, [this]() { btnOpenClick(); });
  connect(btnPause, &QPushButton::clicked, this, [this]() { btnPauseClick(); });
  connect(btnStep, &QPushButton::clicked, this, [this]() { btnStepClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this]() { btnStopClick(); });
  connect(btnWebSite, &QPushButton::clicked, this, [this]() { btnWebSiteClick(); });
  connect(chkMute, &QCheckBox::clicked, this, [this]() { chkMuteClick(); });

  // Space pauses and resumes as the Pause button does, wherever the focus is: a shortcut comes before
  // the focused button or box, which would otherwise take Space as a click of its own.
  auto* pauseKey = new QShortcut(QKeySequence(Qt::Key_Space), this);
  connect(pauseKey, &QShortcut::activated, btnPause, &QPushButton::click);
  setAcceptDrops(true);

  FormCreate();
}

// The player goes first (its destructor stops playback) while the controls its events touch exist.
TfrmTessel::~TfrmTessel() {
  if (Video1) Video1->SetPlayer(nullptr);
  VIZezize.reset();
}

void TfrmTessel::FormCreate() {
  const std::string version = VIZezize->Version();
  QCoreApplication::setApplicationName(Q("Demo of VIZezize " + version));
  setWindowTitle(Q("Demo of VIZezize " + version + " (Tessel) - Vantor"));

  FWebSite = ChooseWebSite(kTesselWebSite, kTesselWebSiteRegional);
  btnWebSite->setToolTip(Q(FWebSite));

  // Hide the read-only box (Qt's dialog has none), the file must exist, resizable. Qt's own dialog
  // rather than the desktop's, so that the patterns match without regard to case below.
  OpenDialog1->setOptions(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setSizeGripEnabled(true);
  QStringList filters;
  for (const TFilterEntry& entry : ParseFilter(OpenDialogFilter())) filters << Q(QtNameFilter(entry));
  OpenDialog1->setNameFilters(filters);
  // The patterns are upper case; "clip.mp4" must match "*.MP4".
  OpenDialog1->setFilter(OpenDialog1->filter() & ~QDir::CaseSensitive);
}

void TfrmTessel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Anchors: the panel keeps its distance to all four edges; the buttons, the box and the label keep
  // theirs to the left and bottom edges.
  const int grow = height() - kClientHeight;
  Panel1->setGeometry(kPanel1.x(), kPanel1.y(), std::max(0, width() - (kClientWidth - kPanel1.width())),
                      std::max(0, height() - (kClientHeight - kPanel1.height())));
  if (Video1) Video1->setGeometry(Panel1->rect());
  for (QPushButton* b : {btnOpen, btnPause, btnStep, btnStop, btnWebSite}) b->move(b->x(), kButtonTop + grow);
  chkMute->move(kMute.x(), kMute.y() + grow);
  lblStatus->move(kStatus.x(), kStatus.y() + grow);
}

bool TfrmTessel::EnsureLibraries() {
  if (VIZezize->AVLibLoaded()) return true;
  if (VIZezize->LoadAVLib(ExecutableFolder() + "LibAV", true)) return true;
  Panel1->SetCaption(Q(VIZezize->LastErrMsg()));
  return false;
}

void TfrmTessel::btnOpenClick() {
  if (!EnsureLibraries()) return;
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  const QStringList files = OpenDialog1->selectedFiles();
  if (files.isEmpty()) return;
  OpenInPanel(files.first().toStdString());
}

void TfrmTessel::OpenFile(const std::string& FileName) {
  if (!EnsureLibraries()) return;
  OpenInPanel(FileName);
}

void TfrmTessel::OpenInPanel(const std::string& FileName) {
  FLastOpenRequest = FileName;
  // A painted playback has no window of its own: screen handle 0.
  VIZezize->TryOpen(FileName, Video1 ? THandle(0) : static_cast<THandle>(Panel1->winId()), false);
}

void TfrmTessel::dragEnterEvent(QDragEnterEvent* event) {
  if (FirstLocalFile(event->mimeData()).isEmpty()) return;  // not accepted: the cursor says no
  event->acceptProposedAction();
}

void TfrmTessel::dropEvent(QDropEvent* event) {
  const QString file = FirstLocalFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  OpenFile(file.toStdString());
}

void TfrmTessel::btnPauseClick() { VIZezize->TogglePause(); }

void TfrmTessel::btnStepClick() { VIZezize->StepToNextFrame(); }

void TfrmTessel::btnStopClick() {
  VIZezize->Stop(true);
  Panel1->update();  // paint the panel over the last picture (and the video widget on it, now without one)
}

void TfrmTessel::btnWebSiteClick() {
  ShellOpen(WebSiteAddress(FWebSite, QCoreApplication::applicationFilePath().toStdString()));
}

void TfrmTessel::chkMuteClick() { VIZezize->SetMute(chkMute->isChecked()); }

void TfrmTessel::VIZezizeOpenFailed(TComponent*) { Panel1->SetCaption(Q(VIZezize->LastErrMsg())); }

void TfrmTessel::VIZezizePosition(TComponent*, std::int64_t APTS) {
  lblStatus->setText(Q(FormatPosition(APTS)));
  lblStatus->adjustSize();
}

void TfrmTessel::FormCloseQuery(bool&) {
  VIZezize->SetOnPosition({});
  VIZezize->SetOnState({});
  VIZezize->SetOnVideoHook({});
  VIZezize->SetOnAudioHook({});
}

void TfrmTessel::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (canClose) event->accept();
  else event->ignore();
}

}  // namespace vantor

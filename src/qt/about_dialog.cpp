/*
 * Builds and shows a modal about box of fixed size for a product word, a version and a site
 * address. The labels are laid out first, because the dialog's width comes from their texts and
 * the button and the centring depend on that width. A left click on the link label emits a signal
 * that leads to Label4Click, which builds the address from the stored site and the window title
 * and hands it to ShellOpen.
 */
#include "qt/about_dialog.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <cctype>

#include "platform/shell_open.h"

namespace vantor {

namespace {

constexpr int kClientWidth = 291;
constexpr int kClientHeight = 160;
constexpr int kLabelLeft = 56;

// Texts of the maker's own (the product word, version and address come from the component).
const char* const kDescriptionLine = "Media playback components for Linux";
const char* const kNoticeLine = "Built on FFmpeg, SDL 1.2 and SoundTouch.";

std::string Lower(std::string s) {
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // for which its behaviour is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int top) {
  auto* label = new QLabel(text, parent);
  label->move(kLabelLeft, top);
  label->adjustSize();  // the labels size themselves to their text
  return label;
}

}  // namespace

std::string AboutLinkAddress(const std::string& WebSite, const std::string& Caption) {
  std::string from = "vcl " + Caption;
  // Blanks are replaced before WebSite is joined on, so only the caption part is changed, while
  // the lower-casing afterwards covers the whole address.
  std::replace(from.begin(), from.end(), ' ', '_');
  return Lower(WebSite + "/?from=" + from);
}

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  // Gives the label its blue colour from the start, before any mouse event arrives.
  SetHot(false);
}

void TLinkLabel::SetHot(bool hot) {
  FHot = hot;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, hot ? Qt::red : Qt::blue);
  setPalette(p);
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
  SetHot(true);
  QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event) {
  SetHot(false);
  QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Qt sends the release to the widget that was pressed, even when the pointer has left it, so the
  // rect test lets the user cancel a click by dragging away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

TfrmAbout::TfrmAbout(const std::string& Product, const std::string& Version, const std::string& WebSite,
                     QWidget* parent)
    : QDialog(parent), FWebSite(WebSite) {
  const std::string caption = "About " + Product;
  setWindowTitle(QString::fromStdString(caption));

  Image1 = new QLabel(this);
  Image1->setGeometry(14, 16, 24, 24);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MediaPlay).pixmap(24, 24));

  // Without a version the " - Version " part is left out as well.
  const std::string line1 = Version.empty() ? Product + " " : Product + " - Version " + Version + " ";
  Label1 = MakeLabel(this, QString::fromStdString(line1), 16);
  Label2 = MakeLabel(this, kDescriptionLine, 41);
  Label3 = MakeLabel(this, kNoticeLine, 67);
  Label4 = new TLinkLabel(this);
  Label4->setText(QString::fromStdString(WebSite + " "));
  Label4->move(kLabelLeft, 93);
  Label4->adjustSize();
  connect(Label4, &TLinkLabel::clicked, this, [this]() { Label4Click(); });

  // The dialog widens for a long first, second or third line, keeping a 10-pixel margin.
  int width = kClientWidth;
  // A label 300 pixels wide at x 56 needs 56 + 300 + 10 = 366, which replaces the default 291;
  // shorter texts leave 291. The link label does not take part.
  for (QLabel* label : {Label1, Label2, Label3})
    width = std::max(width, label->x() + label->width() + 10);

  btnOK = new QPushButton(tr("&Close"), this);
  // Centred in the final width, so this must follow the loop: 291 gives x 108, 366 gives 145.
  btnOK->setGeometry((width - 75) / 2, 124, 75, 25);
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  // Escape closes a QDialog by itself (reject).

  setFixedSize(width, kClientHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available area may start away from 0,0, for example beside a desktop panel, hence its x
    // and y are added. Without a primary screen the dialog is not moved here.
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - kClientHeight) / 2);
  }
}

std::string TfrmAbout::LinkAddress() const {
  // The caption is read back from the window title, so changing the title also changes the link.
  return AboutLinkAddress(FWebSite, windowTitle().toStdString());
}

void TfrmAbout::Label4Click() { ShellOpen(LinkAddress()); }

void ShowAboutBox(const std::string& Product, const std::string& Version, const std::string& WebSite) {
  // The dialog lives on the stack: exec returns once it is closed, and its child widgets are
  // destroyed with it.
  TfrmAbout dialog(Product, Version, WebSite);
  dialog.exec();
}

}  // namespace vantor

// The about box of the components (TfrmAbout): product word, version, the maker's notice and a
// link to the maker's web site.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <string>

namespace vantor {

// The address the about box's link opens: the lower-cased WebSite + "/?from=" + "vcl " + Caption
// with every blank replaced by "_" ("About VIZezize" gives .../?from=vcl_about_vizezize).
std::string AboutLinkAddress(const std::string& WebSite, const std::string& Caption);

// A label that acts as a link: blue, red while the mouse is over it, hand cursor; a left click
// emits clicked().
class TLinkLabel : public QLabel {
  Q_OBJECT
public:
  explicit TLinkLabel(QWidget* parent = nullptr);
  bool Hot() const { return FHot; }

signals:
  void clicked();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void SetHot(bool hot);
  bool FHot = false;
};

class TfrmAbout : public QDialog {
  Q_OBJECT
public:
  // Lays the dialog out for the product word, version and web-site address.
  TfrmAbout(const std::string& Product, const std::string& Version, const std::string& WebSite,
            QWidget* parent = nullptr);

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  TLinkLabel* Label4;
  QLabel* Image1;
  QPushButton* btnOK;

  // What a click on Label4 opens.
  std::string LinkAddress() const;

private:
  void Label4Click();
  std::string FWebSite;
};

// Shows the about box modally (main thread) and frees it afterwards.
void ShowAboutBox(const std::string& Product, const std::string& Version, const std::string& WebSite);

}  // namespace vantor

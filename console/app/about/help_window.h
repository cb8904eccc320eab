// CHelpWindow: the console's help book, HTML pages of its own built into the program
// (resource folder ":/help"), shown in a window of their own with Back, Forward and
// Contents. Object names: "helpWindow", "helpBrowser", "helpContents", "helpBack",
// "helpForward".
//
// UI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QTextBrowser;

// Where the pages live, and the book's first page.
inline constexpr char kHelpRoot[] = "qrc:/help/";
inline constexpr char kHelpContentsPage[] = "index.html";

// The file names of every page of the book.
QStringList HelpPages();
// The link targets of one page's HTML, as written (relative names, anchors, URLs).
QStringList HelpLinks(const QString& html);

class CHelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit CHelpWindow(QWidget* owner);

  // Shows the window at a page of the book ("index.html", "console.html#history").
  void ShowPage(const QString& page);
  QUrl GetSource() const;
  QTextBrowser* Browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

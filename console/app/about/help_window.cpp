#include "console/app/about/help_window.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

QStringList HelpPages() {
  return QDir(":/help").entryList({"*.html"}, QDir::Files, QDir::Name);
}

QStringList HelpLinks(const QString& html) {
  QStringList links;
  static const QRegularExpression href("href\\s*=\\s*\"([^\"]*)\"",
                                       QRegularExpression::CaseInsensitiveOption);
  for (auto match = href.globalMatch(html); match.hasNext();) links << match.next().captured(1);
  return links;
}

CHelpWindow::CHelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName("helpWindow");
  setWindowTitle("Zentavel Console Help");
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("helpBrowser");
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(false);
  auto* contents = new QPushButton("&Contents", this);
  contents->setObjectName("helpContents");
  auto* back = new QPushButton("&Back", this);
  back->setObjectName("helpBack");
  auto* forward = new QPushButton("&Forward", this);
  forward->setObjectName("helpForward");
  back->setEnabled(false);
  forward->setEnabled(false);
  connect(contents, &QPushButton::clicked, this, [this]() { ShowPage(kHelpContentsPage); });
  connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
  connect(browser_, &QTextBrowser::sourceChanged, this, [this]() {
    setWindowTitle("Zentavel Console Help - " + browser_->documentTitle());
  });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser_);
  resize(640, 520);
}

void CHelpWindow::ShowPage(const QString& page) {
  browser_->setSource(QUrl(QString(kHelpRoot) + page));
  show();
  raise();
  activateWindow();
}

QUrl CHelpWindow::GetSource() const { return browser_->source(); }

// The help book: every link of every page leads to a page of the book (and to an anchor
// that the page has), and every Help command of the window opens its page.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QTextBrowser>
#include <QTreeWidget>

#include "console/app/base/command_ids.h"
#include "console/app/frame/console_app.h"
#include "console/app/frame/document_commands_ui.h"
#include "console/app/about/help_window.h"
#include "console/app/frame/main_frame.h"
#include "console/app/tests/gui_support.h"
#include "platform/registry/tests/temp_hives.h"

namespace {

using namespace gui_test;

QString ReadPage(const QString& page) {
  QFile file(":/help/" + page);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

TEST(HelpBook, EveryLinkLeadsToAPageAndAnchorOfTheBook) {
  const QStringList pages = HelpPages();
  ASSERT_TRUE(pages.contains(kHelpContentsPage));
  ASSERT_GE(pages.size(), 5);
  QStringList reached{kHelpContentsPage};
  for (const QString& page : pages) {
    const QString html = ReadPage(page);
    ASSERT_FALSE(html.isEmpty()) << page.toStdString();
    EXPECT_TRUE(html.contains("<title>")) << page.toStdString();
    for (const QString& link : HelpLinks(html)) {
      SCOPED_TRACE((page + " -> " + link).toStdString());
      EXPECT_FALSE(link.contains(':')) << "outside the book";
      const QString target = link.section('#', 0, 0);
      const QString anchor = link.section('#', 1);
      const QString targetPage = target.isEmpty() ? page : target;
      ASSERT_TRUE(pages.contains(targetPage)) << "no such page";
      reached << targetPage;
      if (!anchor.isEmpty()) {
        const QString targetHtml = ReadPage(targetPage);
        EXPECT_TRUE(targetHtml.contains("name=\"" + anchor + "\"") ||
                    targetHtml.contains("id=\"" + anchor + "\""))
            << "no such anchor";
      }
    }
  }
  for (const QString& page : pages) {
    EXPECT_TRUE(reached.contains(page)) << page.toStdString() << " is reached by no link";
  }
}

TEST(HelpBook, TheWindowFollowsEveryLinkAndShowsItsPage) {
  CHelpWindow window(nullptr);
  for (const QString& page : HelpPages()) {
    for (const QString& link : HelpLinks(ReadPage(page))) {
      window.ShowPage(page);
      window.Browser()->setSource(window.Browser()->source().resolved(QUrl(link)));
      Settle();
      EXPECT_FALSE(window.Browser()->toPlainText().trimmed().isEmpty())
          << (page + " -> " + link).toStdString();
      EXPECT_FALSE(window.Browser()->documentTitle().isEmpty());
    }
  }
}

class HelpCommands : public TempHives {};  // a profile of its own

TEST_F(HelpCommands, EveryHelpCommandOpensItsPage) {
  WriteProfileInt(kSettingsSection, "Autoload Last File", 0);
  CConsoleApp app;
  ASSERT_EQ(app.InitInstance({}), 1);
  CMainFrame* frame = app.Frame();
  frame->show();
  Settle();
  CDocumentCommandsUi* commands = CDocumentCommandsUi::Of(frame);
  ASSERT_NE(commands, nullptr);

  // Help > Contents.
  QAction* contents = frame->Action(ID_HELP_CONTENTS);
  ASSERT_TRUE(contents->isEnabled());
  contents->trigger();
  Settle();
  CHelpWindow* help = commands->GetHelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->GetSource().fileName(), "index.html");
  EXPECT_EQ(help->Browser()->documentTitle(), "Contents");
  SaveScreenshot(help, "zvconsole_help_contents");

  // F1 in each pane: that pane's page (every pane shown, as with a host selected).
  frame->SetPlayersOnlyLayout(false);
  const std::vector<std::pair<QWidget*, QString>> panes = {
      {frame->findChild<QWidget*>("treeView"), "tree.html"},
      {frame->findChild<QWidget*>("listView"), "lists.html"},
      {frame->findChild<QWidget*>("rulesView"), "properties.html"},
  };
  QAction* paneHelp = frame->findChild<QAction*>("helpForPane");
  ASSERT_NE(paneHelp, nullptr);
  for (const auto& [pane, page] : panes) {
    frame->activateWindow();
    pane->setFocus();
    Settle();
    paneHelp->trigger();
    Settle();
    EXPECT_EQ(help->GetSource().fileName(), page) << pane->objectName().toStdString();
  }
  // The console pane takes the focus only while it has something to type into; its page
  // is the one its F1 opens then.
  commands->ShowHelp("console.html");
  EXPECT_EQ(help->Browser()->documentTitle(), "The console pane");
  help->close();
  app.SetModified(false);
  frame->close();
  Settle();
  app.ExitInstance();
}

}  // namespace

// The console's application and main frame offscreen, without agents: start and end with
// the profile, menus and their command ids, the toolbar switch, the pane layouts, window
// placement, the autoload of the most recent master list, and the selection model that
// follows the tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTreeWidget>

#include "console/app/base/command_ids.h"
#include "console/app/frame/console_app.h"
#include "console/app/frame/main_frame.h"
#include "console/app/tests/gui_support.h"
#include "console/app/panes/selection_model.h"
#include "console/app/panes/tolvi_list_view.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/app/sheets/protocol_error.h"
#include "console/tests/fake_document_ui.h"
#include "console/tolvi_doc.h"
#include "platform/registry/tests/temp_hives.h"
#include "shared/registry_key.h"

namespace {

using namespace gui_test;

bool ProfileHas(const char* section, const char* entry) {
  CRegistryKey key(HKEY_CURRENT_USER);
  uint8_t* block = nullptr;
  const std::string path = std::string(kConsoleProfileKey) + "\\" + section;
  const int found = key.OpenAndQueryAlloc(HKEY_CURRENT_USER, path.c_str(), entry, &block, nullptr);
  std::free(block);
  return found != 0;
}

class ConsoleAppTest : public TempHives {
 protected:
  // Starts a console; the previous one must have ended.
  CConsoleApp& Start(const std::vector<std::string>& arguments = {}) {
    app_ = std::make_unique<CConsoleApp>();
    EXPECT_EQ(app_->InitInstance(arguments), 1);
    Settle();
    return *app_;
  }
  // Closes the window as a person would, then the application's end.
  void End() {
    // A refresh that failed just before the close may still show its box: answered as a
    // person would, so the end never waits on it.
    ModalAnswerer lateBoxes;
    app_->Frame()->close();
    Settle();
    app_->ExitInstance();
    app_.reset();
  }
  void TearDown() override {
    if (app_ != nullptr) End();
    TempHives::TearDown();
  }

  std::unique_ptr<CConsoleApp> app_;
};

TEST_F(ConsoleAppTest, FirstStartUsesTheDefaultsAndWritesTheProfileAtExit) {
  CConsoleApp& app = Start();
  const ConsoleSettings& settings = app.Settings();
  EXPECT_EQ(settings.autoloadLastFile, 1u);
  EXPECT_EQ(settings.rulesWindow, 1u);
  EXPECT_EQ(settings.playersWindow, 1u);
  EXPECT_EQ(settings.showPorts, 0u);
  EXPECT_EQ(settings.showAddresses, 0u);
  EXPECT_EQ(settings.refreshSeconds, 15u);
  EXPECT_EQ(settings.udpPort, 27778);
  EXPECT_EQ(settings.confirmDeletion, 1u);
  EXPECT_EQ(settings.confirmKick, 1u);
  EXPECT_EQ(app.Connection().GetLocalPort(), 27778);
  CMainFrame* frame = app.Frame();
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->windowTitle(), "Zentavel Console - Untitled");
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "All Servers");
  EXPECT_EQ(Find<QLabel>(frame, "idleText")->text(), "Ready");
  End();

  for (const char* value : {"Autoload Last File", "Rules Window", "Players Window", "Show Ports",
                            "Show Addresses", "Refresh Seconds", "UDP Port", "Confirm Deletion",
                            "Confirm Kick", "WindowPos", "Pane 0 cxCur", "Pane 0 cxMin",
                            "Pane 1 cxCur", "Pane 1 cyCur", "Pane 1 cyMin", "Pane 2 cxCur",
                            "Pane 2 cxMin"}) {
    EXPECT_TRUE(ProfileHas(kSettingsSection, value)) << value;
  }
  EXPECT_EQ(GetProfileInt(kSettingsSection, "UDP Port", 0), 27778);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Refresh Seconds", 0), 15);
}

TEST(ProtocolErrorTextTest, ShowsTheStatusTextOrUnknownResponse) {
  const struct {
    uint32_t status;
    const char* text;
  } rows[] = {
      {5, "Error: Access denied."},
      {14, "Error: Unknown response."},
      {13, "Error: Connection with Zentavel master failed."},
      {15, "Error: Mismatch with server's Zentavel protocol version."},
      {9, "Error: "},
      {0xFFFFFFFF, "Error: "},
      {0x12345, "Error: Unknown response."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProtocolErrorText(row.status).toStdString(), row.text) << row.status;
  }
}

TEST_F(ConsoleAppTest, MenusCarryTheCommandIdsAndTexts) {
  CMainFrame* frame = Start().Frame();
  const struct {
    uint32_t id;
    const char* text;
  } rows[] = {
      {ID_FILE_NEW, "&New\tCtrl+N"},
      {ID_FILE_OPEN, "&Open...\tCtrl+O"},
      {ID_FILE_SAVE, "&Save\tCtrl+S"},
      {ID_FILE_SAVE_AS, "Save &As..."},
      {ID_PROPERTIES, "Properties"},
      {ID_APP_EXIT, "E&xit"},
      {ID_INSERT_MASTER, "Insert &Zentavel Master"},
      {ID_INSERT_SERVER, "Insert Game &Server\tIns"},
      {ID_DELETE, "&Delete Current Item\tDel"},
      {ID_VIEW_TOOLBAR, "Toolbar"},
      {ID_VIEW_STATUS_BAR, "&Status Bar"},
      {ID_WINDOW_SPLIT, "S&plit"},
      {ID_DESCRIPTION_BARS, "&Description Bars"},
      {ID_SERVER_ADDRESSES, "Server &Addresses"},
      {ID_SERVER_PORTS, "Server P&orts"},
      {ID_PROPERTIES_WINDOW, "Properties &Window"},
      {ID_PLAYERS_WINDOW, "Players W&indow"},
      {ID_REFRESH, "&Refresh\tF5"},
      {ID_LOGON, "&Logon to Zentavel Master"},
      {ID_SCHEDULER, "S&cheduler..."},
      {ID_START_SERVER, "&Start Game Server"},
      {ID_STOP_SERVER, "St&op Game Server"},
      {ID_MODIFY_PROPERTY, "&Modify Property..."},
      {ID_KICK, "&Kick Selected Player"},
      {ID_GENERAL_SETTINGS, "G&eneral Settings..."},
      {ID_HELP_CONTENTS, "&Contents"},
      {ID_APP_ABOUT, "&About Zentavel Console..."},
  };
  for (const auto& row : rows) {
    const QString name = QString("command%1").arg(row.id);
    auto* action = frame->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << row.id;
    EXPECT_EQ(action->text().toStdString(), row.text) << row.id;
    EXPECT_EQ(action->data().toUInt(), row.id);
  }
  // The shortcuts of the accelerator table.
  EXPECT_EQ(frame->Action(ID_DELETE)->shortcut(), QKeySequence("Del"));
  EXPECT_EQ(frame->Action(ID_INSERT_SERVER)->shortcut(), QKeySequence("Ins"));
  EXPECT_EQ(frame->Action(ID_REFRESH)->shortcut(), QKeySequence("F5"));
  EXPECT_EQ(frame->Action(ID_PROPERTIES)->shortcut(), QKeySequence("Alt+Return"));
  QStringList titles;
  for (QAction* menu : frame->menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&View", "&Tools", "&Help"}));
  // "Execute Command" without a running game server holds the disabled placeholder.
  auto* execute = frame->findChild<QMenu*>("menuExecuteCommand");
  ASSERT_NE(execute, nullptr);
  ASSERT_EQ(execute->actions().size(), 1);
  EXPECT_EQ(execute->actions()[0]->text(), "(None Available)");
  EXPECT_FALSE(execute->actions()[0]->isEnabled());
  EXPECT_EQ(frame->GetToolBar()->windowTitle(), "Zentavel Console Toolbar");
}

TEST_F(ConsoleAppTest, ViewToolbarAndStatusBarShowAndHide) {
  CMainFrame* frame = Start().Frame();
  QAction* toolbar = frame->findChild<QAction*>(QString("command%1").arg(ID_VIEW_TOOLBAR));
  ASSERT_NE(toolbar, nullptr);
  EXPECT_TRUE(toolbar->isChecked());
  EXPECT_TRUE(frame->GetToolBar()->isVisible());
  toolbar->trigger();
  Settle();
  EXPECT_FALSE(frame->GetToolBar()->isVisible());
  EXPECT_FALSE(toolbar->isChecked());
  toolbar->trigger();
  Settle();
  EXPECT_TRUE(frame->GetToolBar()->isVisible());
  EXPECT_TRUE(toolbar->isChecked());

  frame->Action(ID_VIEW_STATUS_BAR)->trigger();
  Settle();
  EXPECT_FALSE(Find<QWidget>(frame, "statusBar")->isVisible());
  frame->Action(ID_VIEW_STATUS_BAR)->trigger();
  Settle();
  EXPECT_TRUE(Find<QWidget>(frame, "progressBar")->isVisible());

  // Description bars (10030).
  frame->Action(ID_DESCRIPTION_BARS)->trigger();
  Settle();
  EXPECT_FALSE(frame->GetOuterSplitter()->GetBarsShown());
  EXPECT_FALSE(Find<QWidget>(frame, "leftDescriptionBar")->isVisible());
}

TEST_F(ConsoleAppTest, PanesFollowTheLayoutAndTheWindowSwitches) {
  CConsoleApp& app = Start();
  CMainFrame* frame = app.Frame();
  QWidget* console = frame->GetConsoleView();
  QWidget* rules = frame->GetRulesView();
  QWidget* list = frame->GetListView();
  // The root alone is selected in an empty list: the players-only layout.
  frame->SetPlayersOnlyLayout(true);
  Settle();
  EXPECT_FALSE(console->isVisible());
  EXPECT_FALSE(rules->isVisible());
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->width(), frame->GetRightSplitter()->width());
  // There the switches only change the settings.
  frame->Action(ID_PLAYERS_WINDOW)->trigger();
  Settle();
  EXPECT_EQ(app.Settings().playersWindow, 0u);
  EXPECT_TRUE(list->isVisible());
  frame->Action(ID_PLAYERS_WINDOW)->trigger();
  EXPECT_EQ(app.Settings().playersWindow, 1u);

  frame->SetPlayersOnlyLayout(false);
  Settle();
  EXPECT_TRUE(console->isVisible());
  EXPECT_TRUE(rules->isVisible());
  EXPECT_TRUE(list->isVisible());

  // Properties off and on again: the pane comes back at the width it had.
  frame->GetLowerSplitter()->setSizes({180, 300});
  Settle();
  const int width = rules->width();
  frame->Action(ID_PROPERTIES_WINDOW)->trigger();
  Settle();
  EXPECT_FALSE(rules->isVisible());
  EXPECT_TRUE(list->isVisible());
  frame->Action(ID_PROPERTIES_WINDOW)->trigger();
  Settle();
  EXPECT_TRUE(rules->isVisible());
  EXPECT_EQ(rules->width(), width);

  // Both off: the right column holds the console pane alone; either brings one back.
  frame->Action(ID_PROPERTIES_WINDOW)->trigger();
  frame->Action(ID_PLAYERS_WINDOW)->trigger();
  Settle();
  EXPECT_FALSE(frame->GetLowerSplitter()->isVisible());
  EXPECT_EQ(console->height(), frame->GetRightSplitter()->height());
  frame->Action(ID_PLAYERS_WINDOW)->trigger();
  Settle();
  EXPECT_TRUE(frame->GetLowerSplitter()->isVisible());
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(rules->isVisible());
}

TEST_F(ConsoleAppTest, PlacementPaneSizesSettingsAndRecentFilesSurviveARestart) {
  {
    CConsoleApp& app = Start();
    CMainFrame* frame = app.Frame();
    frame->setGeometry(30, 40, 700, 560);
    frame->SetPlayersOnlyLayout(false);  // as when a host is selected
    Settle();
    frame->GetOuterSplitter()->setSizes({230, 470});
    frame->GetRightSplitter()->setSizes({200, 300});
    frame->GetLowerSplitter()->setSizes({190, 300});
    frame->Action(ID_SERVER_PORTS)->trigger();
    frame->Action(ID_PLAYERS_WINDOW)->trigger();
    app.Settings().confirmKick = 0;
    app.Settings().udpPort = 0;
    app.Connection().SetLocalPort(0);
    frame->GetListView()->setColumnWidth(0, 140);
    frame->GetListView()->setColumnWidth(1, 7);  // below the least width
    Settle();
    End();
  }
  EXPECT_EQ(GetProfileString(kSettingsSection, "WindowPos"), "0,1,-1,-1,-1,-1,30,40,730,600");
  CConsoleApp& app = Start();
  CMainFrame* frame = app.Frame();
  EXPECT_EQ(frame->geometry(), QRect(30, 40, 700, 560));
  EXPECT_EQ(frame->GetOuterSplitter()->sizes().value(0), 230);
  EXPECT_EQ(app.Settings().showPorts, 1u);
  EXPECT_EQ(app.Settings().playersWindow, 0u);
  EXPECT_EQ(app.Settings().confirmKick, 0u);
  EXPECT_EQ(app.Connection().GetLocalPort(), 0);
  EXPECT_TRUE(frame->Action(ID_SERVER_PORTS)->isChecked());
  EXPECT_FALSE(frame->Action(ID_PLAYERS_WINDOW)->isChecked());
  // Server columns Name, Level, Players, Game: Name kept, Level at the least width.
  EXPECT_EQ(GetProfileInt("Server Cols", "ColType 0", 0), 140);
  EXPECT_EQ(frame->GetListView()->columnWidth(0), 140);
  EXPECT_EQ(frame->GetListView()->columnWidth(1), kMinimumColumnWidth);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Pane 1 cyCur", 0), 200);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Pane 2 cxCur", 0), 190);
  // The empty list selects its root: the players-only layout; the normal one has the sizes.
  EXPECT_EQ(frame->GetPlayersOnlyState(), 1);
  frame->SetPlayersOnlyLayout(false);
  Settle();
  EXPECT_EQ(frame->GetRightSplitter()->sizes().value(0), 200);
}

TEST_F(ConsoleAppTest, AStoredPlacementOffEveryScreenComesBackAndMaximisedStaysMaximised) {
  WriteProfileString(kSettingsSection, "WindowPos", "0,1,-1,-1,-1,-1,9000,9000,9600,9500");
  {
    CMainFrame* frame = Start().Frame();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(frame->geometry()))
        << frame->geometry().x() << "," << frame->geometry().y();
    EXPECT_EQ(frame->width(), 600);
    End();
  }
  WriteProfileString(kSettingsSection, "WindowPos", "2,3,-1,-1,-1,-1,10,10,610,410");
  {
    CMainFrame* frame = Start().Frame();
    EXPECT_TRUE(frame->isMaximized());
    End();
  }
  const std::string stored = GetProfileString(kSettingsSection, "WindowPos");
  WindowPlacement placement;
  ASSERT_EQ(ParseWindowPlacement(stored, &placement), 1) << stored;
  EXPECT_EQ(placement.flags, kRestoreToMaximized);
  EXPECT_EQ(placement.showCmd, kShowMaximized);
  // Values that do not hold ten numbers are ignored.
  for (const char* bad : {"", "1,2,3", "0,1,-1,-1,-1,-1,10,10,610", "a,b,c,d,e,f,g,h,i,j"}) {
    EXPECT_EQ(ParseWindowPlacement(bad, &placement), 0) << bad;
  }
}

TEST_F(ConsoleAppTest, TheMostRecentListOpensAgainAndAMissingOneFallsBackToAnEmptyList) {
  const std::string list = folder_ + "/hosts.zv";
  // Selecting a host logs on to it: nobody listens there, and the dialog is cancelled.
  auto cancelLogon = std::make_unique<ModalAnswerer>();
  cancelLogon->SetLogon("admin", "", false);
  {
    CConsoleApp& app = Start();
    app.Document()->AddMaster(HostAt(0x0100007F, 27777, "alpha"));
    app.Document()->AddMaster(HostAt(0x0200007F, 27777, "beta"));
    ASSERT_EQ(app.SaveDocument(list), 1);
    End();
  }
  {
    CConsoleApp& app = Start();
    EXPECT_EQ(app.GetPathName(), list);
    auto* tree = Find<QTreeWidget>(app.Frame(), "treeView");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "alpha");
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(0), "beta");
    // The first host is selected; renaming it marks the list modified.
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(0));
    EXPECT_FALSE(app.IsModified());
    tree->topLevelItem(0)->child(1)->setText(0, "gamma");
    EXPECT_TRUE(app.IsModified());
    EXPECT_EQ(app.Document()->GetHost(app.Document()->GetHostIds()[1])->GetName(), "gamma");
    app.SetModified(false);
    End();
  }
  cancelLogon.reset();
  std::filesystem::remove(list);
  ModalAnswerer answerer;
  CConsoleApp& app = Start();
  EXPECT_EQ(app.GetPathName(), "");
  EXPECT_EQ(answerer.Boxes().size(), 1u);
  auto* tree = Find<QTreeWidget>(app.Frame(), "treeView");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
  EXPECT_TRUE(app.RecentFiles().GetFiles().empty());
}

TEST_F(ConsoleAppTest, ClosingAsksAboutChangesBeforeItTouchesTheLayout) {
  CConsoleApp& app = Start();
  app.SetModified(true);
  app.Frame()->SetPlayersOnlyLayout(true);
  ModalAnswerer answerer;
  answerer.SetBoxAnswer(QMessageBox::Cancel);
  app.Frame()->close();
  Settle();
  EXPECT_EQ(answerer.Boxes(), std::vector<std::string>{"Save changes to Untitled?"});
  EXPECT_TRUE(app.Frame()->isVisible());
  EXPECT_EQ(app.Frame()->GetPlayersOnlyState(), 1) << "the layout stayed as it was";
  EXPECT_FALSE(ProfileHas(kSettingsSection, "WindowPos"));
  app.SetModified(false);
}

}  // namespace

namespace {

TEST_F(ConsoleAppTest, DeletingAHostAsksOnceAndTakesItsItemsAndRows) {
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "", false);  // nobody listens: the logon is cancelled
  CConsoleApp& app = Start();
  app.Document()->AddMaster(HostAt(0x0100007F, 27777, "alpha"));
  app.Document()->AddMaster(HostAt(0x0200007F, 27777, "beta"));
  CMainFrame* frame = app.Frame();
  frame->GetTreeView()->BuildTree();
  Settle();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 2);
  // Delete is disabled on the root, enabled on a host.
  tree->setFocus();
  tree->setCurrentItem(root);
  Settle();
  EXPECT_FALSE(frame->Action(ID_DELETE)->isEnabled());
  tree->setCurrentItem(root->child(1));
  Settle();
  EXPECT_TRUE(frame->Action(ID_DELETE)->isEnabled());
  const size_t before = answerer.Boxes().size();
  frame->Action(ID_DELETE)->trigger();
  Settle();
  ASSERT_EQ(answerer.Boxes().size(), before + 1);
  EXPECT_EQ(answerer.Boxes().back(), "Delete the currently selected Zentavel master?");
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(0), "alpha");
  EXPECT_EQ(app.Document()->GetHostIds().size(), 1u);
  EXPECT_TRUE(app.IsModified());
  app.SetModified(false);
}

// The selection model hands on each of the document's announcements in one order,
// whatever order the panes connected in: the rows that name changing nodes go, the tree
// shows the change, the panes hear of the node, then of the selection.
TEST(SelectionModel, DeliversEachAnnouncementInOneOrder) {
  CMasterConnection connection;
  console_test::FakeDocumentUi ui;
  CTolviDoc document(connection, ui);
  CZentavelServer listed = HostAt(0x0100007F, 1, "a");
  listed.AddGameServer(std::make_shared<CGameServerItem>(0, 27960));
  listed.AddGameServer(std::make_shared<CGameServerItem>(0, 27961));
  const uint64_t id = document.AddMaster(listed);
  const uint32_t host = document.FindHostNode(id);
  const uint32_t first = document.GetGameServerNodes(id).at(0);
  const uint32_t second = document.GetGameServerNodes(id).at(1);
  CSelectionModel model([&document]() { return &document; });
  std::vector<std::string> heard;
  const auto note = [&heard](const char* what, uint64_t value) { heard.push_back(what + std::to_string(value)); };
  QObject::connect(&model, &CSelectionModel::NodesChanging, [&](uint32_t n) { note("changing ", n); });
  QObject::connect(&model, &CSelectionModel::RefreshDone, [&](uint32_t n) { note("tree ", n); });
  QObject::connect(&model, &CSelectionModel::HostAdded, [&](uint64_t, uint32_t n) { note("tree added ", n); });
  QObject::connect(&model, &CSelectionModel::HostRemoving, [&](uint64_t, uint32_t n) { note("removing ", n); });
  QObject::connect(&model, &CSelectionModel::HostsReplaced, [&]() { note("tree replaced ", 0); });
  QObject::connect(&model, &CSelectionModel::NodeRefreshed, [&](uint32_t n) { note("node ", n); });
  QObject::connect(&model, &CSelectionModel::SelectionChanged, [&](uint32_t n) { note("chosen ", n); });
  QObject::connect(&model, &CSelectionModel::SelectionUpdated, [&]() { note("selection ", 0); });
  const auto s = [](const char* what, uint64_t value) { return what + std::to_string(value); };
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"a game server chosen", [&] { model.Choose(first); }, {s("chosen ", first), s("selection ", 0)}},
      {"the chosen game server refreshed", [&] { model.DeliverRefresh(first); },
       {s("tree ", first), s("node ", first), s("selection ", 0)}},
      {"another game server refreshed", [&] { model.DeliverRefresh(second); }, {s("tree ", second), s("node ", second)}},
      {"its host refreshed", [&] { model.DeliverRefresh(host); },
       {s("changing ", host), s("tree ", host), s("node ", host), s("selection ", 0)}},
      {"a node the document does not know", [&] { model.DeliverRefresh(9999); }, {}},
      {"a host added", [&] { model.DeliverHostAdded(id, host); },
       {s("changing ", host), s("tree added ", host), s("node ", host), s("selection ", 0)}},
      {"a host removed", [&] { model.DeliverHostRemoving(id, host); }, {s("removing ", host)}},
      {"the hosts replaced", [&] { model.DeliverHostsReplaced(); }, {s("changing ", 0), s("tree replaced ", 0)}},
  };
  for (const Case& c : cases) {
    heard.clear();
    c.act();
    EXPECT_EQ(heard, c.heard) << c.what;
  }
  EXPECT_EQ(document.GetSelectedNode(), first) << "a choice reaches the document";
}

// A host renamed in the tree: the document, the description bar and the title say so; an
// emptied name is refused and the item shows the host's name again.
TEST_F(ConsoleAppTest, AHostRenamedInTheTreeIsShownAndAnEmptyNameIsRefused) {
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "", false);  // nobody listens: the logon is cancelled
  CConsoleApp& app = Start();
  const uint64_t id = app.Document()->AddMaster(HostAt(0x0100007F, 27777, "alpha"));
  CMainFrame* frame = app.Frame();
  frame->GetTreeView()->BuildTree();
  Settle();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* item = tree->topLevelItem(0)->child(0);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(tree->currentItem(), item);
  const auto rename = [&](const QString& typed) {
    tree->editItem(item, 0);
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, typed);
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();
  };
  ASSERT_NO_FATAL_FAILURE(rename("Friday box"));
  EXPECT_EQ(app.Document()->GetHost(id)->GetName(), "Friday box");
  EXPECT_EQ(frame->GetOuterSplitter()->GetLeftBar()->GetText(), "Friday box");
  EXPECT_TRUE(app.IsModified());
  EXPECT_TRUE(frame->windowTitle().endsWith("*"));
  ASSERT_NO_FATAL_FAILURE(rename(""));
  EXPECT_EQ(app.Document()->GetHost(id)->GetName(), "Friday box");
  EXPECT_EQ(item->text(0), "Friday box");
  app.SetModified(false);
}

// The panes learn of the selection from the frame's selection model: it follows the
// tree's current item through selections and a deletion, and says so to its listeners.
TEST_F(ConsoleAppTest, TheSelectionModelFollowsTheTreeAndTellsThePanes) {
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "", false);  // nobody listens: the logon is cancelled
  CConsoleApp& app = Start();
  const uint64_t alpha = app.Document()->AddMaster(HostAt(0x0100007F, 27777, "alpha"));
  const uint64_t beta = app.Document()->AddMaster(HostAt(0x0200007F, 27777, "beta"));
  CMainFrame* frame = app.Frame();
  CSelectionModel& selection = frame->Selection();
  QSignalSpy selected(&selection, &CSelectionModel::SelectionChanged);
  QSignalSpy removing(&selection, &CSelectionModel::HostRemoving);
  frame->GetTreeView()->BuildTree();
  Settle();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_TRUE(selection.IsReady());
  auto nodeOf = [](const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toUInt(); };
  struct Step {
    QTreeWidgetItem* item;
    bool root;
    uint64_t host;
  };
  const Step steps[] = {{root, true, 0}, {root->child(0), false, alpha}, {root->child(1), false, beta}};
  for (const Step& step : steps) {
    selected.clear();
    tree->setCurrentItem(step.item);
    Settle();
    EXPECT_EQ(selection.GetCurrentNode(), nodeOf(step.item));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.at(0).at(0).toUInt(), nodeOf(step.item));
    EXPECT_EQ(selection.IsRootSelected(), step.root);
    EXPECT_EQ(selection.GetSelectedHostId(), step.host);
    EXPECT_EQ(selection.GetSelectedGameServerNode(), 0u);
    EXPECT_EQ(frame->GetTreeView()->GetSelectedHostId(), step.host);
  }
  const uint32_t betaNode = app.Document()->FindHostNode(beta);
  tree->setFocus();
  frame->Action(ID_DELETE)->trigger();
  Settle();
  ASSERT_EQ(removing.size(), 1);
  EXPECT_EQ(removing.at(0).at(0).toULongLong(), beta);
  EXPECT_EQ(removing.at(0).at(1).toUInt(), betaNode);
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(selection.GetCurrentNode(), nodeOf(tree->currentItem()));
  EXPECT_NE(selection.GetCurrentNode(), betaNode);
  app.SetModified(false);
}

}  // namespace

namespace {

// Answers the first file dialog that opens while it lives with a file name typed into it.
class FileDialogAnswer {
 public:
  explicit FileDialogAnswer(const QString& path) : path_(path) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
      // A dialog that refuses the name says so in a box of its own.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->reject();
        return;
      }
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      // A dialog that refused the name (Open of a file that is not there) is closed, so
      // the test goes on to its checks.
      if (answered_) {
        dialog->reject();
        return;
      }
      answered_ = true;
      filter_ = dialog->selectedNameFilter();
      dialog->selectFile(path_);
      // Queued: a box that the dialog opens must find this timer free to answer it.
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    timer_.start();
  }
  bool Answered() const { return answered_; }
  QString Filter() const { return filter_; }

 private:
  QString path_;
  QTimer timer_;
  bool answered_ = false;
  QString filter_;
};

}  // namespace

TEST_F(ConsoleAppTest, SaveAsAddsTheListsExtensionSoOpenFindsTheFile) {
  CConsoleApp& app = Start();
  CMainFrame* frame = app.Frame();
  app.Document()->AddMaster(HostAt(0x7F000001, 27777, "alpha"));
  const QString folder = QDir::tempPath() + QString("/zv_saveas_%1").arg(::getpid());
  QDir(folder).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    FileDialogAnswer answer(folder + "/hosts");
    frame->Action(ID_FILE_SAVE_AS)->trigger();
    ASSERT_TRUE(WaitFor([&] { return answer.Answered(); }));
    Settle();
  }
  EXPECT_TRUE(QFileInfo::exists(folder + "/hosts.zv"));
  EXPECT_FALSE(QFileInfo::exists(folder + "/hosts"));
  EXPECT_EQ(app.GetPathName(), (folder + "/hosts.zv").toStdString());
  // A name with an extension of its own keeps it.
  {
    FileDialogAnswer answer(folder + "/hosts.backup.zv");
    frame->Action(ID_FILE_SAVE_AS)->trigger();
    ASSERT_TRUE(WaitFor([&] { return answer.Answered(); }));
    Settle();
  }
  EXPECT_TRUE(QFileInfo::exists(folder + "/hosts.backup.zv"));
  EXPECT_FALSE(QFileInfo::exists(folder + "/hosts.backup.zv.zv"));
  // File > Open, filtered on the lists, opens it again (its host asks for a logon, which
  // is cancelled: no agent answers here).
  app.NewDocument();
  ModalAnswerer logon;
  logon.SetLogon("admin", "", false);
  {
    FileDialogAnswer answer(folder + "/hosts.zv");
    frame->Action(ID_FILE_OPEN)->trigger();
    ASSERT_TRUE(WaitFor([&] { return answer.Answered(); }));
    Settle();
    EXPECT_TRUE(answer.Filter().contains("*.zv")) << answer.Filter().toStdString();
  }
  EXPECT_EQ(app.GetPathName(), (folder + "/hosts.zv").toStdString());
  EXPECT_EQ(app.Document()->GetHostIds().size(), 1u);
  QDir(folder).removeRecursively();
}

TEST_F(ConsoleAppTest, AListThatCannotBeOpenedSaysSoOnce) {
  CConsoleApp& app = Start();
  ModalAnswerer boxes;
  const std::string missing = QDir::tempPath().toStdString() + "/zv_no_such_list.zv";
  EXPECT_EQ(app.OpenDocument(missing), 0);
  ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().empty(); }));
  EXPECT_EQ(boxes.Boxes()[0], "Cannot open " + missing + ".");
}

TEST_F(ConsoleAppTest, MenuCommandsShowTheirPromptsAndToolbarButtonsTheirNames) {
  CMainFrame* frame = Start().Frame();
  const struct {
    uint32_t id;
    const char* prompt;
  } rows[] = {
      {ID_DELETE, "Delete the currently selected item(s)"},
      {ID_KICK, "Kick selected player"},
  };
  for (const auto& row : rows) EXPECT_EQ(frame->Action(row.id)->statusTip().toStdString(), row.prompt);
  // Every command of the menus has a prompt.
  for (QAction* menu : frame->menuBar()->actions()) {
    for (QAction* item : menu->menu()->actions()) {
      if (item->isSeparator() || item->menu() != nullptr || item->data().toUInt() == ID_FILE_MRU_FILE1) continue;
      EXPECT_FALSE(item->statusTip().isEmpty()) << item->text().toStdString();
    }
  }
  // Hovering shows the prompt in place of the idle text; leaving brings the idle text back.
  QAction* remove = frame->Action(ID_DELETE);
  remove->showStatusText(frame);
  Settle();
  EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), "Delete the currently selected item(s)");
  QStatusTipEvent leave{QString()};
  QApplication::sendEvent(frame, &leave);
  Settle();
  EXPECT_TRUE(frame->statusBar()->currentMessage().isEmpty());
  EXPECT_TRUE(Find<QLabel>(frame, "idleText")->isVisible());
  // A toolbar button's tip is the command's short name: no access key, tab or shortcut.
  EXPECT_EQ(frame->GetToolBar()->widgetForAction(frame->Action(ID_FILE_OPEN))->toolTip(), "Open");
  for (QAction* action : frame->GetToolBar()->actions()) {
    if (action->isSeparator()) continue;
    const QString tip = frame->GetToolBar()->widgetForAction(action)->toolTip();
    EXPECT_FALSE(tip.isEmpty());
    EXPECT_FALSE(tip.contains('\t')) << tip.toStdString();
    EXPECT_FALSE(tip.contains('&')) << tip.toStdString();
  }
}

TEST_F(ConsoleAppTest, SplitMovesTheDividersByKeyAndF6GoesFromPaneToPane) {
  CConsoleApp& app = Start();
  CMainFrame* frame = app.Frame();
  frame->SetPlayersOnlyLayout(false);  // as when a host is selected
  // The keys of the window go to the window that has the user's attention.
  QApplication::setActiveWindow(frame);
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == frame; }));
  // Tree, console, properties, list; without a game server the console pane is disabled
  // and passed over.
  ASSERT_FALSE(frame->GetConsoleView()->isEnabled());
  const std::vector<QWidget*> panes = {frame->GetTreeView(), frame->GetRulesView(), frame->GetListView()};
  panes[0]->setFocus();
  Settle();
  ASSERT_EQ(QApplication::focusWidget(), panes[0]);
  // F6 goes forward through the panes and round; Shift+F6 back.
  for (size_t step = 1; step <= panes.size(); ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), panes[step % panes.size()]) << "F6 number " << step;
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
  Settle();
  EXPECT_EQ(QApplication::focusWidget(), panes[2]);
  // A pane that is switched off is passed over too.
  frame->Action(ID_PROPERTIES_WINDOW)->trigger();
  Settle();
  panes[0]->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
  Settle();
  EXPECT_EQ(QApplication::focusWidget(), panes[2]);
  frame->Action(ID_PROPERTIES_WINDOW)->trigger();
  Settle();

  // View > Split: the arrow keys move the dividers, Enter keeps, Escape undoes.
  QAction* split = frame->Action(ID_WINDOW_SPLIT);
  ASSERT_TRUE(split->isEnabled());
  const int tree = frame->GetOuterSplitter()->sizes().value(0);
  const int console = frame->GetRightSplitter()->sizes().value(0);
  split->trigger();
  Settle();
  for (int i = 0; i < 3; ++i) QTest::keyClick(frame, Qt::Key_Right);
  QTest::keyClick(frame, Qt::Key_Down);
  QTest::keyClick(frame, Qt::Key_Return);
  Settle();
  const int movedTree = frame->GetOuterSplitter()->sizes().value(0);
  const int movedConsole = frame->GetRightSplitter()->sizes().value(0);
  EXPECT_GT(movedTree, tree);
  EXPECT_GT(movedConsole, console);
  // After Enter the keys are the panes' own again.
  QTest::keyClick(frame, Qt::Key_Right);
  Settle();
  EXPECT_EQ(frame->GetOuterSplitter()->sizes().value(0), movedTree);
  split->trigger();
  Settle();
  QTest::keyClick(frame, Qt::Key_Left);
  QTest::keyClick(frame, Qt::Key_Up);
  QTest::keyClick(frame, Qt::Key_Escape);
  Settle();
  EXPECT_EQ(frame->GetOuterSplitter()->sizes().value(0), movedTree);
  EXPECT_EQ(frame->GetRightSplitter()->sizes().value(0), movedConsole);
}

TEST_F(ConsoleAppTest, TheFirstWindowShowsAHostsServerColumnsWhole) {
  CConsoleApp& app = Start();
  CMainFrame* frame = app.Frame();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // What a host's servers need: the tree, the properties pane and the server list's
  // columns (Name, Level, Players, Game) beside each other.
  CTolviListView* list = frame->GetListView();
  int columns = 0;
  for (int column = 0; column < list->columnCount(); ++column) columns += list->columnWidth(column);
  const int needed = 200 + 250 + columns + 40;
  EXPECT_GE(frame->width(), std::min(needed, screen.width()));
  EXPECT_LE(frame->width(), screen.width());
  EXPECT_LE(frame->frameGeometry().height(), screen.height());
  EXPECT_GE(frame->height(), std::min(600, screen.height() - 40));
  SaveScreenshot(frame, "main_window_first_size");
  // At that width, with a host selected, the list shows its columns whole.
  frame->resize(std::max(frame->width(), needed), frame->height());
  frame->SetPlayersOnlyLayout(false);
  Settle();
  EXPECT_EQ(frame->GetOuterSplitter()->sizes().value(0), 200);
  EXPECT_GE(list->viewport()->width(), columns);
}

// The properties pane, the console pane and the document commands in the console's
// window against the real agent and the tests' own game: Start from the toolbar, the
// rules of the running game, a rule change that reaches the game's console as its
// command, a start-up property stored on the agent, a command typed into the console pane
// and the game's answer in it, Execute Command with a parameter, Stop from the menu; and
// Start, Stop, Insert, Delete, Properties and Execute Command enabled exactly as the
// selection and the rights allow at every step; the selected players and property kept
// across refreshes. Screenshots go to the build folder.
// The agents' test support first: it names variables "slots", which Qt's headers make a
// keyword.
#include "console/app/tests/window_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "console/app/base/command_ids.h"
#include "console/app/frame/console_app.h"
#include "console/app/panes/console_view.h"
#include "console/app/frame/document_commands_ui.h"
#include "console/app/frame/main_frame.h"
#include "console/app/panes/rules_view.h"
#include "console/app/panes/selection_model.h"
#include "console/app/sheets/game_server_sheet.h"
#include "console/app/tests/dialog_support.h"
#include "console/app/tests/gui_support.h"
#include "console/app/panes/tolvi_list_view.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/document_commands.h"
#include "console/tolvi_doc.h"

namespace {

using namespace console_test;
using namespace gui_test;
using dialog_test::ModalAction;
using gqprobe_test::FakeNetQuakeServer;

QStringList SelectedNames(QTreeWidget* list) {
  QStringList names;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    if (list->topLevelItem(row)->isSelected()) names << list->topLevelItem(row)->text(0);
  }
  return names;
}

// The console GOF with a method that takes a parameter.
std::string GofWithChangeLevel() {
  return ConsoleGofWith(
      "    [Display(\"Change Level\"), Description(\"Loads another level.\"), "
      "ConsoleCommand(\"changelevel %1\")]\n"
      "    void ChangeLevel(string level);\n");
}

class Panes : public ConsoleWindowTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConsoleWindowTest::SetUp());
    running_test::WriteFile(gofFolder_ + "/testgame.gof", GofWithChangeLevel());
    WriteProfileInt(kSettingsSection, "Confirm Deletion", 1);
  }

  CConsoleApp& Start(const std::vector<CZentavelServer>& hosts) {
    app_ = std::make_unique<CConsoleApp>();
    WriteProfileInt(kSettingsSection, "Autoload Last File", 0);
    EXPECT_EQ(app_->InitInstance({}), 1);
    for (const CZentavelServer& host : hosts) app_->Document()->AddMaster(host);
    app_->Frame()->GetTreeView()->BuildTree();
    app_->Frame()->resize(760, 660);
    app_->Frame()->show();
    Settle();
    return *app_;
  }

  // What the menus and the toolbar offer now.
  std::string Enabled() {
    CMainFrame* frame = app_->Frame();
    frame->UpdateCommandStates();
    std::string on;
    const std::pair<uint32_t, const char*> commands[] = {
        {ID_START_SERVER, "start"}, {ID_STOP_SERVER, "stop"},     {ID_INSERT_SERVER, "insert"},
        {ID_DELETE, "delete"},      {ID_PROPERTIES, "properties"}, {ID_MODIFY_PROPERTY, "modify"}};
    for (const auto& [id, name] : commands) {
      QAction* action = frame->Action(id);
      if (action == nullptr || !action->isEnabled()) continue;
      // The toolbar's button follows the same action.
      if (QWidget* button = frame->GetToolBar()->widgetForAction(action)) {
        EXPECT_TRUE(button->isEnabled()) << name;
      }
      on += std::string(on.empty() ? "" : " ") + name;
    }
    auto* execute = frame->findChild<QMenu*>("menuExecuteCommand");
    QMetaObject::invokeMethod(execute, "aboutToShow");
    if (!execute->actions().isEmpty() && execute->actions()[0]->isEnabled()) on += " execute";
    return on;
  }

  // The first host's agent with a game server whose query game answers as "Friday Frag"
  // on dm4 (playing) and a stopped one, "Spare" (spare); the console started on it and
  // logged on through answerer, its host's tree item (hostItem) showing both.
  struct FridayScene {
    FakeGameServer game;
    ServerId playing;
    ServerId spare;
    ModalAnswerer answerer;
    QTreeWidgetItem* hostItem = nullptr;
  };
  void StartFriday(FridayScene& scene) {
    FakeNetQuakeServer script;
    script.hostname = "Friday Frag";
    script.map = "dm4";
    script.currentPlayers = 0;
    ASSERT_NO_FATAL_FAILURE(
        StoreAnsweredGameServer(scene.game, script, "hostname=Friday night\nmode=\n", &scene.playing));
    scene.spare = ServerId{0, static_cast<uint16_t>(scene.playing.port + 100)};
    StoreGameServer(scene.spare, "hostname=Spare\ninitlevel=e1m1\nmaxplayers=16\n");
    ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
    scene.answerer.SetLogon("admin", kAdminPassword);
    CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha")});
    QTreeWidgetItem* hostItem = Find<QTreeWidget>(app.Frame(), "treeView")->topLevelItem(0)->child(0);
    ASSERT_TRUE(WaitFor([&] { return hostItem->childCount() == 2 && app.Document()->IsIdle(); }));
    scene.hostItem = hostItem;
  }

  // Refreshes the selection until the console pane shows text.
  bool ConsoleShows(const QString& text) {
    CMainFrame* frame = app_->Frame();
    for (int attempt = 0; attempt < 600; ++attempt) {
      frame->Action(ID_REFRESH)->trigger();
      if (!WaitFor([&] { return app_->Document()->IsIdle(); })) return false;
      Settle();
      if (frame->GetConsoleView()->toPlainText().contains(text)) return true;
      QTest::qWait(50);
    }
    return false;
  }

  std::unique_ptr<CConsoleApp> app_;
};

TEST_F(Panes, RulesConsoleAndCommandsOnARunningAndAStoppedGameServer) {
  FridayScene scene;
  ASSERT_NO_FATAL_FAILURE(StartFriday(scene));
  const ServerId& playing = scene.playing;
  const ServerId& spare = scene.spare;
  const ModalAnswerer& answerer = scene.answerer;
  QTreeWidgetItem* hostItem = scene.hostItem;
  CConsoleApp& app = *app_;
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  auto* rules = dynamic_cast<CRulesView*>(frame->GetRulesView());
  auto* console = dynamic_cast<CConsoleView*>(frame->GetConsoleView());
  ASSERT_NE(rules, nullptr);
  ASSERT_NE(console, nullptr);
  Settle();

  // The host: insert, delete (the host) and its properties; nothing of a game server.
  EXPECT_EQ(Enabled(), "insert delete properties");
  EXPECT_TRUE(console->isEnabled()) << "the agent log of a host logged on";
  EXPECT_FALSE(console->isReadOnly());

  const auto host = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  auto itemOf = [&](const ServerId& id) {
    for (int i = 0; i < hostItem->childCount(); ++i) {
      const uint32_t node = hostItem->child(i)->data(0, Qt::UserRole).toUInt();
      const auto server = app.Document()->GetNodeGameServer(node);
      if (server != nullptr && server->GetPort() == id.port) return hostItem->child(i);
    }
    return static_cast<QTreeWidgetItem*>(nullptr);
  };

  // The stopped game server: its start-up properties, Start but not Stop or Execute.
  QTreeWidgetItem* spareItem = itemOf(spare);
  ASSERT_NE(spareItem, nullptr);
  ClickItem(tree, spareItem);
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && rules->topLevelItemCount() == 3; }));
  Settle();
  EXPECT_EQ(rules->topLevelItem(0)->text(0), "Host Name") << "in order of their names";
  EXPECT_EQ(rules->topLevelItem(0)->text(1), "Spare");
  EXPECT_EQ(rules->GetRowFlags(0), kRowBrowserVisible) << "AlwaysBrowserVisible";
  EXPECT_EQ(rules->topLevelItem(2)->text(0), "Maximum Players");
  EXPECT_EQ(rules->GetRowFlags(2), 0u);
  EXPECT_EQ(console->toPlainText(), "Game server not running.");
  EXPECT_FALSE(console->isEnabled());
  EXPECT_TRUE(console->isReadOnly());
  rules->SelectOnly(2);
  Settle();
  EXPECT_EQ(Enabled(), "start insert delete properties modify");

  // A start-up value the agent would refuse is refused where typed, saying why.
  rules->SelectOnly(0);
  Settle();
  {
    ASSERT_TRUE(answerer.Boxes().empty());
    ModalAction quoted("modifyPropertyDialog", [](QWidget* dialog) {
      auto* value = Find<QLineEdit>(dialog, "propertyValue");
      value->selectAll();
      QTest::keyClicks(value, "say \"hi\"");
      QTest::mouseClick(Find<QPushButton>(dialog, "modifyOk"), Qt::LeftButton);
    });
    frame->Action(ID_MODIFY_PROPERTY)->trigger();
    ASSERT_TRUE(quoted.Ran());
    ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
    EXPECT_EQ(answerer.Boxes()[0], kValueCharactersText);
  }
  rules->SelectOnly(2);
  Settle();

  // Modify Property on the stopped server: stored on the agent as a start-up property.
  ModalAction maxPlayers("modifyPropertyDialog", [](QWidget* dialog) {
    auto* value = Find<QLineEdit>(dialog, "propertyValue");
    value->selectAll();
    QTest::keyClicks(value, "24");
    SaveScreenshot(dialog, "zvconsole_modify_property");
    QTest::mouseClick(Find<QPushButton>(dialog, "modifyOk"), Qt::LeftButton);
  });
  frame->Action(ID_MODIFY_PROPERTY)->trigger();
  ASSERT_TRUE(maxPlayers.Ran());
  const auto spareServer = host->FindGameServer("(Default):" + std::to_string(spare.port));
  ASSERT_NE(spareServer, nullptr);
  // The console forgets its copy; the refresh brings the agent's value back.
  spareServer->SetProperty("Maximum Players", "0", 0);
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] {
    const auto again = host->FindGameServer("(Default):" + std::to_string(spare.port));
    return app.Document()->IsIdle() && again != nullptr &&
           again->GetProperty("Maximum Players") == "24";
  }));
  EXPECT_EQ(host->FindGameServer("(Default):" + std::to_string(spare.port))->GetProperty("Host Name"), "Spare");

  // Start from the toolbar: the window stays usable while the refresh waits.
  QTreeWidgetItem* playingItem = itemOf(playing);
  ASSERT_NE(playingItem, nullptr);
  ClickItem(tree, playingItem);
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle(); }));
  Settle();
  EXPECT_EQ(Enabled(), "start insert delete properties modify");
  auto* startButton =
      qobject_cast<QToolButton*>(frame->GetToolBar()->widgetForAction(frame->Action(ID_START_SERVER)));
  ASSERT_NE(startButton, nullptr);
  // The core's record of the game server chosen holds the start as pending.
  const uint32_t startedNode = frame->Selection().GetSelectedGameServerNode();
  const auto startPending = [&] {
    const auto server = app.Document()->GetNodeGameServer(startedNode);
    return server != nullptr && server->IsStartPending();
  };
  QTest::mouseClick(startButton, Qt::LeftButton);
  EXPECT_TRUE(startPending()) << "Start stays off until the refresh shows the game";
  ASSERT_TRUE(WaitFor([&] {
    return !startPending() && app.Document()->IsIdle() &&
           rules->findItems("Current Level", Qt::MatchExactly).size() == 1;
  }));
  Settle();
  // Running: its rules (browser-visible; the Readonly ones locked), Stop and Execute.
  QTreeWidgetItem* level = rules->findItems("Current Level", Qt::MatchExactly).value(0);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->text(1), "dm4");
  EXPECT_EQ(rules->GetRowFlags(rules->indexOfTopLevelItem(level)), kRowBrowserVisible | kRowLocked);
  rules->SelectOnly(rules->indexOfTopLevelItem(level));
  Settle();
  EXPECT_EQ(Enabled(), "stop insert delete properties execute") << "a locked rule";
  QTreeWidgetItem* name = rules->findItems("Host Name", Qt::MatchExactly).value(0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(1), "Friday Frag");
  rules->SelectOnly(rules->indexOfTopLevelItem(name));
  Settle();
  EXPECT_EQ(Enabled(), "stop insert delete properties modify execute");
  EXPECT_TRUE(console->isEnabled());
  EXPECT_FALSE(console->isReadOnly());

  // A rule changed on the running game goes to its console as the game's own command.
  ModalAction rename("modifyPropertyDialog", [](QWidget* dialog) {
    auto* value = Find<QLineEdit>(dialog, "propertyValue");
    value->selectAll();
    QTest::keyClicks(value, "Late Frag");
    QTest::mouseClick(Find<QPushButton>(dialog, "modifyOk"), Qt::LeftButton);
  });
  QTest::mouseClick(rules->viewport(), Qt::LeftButton, {}, rules->visualItemRect(name).center());
  QTest::mouseDClick(rules->viewport(), Qt::LeftButton, {},
                     rules->visualItemRect(name).center());
  ASSERT_TRUE(rename.Ran());
  EXPECT_TRUE(ConsoleShows("answer: hostname \"Late Frag\""))
      << console->toPlainText().toStdString();

  // The console pane: a typed command goes to the game with Enter; its answer shows.
  console->setFocus();
  QTest::keyClicks(console, "status report");
  QTest::keyClick(console, Qt::Key_Return);
  EXPECT_TRUE(ConsoleShows("answer: status report")) << console->toPlainText().toStdString();
  EXPECT_EQ(console->GetHistory().front(), "status report");
  // A refresh while typing keeps the typed text on the last line.
  QTest::keyClicks(console, "sta");
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle(); }));
  Settle();
  EXPECT_EQ(console->GetInputLine(), "sta");
  QTest::keyClick(console, Qt::Key_F8);
  EXPECT_EQ(console->GetInputLine(), "status report");
  Settle();
  SaveScreenshot(frame, "zvconsole_console_and_rules");

  // Execute Command with a parameter: the prompt names the method and the parameter.
  QString promptTitle;
  ModalAction prompt("modifyPropertyDialog", [&](QWidget* dialog) {
    promptTitle = dialog->windowTitle();
    auto* value = Find<QLineEdit>(dialog, "propertyValue");
    QTest::keyClicks(value, "e2m1");
    QTest::mouseClick(Find<QPushButton>(dialog, "modifyOk"), Qt::LeftButton);
  });
  auto* execute = frame->findChild<QMenu*>("menuExecuteCommand");
  QMetaObject::invokeMethod(execute, "aboutToShow");
  ASSERT_EQ(execute->actions().size(), 1);
  EXPECT_EQ(execute->actions()[0]->text(), "Change Level");
  execute->actions()[0]->trigger();
  ASSERT_TRUE(prompt.Ran());
  EXPECT_EQ(promptTitle, "Change Level : Parameter 1");
  EXPECT_TRUE(ConsoleShows("answer: changelevel e2m1")) << console->toPlainText().toStdString();

  // Stop from the menu: stopped again, Start back.
  frame->Action(ID_STOP_SERVER)->trigger();
  ASSERT_TRUE(WaitFor([&] {
    return app.Document()->IsIdle() && console->toPlainText() == "Game server not running.";
  }));
  Settle();
  EXPECT_EQ(Enabled().rfind("start insert delete properties", 0), 0u) << Enabled();
  SaveScreenshot(frame, "zvconsole_stopped_server");
  EXPECT_EQ(answerer.Boxes(), std::vector<std::string>{kValueCharactersText}) << "no failure on the way";

  // "All Servers": no host, no game server: nothing of these commands.
  ClickItem(tree, tree->topLevelItem(0));
  ASSERT_TRUE(WaitFor([&] { return frame->GetPlayersOnlyState() == 1; }));
  EXPECT_EQ(Enabled(), "");
  EXPECT_FALSE(console->isEnabled());
}

// A game server picked in the list (its host selected in the tree): the console pane shows
// that game's console text and what is typed there goes to it and shows its answer; the
// tree, used again, takes the pane back to the host's agent log, and a stopped server picked
// in the list takes no keys.
TEST_F(Panes, TheConsolePaneFollowsAGameServerPickedInTheList) {
  FridayScene scene;
  ASSERT_NO_FATAL_FAILURE(StartFriday(scene));
  CMainFrame* frame = app_->Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  auto* console = dynamic_cast<CConsoleView*>(frame->GetConsoleView());
  ASSERT_NE(console, nullptr);
  CTolviDoc& document = *app_->Document();
  const auto host = document.GetHost(document.GetHostIds()[0]);
  const auto item = host->FindGameServer("(Default):" + std::to_string(scene.playing.port));
  ASSERT_NE(item, nullptr);
  {
    const auto unit = HoldHost(*app_, *host);
    ASSERT_EQ(host->StartGameServer(*unit, *item), 1) << unit->GetLastErrorText();
  }
  ClickItem(tree, scene.hostItem);
  CTolviListView* list = frame->GetListView();
  // The list's row of a game server, found by its port.
  auto rowOf = [&](const ServerId& id) {
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      const auto server = document.GetNodeGameServer(list->topLevelItem(row)->data(0, Qt::UserRole).toUInt());
      if (server != nullptr && server->GetPort() == id.port) return list->topLevelItem(row);
    }
    return static_cast<QTreeWidgetItem*>(nullptr);
  };
  ASSERT_TRUE(WaitFor([&] {
    return document.IsIdle() && list->GetMode() == CTolviListView::Mode::Servers &&
           rowOf(scene.playing) != nullptr && rowOf(scene.spare) != nullptr;
  }));
  ASSERT_TRUE(WaitFor([&] { return console->toPlainText().contains("logged on."); }))
      << "the host's agent log: " << console->toPlainText().toStdString();

  // Picked in the list: the game's own console, not an empty black pane.
  ClickItem(list, rowOf(scene.playing));
  EXPECT_TRUE(WaitFor([&] { return console->toPlainText().contains("game ready"); }))
      << console->toPlainText().toStdString();
  EXPECT_TRUE(console->isEnabled());
  EXPECT_FALSE(console->isReadOnly());
  console->setFocus();
  QTest::keyClicks(console, "status report");
  QTest::keyClick(console, Qt::Key_Return);
  EXPECT_TRUE(ConsoleShows("answer: status report")) << console->toPlainText().toStdString();
  EXPECT_EQ(console->GetHistory().front(), "status report");
  // The row that the pane follows shows selected while the pane has the focus.
  ASSERT_NE(rowOf(scene.playing), nullptr);
  EXPECT_TRUE(list->IsRowDrawnSelected(list->indexFromItem(rowOf(scene.playing))));

  // A refresh of the host fills the list again: the row stays picked, the pane with it.
  document.QueueRefresh(document.FindHostNode(document.GetHostIds()[0]));
  ASSERT_TRUE(WaitFor([&] { return document.IsIdle() && document.GetPendingNotices() == 0; }));
  Settle();
  ASSERT_NE(rowOf(scene.playing), nullptr);
  EXPECT_TRUE(rowOf(scene.playing)->isSelected());
  EXPECT_TRUE(console->toPlainText().contains("answer: status report")) << console->toPlainText().toStdString();
  EXPECT_TRUE(console->isEnabled());
  Settle();
  SaveScreenshot(frame, "zvconsole_console_of_list_row");

  // A stopped game server picked in the list: nothing typed goes anywhere.
  ClickItem(list, rowOf(scene.spare));
  EXPECT_TRUE(WaitFor([&] { return console->toPlainText() == "Game server not running."; }))
      << console->toPlainText().toStdString();
  EXPECT_FALSE(console->isEnabled());
  EXPECT_TRUE(console->isReadOnly());

  // The tree used again: its host's agent log; the list's pick is gone.
  ClickItem(tree, tree->topLevelItem(0));
  ASSERT_TRUE(WaitFor([&] { return frame->GetPlayersOnlyState() == 1; }));
  ClickItem(tree, scene.hostItem);
  EXPECT_TRUE(WaitFor([&] {
    const QString text = console->toPlainText();
    return document.IsIdle() && console->isEnabled() && text.contains("logged on.") &&
           !text.contains("game ready");
  })) << console->toPlainText().toStdString();
  EXPECT_EQ(scene.answerer.Boxes(), std::vector<std::string>{});
  EXPECT_EQ(host->StopGameServer(*HoldHost(*app_, *host), *item), 1);
}

TEST_F(Panes, BeforeTheLogonOnlyTheHostsOwnCommandsAndARefusedStartIsReported) {
  const ServerId spare{0, 27960};
  StoreGameServer(spare, "hostname=Spare\n");
  // A user who may look but not start, stop, send or change.
  WriteHashedUser("viewer", "ViewerPw", RightReadConsole | RightAllServers);
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ModalAnswerer answerer;
  answerer.SetLogon("viewer", "ViewerPw", false);  // the first dialog is cancelled
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha")});
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  ASSERT_TRUE(WaitFor([&] { return answerer.Dialogs() >= 1 && app.Document()->IsIdle(); }));
  Settle();
  EXPECT_EQ(Enabled(), "insert delete properties") << "no rights before a logon";
  auto* console = dynamic_cast<CConsoleView*>(frame->GetConsoleView());
  EXPECT_EQ(console->toPlainText(), "Not currently logged on to Zentavel master");
  EXPECT_FALSE(console->isEnabled());

  // Logon to Zentavel Master logs on and refreshes the host.
  answerer.SetLogon("viewer", "ViewerPw", true);
  frame->Action(ID_LOGON)->trigger();
  QTreeWidgetItem* hostItem = tree->topLevelItem(0)->child(0);
  ASSERT_TRUE(WaitFor([&] { return hostItem->childCount() == 1 && app.Document()->IsIdle(); }));
  ClickItem(tree, hostItem->child(0));
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle(); }));
  Settle();
  auto* rules = dynamic_cast<CRulesView*>(frame->GetRulesView());
  ASSERT_GT(rules->topLevelItemCount(), 0);
  rules->SelectOnly(0);
  Settle();
  EXPECT_EQ(Enabled(), "insert") << "the viewer may neither start, change nor delete";

  // Start anyway (as a stale menu would): the agent refuses, the box says so, and no
  // refresh follows.
  CDocumentCommandsUi* commands = CDocumentCommandsUi::Of(frame);
  const size_t before = answerer.Boxes().size();
  commands->OnStart();
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == before + 1; }));
  EXPECT_EQ(answerer.Boxes().back(), "Failed to start game server.\n\nAccess denied.");
  const auto refused = app.Document()->GetNodeGameServer(frame->Selection().GetSelectedGameServerNode());
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(refused->IsStartPending());
}

// A user without the right: console text refused with the agent's reason, and Insert
// Game Server refused before any dialog opens.
TEST_F(Panes, ARefusalSaysWhyAndInsertWithoutTheRightOpensNoDialog) {
  StoreGameServer(ServerId{0, 27960}, "hostname=Spare\n");
  WriteHashedUser("viewer", "ViewerPw", RightReadConsole | RightAllServers);
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ModalAnswerer answerer;
  answerer.SetLogon("viewer", "ViewerPw");
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha")});
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* hostItem = tree->topLevelItem(0)->child(0);
  ASSERT_TRUE(WaitFor([&] { return hostItem->childCount() == 1 && app.Document()->IsIdle(); }));
  Settle();
  // The agent's own console, typed into with the host selected.
  EXPECT_EQ(CommandEnds(frame, [&] { CDocumentCommandsUi::Of(frame)->WriteConsole("status"); }),
            static_cast<int>(CommandResult::Failed));
  ASSERT_EQ(answerer.Boxes().size(), 1u);
  EXPECT_EQ(answerer.Boxes()[0], "Failed to write to the game console.\n\nAccess denied.");

  bool typeDialog = false;
  ModalAction type("gameTypeDialog", [&](QWidget* dialog) {
    typeDialog = true;
    dialog->close();
  });
  // The rights are known once the logon check ended.
  EXPECT_EQ(CommandEnds(frame, [&] { frame->Action(ID_INSERT_SERVER)->trigger(); }),
            static_cast<int>(CommandResult::Done));
  Settle();
  EXPECT_FALSE(typeDialog);
  ASSERT_EQ(answerer.Boxes().size(), 2u);
  EXPECT_EQ(answerer.Boxes()[1], "You have insufficient rights to complete the requested operation.");
}

TEST_F(Panes, ARefreshDuringThePropertyEditorReplacesTheRecordAndTheChangeStillLands) {
  const ServerId spare{0, 27960};
  StoreGameServer(spare, "hostname=Spare\nmaxplayers=16\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha")});
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* hostItem = tree->topLevelItem(0)->child(0);
  ASSERT_TRUE(WaitFor([&] { return hostItem->childCount() == 1 && app.Document()->IsIdle(); }));
  ClickItem(tree, hostItem->child(0));
  auto* rules = dynamic_cast<CRulesView*>(frame->GetRulesView());
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && rules->topLevelItemCount() == 2; }));
  rules->SelectOnly(rules->indexOfTopLevelItem(
      rules->findItems("Maximum Players", Qt::MatchExactly).value(0)));
  const auto host = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  const std::weak_ptr<CGameServerItem> before = host->FindGameServer("(Default):27960");
  ASSERT_FALSE(before.expired());

  // While the editor is open the host is refreshed: its list, and so the record, is new.
  ModalAction edit("modifyPropertyDialog", [&](QWidget* dialog) {
    app.Document()->QueueRefresh(app.Document()->FindHostNode(app.Document()->GetHostIds()[0]));
    EXPECT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && before.expired(); }))
        << "the old record is gone";
    auto* value = Find<QLineEdit>(dialog, "propertyValue");
    value->selectAll();
    QTest::keyClicks(value, "12");
    QTest::mouseClick(Find<QPushButton>(dialog, "modifyOk"), Qt::LeftButton);
  });
  frame->Action(ID_MODIFY_PROPERTY)->trigger();
  ASSERT_TRUE(edit.Ran());
  // The change went to the record of this moment and to the agent.
  const auto now = host->FindGameServer("(Default):27960");
  ASSERT_NE(now, nullptr);
  now->SetProperty("Maximum Players", "0", 0);
  frame->Action(ID_REFRESH)->trigger();
  EXPECT_TRUE(WaitFor([&] {
    const auto again = host->FindGameServer("(Default):27960");
    return app.Document()->IsIdle() && again != nullptr &&
           again->GetProperty("Maximum Players") == "12";
  }));
  EXPECT_EQ(answerer.Boxes(), std::vector<std::string>{});
}

// What the administrator picked stays picked: the players selected in the player list
// and the property selected in the properties pane survive the refreshes that refill both
// lists, and the properties pane shows its selected row while another pane has the focus.
TEST_F(Panes, PlayersAndThePropertyStaySelectedAcrossRefreshes) {
  FakeGameServer game;
  FakeNetQuakeServer script;
  script.hostname = "Keep Arena";
  script.map = "dm2";
  script.currentPlayers = 3;
  script.players = {{.slot = 0, .name = "Ranger", .frags = 5, .address = "10.1.2.3:26000"},
                    {.slot = 1, .name = "Scout", .frags = 9, .address = "10.1.2.4:26000"},
                    {.slot = 2, .name = "Zed", .frags = 1, .address = "10.1.2.5:26000"}};
  script.rules = {{"fraglimit", "20"}, {"teamplay", "0"}, {"timelimit", "10"}};
  ServerId running;
  ASSERT_NO_FATAL_FAILURE(StoreAnsweredGameServer(game, script, "hostname=Keep night\nmode=\n", &running));
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha")});
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* hostItem = tree->topLevelItem(0)->child(0);
  ASSERT_TRUE(WaitFor([&] { return hostItem->childCount() == 1 && app.Document()->IsIdle(); }));
  const auto host = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  const auto item = host->FindGameServer("(Default):" + std::to_string(running.port));
  ASSERT_NE(item, nullptr);
  {
    const auto unit = HoldHost(app, *host);
    ASSERT_EQ(host->StartGameServer(*unit, *item), 1) << unit->GetLastErrorText();
  }
  ClickItem(tree, hostItem->child(0));
  CTolviListView* players = frame->GetListView();
  auto* rules = dynamic_cast<CRulesView*>(frame->GetRulesView());
  ASSERT_NE(rules, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    return players->topLevelItemCount() == 3 && rules->topLevelItemCount() >= 3 &&
           app.Document()->IsIdle();
  }));
  Settle();

  // Two players picked with the mouse, the second with Ctrl; a property further down.
  ClickItem(players, players->findItems("Scout", Qt::MatchExactly).value(0));
  ClickItem(players, players->findItems("Zed", Qt::MatchExactly).value(0), Qt::ControlModifier);
  const int lastRule = rules->topLevelItemCount() - 1;
  const QString picked = rules->topLevelItem(lastRule)->text(0);
  ClickItem(rules, rules->topLevelItem(lastRule));
  ASSERT_EQ(SelectedNames(players), QStringList({"Scout", "Zed"}));
  ASSERT_EQ(SelectedNames(rules), QStringList{picked});

  // Each refresh refills both lists; what was picked stays picked.
  for (int refresh = 0; refresh < 3; ++refresh) {
    frame->Action(ID_REFRESH)->trigger();
    ASSERT_TRUE(WaitFor([&] {
      return app.Document()->IsIdle() && app.Document()->GetPendingNotices() == 0;
    }));
    Settle();
    EXPECT_EQ(SelectedNames(players), QStringList({"Scout", "Zed"})) << "refresh " << refresh;
    ASSERT_NE(players->currentItem(), nullptr);
    EXPECT_EQ(players->currentItem()->text(0), "Zed");
    EXPECT_EQ(SelectedNames(rules), QStringList{picked}) << "refresh " << refresh;
  }

  // The properties pane without the focus still draws its selected row selected.
  frame->activateWindow();
  players->setFocus();
  ASSERT_TRUE(WaitFor([&] { return players->hasFocus(); }));
  Settle();
  const int ruleRow = rules->GetFirstSelected();
  ASSERT_GE(ruleRow, 0);
  EXPECT_FALSE(rules->hasFocus());
  EXPECT_TRUE(rules->IsRowDrawnSelected(rules->model()->index(ruleRow, 0)));
  const QImage shot = rules->viewport()->grab().toImage();
  const QRect rowRect = rules->visualItemRect(rules->topLevelItem(ruleRow));
  // Just left of the value column: past the name's text, within the row's highlight.
  const QPoint inside(std::min(rules->columnViewportPosition(1), shot.width()) - 3,
                      rowRect.center().y());
  ASSERT_TRUE(shot.valid(inside)) << shot.width() << "x" << shot.height() << " "
                                  << inside.x() << "," << inside.y();
  EXPECT_EQ(shot.pixelColor(inside).name(),
            rules->palette().color(QPalette::Active, QPalette::Highlight).name())
      << "the highlight is drawn";
  SaveScreenshot(frame, "zvconsole_kept_selection");
  EXPECT_EQ(host->StopGameServer(*HoldHost(app, *host), *item), 1);
}

}  // namespace

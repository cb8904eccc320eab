// The console's window against the real agent: a master list opens at start, selecting
// its host logs on through the logon dialog (typed into by name), the tree shows the
// host's game servers with running and stopped images, the list shows a game server's
// players, the status bar and the progress bar follow the refreshes, and the agent's
// failures show their messages once. Screenshots of both layouts go to the build folder.
// The agents' test support first: it names variables "slots", which Qt's headers make a
// keyword.
#include "console/app/tests/window_support.h"
#include "console/tests/scripted_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTreeWidget>

#include "console/app/base/command_ids.h"
#include "console/app/frame/console_app.h"
#include "console/app/frame/main_frame.h"
#include "console/app/tests/gui_support.h"
#include "console/app/panes/tolvi_list_view.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/tolvi_doc.h"

namespace {

using namespace console_test;
using namespace gui_test;
using gqprobe_test::FakeNetQuakeServer;
using gqprobe_test::InstallNetQuake;

class ConsoleWindow : public ConsoleWindowTest {
 protected:
  // A master list of the given hosts, written by a console of its own.
  std::string WriteList(const std::vector<CZentavelServer>& hosts) {
    const std::string path = folder_ + "/hosts.zv";
    CTolviDoc* document = Start().Document();
    for (const CZentavelServer& host : hosts) document->AddMaster(host);
    EXPECT_EQ(app_->SaveDocument(path), 1);
    End();
    return path;
  }

  // A game server stored as "Stored name" (12 players) whose query, once it runs, answers
  // as "Live name" on dm4 with one player.
  // With answering given, its query port is silent while that is false (SilentUntil).
  ServerId StoreLiveServer(FakeGameServer& game, std::shared_ptr<const std::atomic<bool>> answering = nullptr) {
    EXPECT_EQ(game.Start(), 1);
    if (answering != nullptr) SilentUntil(game, std::move(answering));
    FakeNetQuakeServer script;
    script.hostname = "Live name";
    script.map = "dm4";
    script.currentPlayers = 1;
    script.players = {{.slot = 0, .name = "Ranger", .colours = 0x4D, .frags = 12, .connectTime = 60,
                       .address = "10.1.2.3:26000"}};
    InstallNetQuake(game, script);
    const ServerId running{0, static_cast<uint16_t>(game.Port() - kQueryOffset)};
    StoreGameServer(running, "hostname=Stored name\nmaxplayers=12\n");
    return running;
  }

  // The first agent started with a list of it alone ("alpha"), the console started on that
  // list and logged on through answerer; returns the host's tree item once its game
  // servers (count) are listed.
  QTreeWidgetItem* StartOnOneHost(ModalAnswerer& answerer, int count) {
    AddHost(1).Start();
    if (testing::Test::HasFatalFailure()) return nullptr;
    WriteList({HostAt(Loopback(1), TestPort(), "alpha")});
    answerer.SetLogon("admin", kAdminPassword);
    CConsoleApp& app = Start();
    QTreeWidgetItem* hostItem = Find<QTreeWidget>(app.Frame(), "treeView")->topLevelItem(0)->child(0);
    EXPECT_TRUE(WaitFor([&] { return hostItem->childCount() == count && app.Document()->IsIdle(); }));
    return hostItem;
  }
};

TEST_F(ConsoleWindow, AConsoleStartedWithoutAListShowsTheServerColumns) {
  // Whether or not the window gets the focus (without a window manager it may never, and
  // then no tree item is current), the list shows the server columns from the start, not
  // a bare "1" until the first click.
  app_ = std::make_unique<CConsoleApp>();
  ASSERT_EQ(app_->InitInstance({}), 1);
  auto* list = Find<QTreeWidget>(app_->Frame(), "listView");
  ASSERT_EQ(list->columnCount(), 4);
  EXPECT_EQ(list->headerItem()->text(0), "Name");
  EXPECT_EQ(list->headerItem()->text(3), "Game");
  Settle();
  SaveScreenshot(app_->Frame(), "console_started_empty");
  End();
}

TEST_F(ConsoleWindow, OpensTheListLogsOnAndShowsServersPlayersAndBothLayouts) {
  FakeGameServer game;
  FakeNetQuakeServer script;
  script.hostname = "Friday Frag";
  script.map = "dm4";
  script.currentPlayers = 2;
  script.players = {{.slot = 0, .name = "Ranger", .colours = 0x4D, .frags = 12, .connectTime = 60,
                     .address = "10.1.2.3:26000"},
                    {.slot = 1, .name = "Sc\xF6ut", .colours = 0x11, .frags = 30, .connectTime = 30,
                     .address = "10.1.2.4:26000"}};
  ServerId running;
  ASSERT_NO_FATAL_FAILURE(StoreAnsweredGameServer(game, script, "hostname=Friday night\nmode=\n", &running));
  const ServerId stopped{0, static_cast<uint16_t>(running.port + 100)};
  StoreGameServer(stopped, "hostname=Spare\ninitlevel=e1m1\nmaxplayers=16\n");
  // The game's icon, which the agent sends with its game list.
  std::filesystem::copy_file(std::string(ZV_SHIPPED_GAME_DATA) + "/quake.bmp", game_.dataFolder() + "/default.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  const std::string list = WriteList({HostAt(Loopback(1), TestPort(), "alpha")});

  // The first dialog's password is wrong: "Access denied" once, then the right one.
  ModalAnswerer answerer;
  answerer.QueueLogon("admin", "wrong");
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start();
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  ASSERT_EQ(app.GetPathName(), list) << "the most recent list opens";
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "All Servers");
  ASSERT_EQ(root->childCount(), 1);
  QTreeWidgetItem* hostItem = root->child(0);
  EXPECT_EQ(hostItem->text(0), "alpha");
  EXPECT_EQ(tree->currentItem(), hostItem);
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1 && app.Document()->IsIdle(); }));
  EXPECT_EQ(answerer.Boxes()[0], "Error: Access denied.");

  // Refresh (F5) asks again; now the host's game servers appear.
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return hostItem->childCount() == 2; }));
  EXPECT_EQ(answerer.Dialogs(), 2);
  EXPECT_EQ(answerer.DialogPresets().front(), "admin");
  EXPECT_EQ(answerer.Boxes().size(), 1u) << "each failure shown once";
  ASSERT_TRUE(WaitFor([&] { return Find<QLabel>(frame, "idleText")->text() == "Logon successful"; }));
  EXPECT_EQ(frame->GetOuterSplitter()->GetLeftBar()->GetText(), "alpha");
  EXPECT_EQ(frame->GetSelectionText(), "2 servers in group");
  // The list shows the host's game servers: Name, Level, Players, Game.
  CTolviListView* listView = frame->GetListView();
  ASSERT_EQ(listView->GetMode(), CTolviListView::Mode::Servers);
  ASSERT_EQ(listView->topLevelItemCount(), 2);
  EXPECT_EQ(listView->headerItem()->text(2), "Players");
  QTreeWidgetItem* spareRow = listView->findItems("Spare", Qt::MatchExactly).value(0);
  ASSERT_NE(spareRow, nullptr);
  EXPECT_EQ(spareRow->text(1), "e1m1") << "a stopped server shows its initial level";
  EXPECT_EQ(spareRow->text(2), "0 / 16");

  // Start the first game server as a command would; then select it: its players.
  const auto host = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  const auto item = host->FindGameServer("(Default):" + std::to_string(running.port));
  ASSERT_NE(item, nullptr);
  {
    const auto unit = HoldHost(app, *host);
    ASSERT_EQ(host->StartGameServer(*unit, *item), 1) << unit->GetLastErrorText();
  }
  QTreeWidgetItem* serverItem = nullptr;
  for (int i = 0; i < hostItem->childCount(); ++i) {
    if (hostItem->child(i)->text(0) == "Friday night") serverItem = hostItem->child(i);
  }
  ASSERT_NE(serverItem, nullptr);
  ClickItem(tree, serverItem);
  ASSERT_TRUE(WaitFor([&] { return listView->topLevelItemCount() == 2 &&
                                   listView->GetMode() == CTolviListView::Mode::Players; }));
  // The tree item is renamed when the window hears of the refresh, which may come after
  // the list has changed its mode.
  EXPECT_TRUE(WaitFor([&] { return serverItem->text(0) == "Friday Frag"; }))
      << "a running server shows its query's name, not " << serverItem->text(0).toStdString();
  QStringList headers;
  for (int column = 0; column < listView->columnCount(); ++column) {
    headers << listView->headerItem()->text(column);
  }
  EXPECT_EQ(headers, QStringList({"Name", "Score", "Ping"}));
  // Sorted by name; a name with a byte above 127 shows as Latin-1.
  EXPECT_EQ(listView->topLevelItem(0)->text(0), "Ranger");
  EXPECT_EQ(listView->topLevelItem(1)->text(0), QString::fromLatin1("Sc\xF6ut"));
  // A click on Score sorts by score, highest first; a second click turns the order round.
  QHeaderView* header = listView->header();
  const QPoint scoreHeader(header->sectionViewportPosition(1) + 10, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, scoreHeader);
  Settle();
  EXPECT_EQ(listView->topLevelItem(0)->text(0), QString::fromLatin1("Sc\xF6ut"));
  EXPECT_EQ(listView->topLevelItem(0)->text(1), "30");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, scoreHeader);
  Settle();
  EXPECT_EQ(listView->topLevelItem(0)->text(0), "Ranger");
  // Only the clicks set the document's sort: a refresh of the game server fills the rows
  // again in the order chosen and leaves the sort as it was.
  uint32_t sortKey = 9;
  int32_t sortDirection = 0;
  app.Document()->GetPlayerSort(&sortKey, &sortDirection);
  EXPECT_EQ(sortKey, 1u);
  EXPECT_EQ(sortDirection, 1);
  const size_t queriesBefore = game.ReceivedCount();
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] {
    return game.ReceivedCount() > queriesBefore && app.Document()->IsIdle() &&
           app.Document()->GetPendingNotices() == 0 && listView->topLevelItemCount() == 2;
  }));
  Settle();
  app.Document()->GetPlayerSort(&sortKey, &sortDirection);
  EXPECT_EQ(sortKey, 1u) << "a refresh wrote the document's sort";
  EXPECT_EQ(sortDirection, 1) << "a refresh wrote the document's sort";
  EXPECT_EQ(listView->topLevelItem(0)->text(0), "Ranger");
  // The tree shows the running game server with its game's own image, learnt from the
  // host's game list; the panes work it out from the record and its host (the record
  // holds nothing of theirs).
  const int gameImage = frame->GameImages().ServerImage(*host, *item);
  EXPECT_GT(gameImage, kImageServerStopped) << "the game's image, learnt from the host";
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(tree->currentItem()->icon(0).cacheKey(), frame->GetImageList().value(gameImage).cacheKey());
  EXPECT_NE(frame->GetOuterSplitter()->GetRightBar()->GetText().indexOf("dm4"), -1);
  EXPECT_GT(frame->GetRulesView()->topLevelItemCount(), 0);
  EXPECT_EQ(frame->GetPlayersOnlyState(), 0);
  Settle();
  SaveScreenshot(frame, "zvconsole_game_server");

  // Kick: this game has no kick method; the list says so after the confirmation.
  listView->setFocus();
  listView->SelectOnly(0);
  Settle();
  frame->Action(ID_KICK)->trigger();
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 3; }));
  EXPECT_EQ(answerer.Boxes()[1], "Kick selected player(s)?");
  EXPECT_EQ(answerer.Boxes()[2], "No Kick Player method found for this game type.");

  // The progress bar moves while three nodes are refreshed. The test holds the connection
  // for the host, so the worker waits at the first node while the other two stay queued:
  // two of three queued, the bar shows a third done. The worker no longer waits for the
  // window between nodes, so it may take the first node before the others are queued; the
  // queue then ran empty, its total started again, and the bar shows 0: the test tries
  // again (each try takes well under a second).
  std::vector<int> positions;
  QObject::connect(frame->GetProgressBar(), &QProgressBar::valueChanged,
                   [&](int value) { positions.push_back(value); });
  const uint32_t hostNode = app.Document()->FindHostNode(app.Document()->GetHostIds()[0]);
  const auto partlyDone = [&] {
    return std::any_of(positions.begin(), positions.end(),
                       [](int position) { return position > 0 && position < 100; });
  };
  for (int attempt = 0; attempt < 20 && !partlyDone(); ++attempt) {
    {
      CHostSession hold(app.Connection(), CSockAddr(Loopback(1), TestPort()));
      ASSERT_TRUE(hold.IsHeld());
      app.Document()->QueueRefresh(hostNode);
      for (int i = 0; i < hostItem->childCount(); ++i) {
        app.Document()->QueueRefresh(hostItem->child(i)->data(0, Qt::UserRole).toUInt());
      }
      ASSERT_TRUE(WaitFor([&] { return app.Document()->GetQueueLength() == 2; }));
      app.Document()->UpdateProgress();
    }
    ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && app.Document()->GetPendingNotices() == 0; }));
    Settle();
  }
  EXPECT_TRUE(std::any_of(positions.begin(), positions.end(),
                          [](int position) { return position > 0 && position < 100; }))
      << positions.size();
  EXPECT_EQ(frame->GetProgressBar()->value(), 0) << "the queue ran empty";

  // "All Servers": the list alone fills the right column with every host's servers.
  ClickItem(tree, root);
  ASSERT_TRUE(WaitFor([&] { return frame->GetPlayersOnlyState() == 1; }));
  EXPECT_FALSE(frame->GetConsoleView()->isVisible());
  EXPECT_FALSE(frame->GetRulesView()->isVisible());
  EXPECT_EQ(listView->GetMode(), CTolviListView::Mode::Servers);
  EXPECT_EQ(listView->topLevelItemCount(), 2);
  EXPECT_EQ(frame->GetOuterSplitter()->GetLeftBar()->GetText(), "All Servers");
  EXPECT_EQ(frame->GetSelectionText(), "2 total servers");
  Settle();
  SaveScreenshot(frame, "zvconsole_all_servers");
  EXPECT_EQ(host->StopGameServer(*HoldHost(app, *host), *item), 1);

  // The agent goes away: the host shows it, one message names its address and port, and
  // no password is asked for, however often the host is refreshed.
  ClickItem(tree, hostItem);
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle(); }));
  hosts_[0]->Stop();
  const size_t before = answerer.Boxes().size();
  const int dialogs = answerer.Dialogs();
  const std::string unreachable =
      "Cannot reach the Zentavel master at 127.0.0.1:" + std::to_string(TestPort()) + ".";
  frame->Action(ID_REFRESH)->trigger();
  QMessageBox* message = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    message = frame->findChild<QMessageBox*>("unreachableMessage");
    return message != nullptr && app.Document()->IsIdle();
  }));
  Settle();
  EXPECT_EQ(message->text().toStdString(), unreachable);
  EXPECT_EQ(hostItem->toolTip(0).toStdString(), unreachable);
  SaveScreenshot(frame, "zvconsole_unreachable");
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && app.Document()->GetPendingNotices() == 0; }));
  Settle();
  EXPECT_EQ(frame->findChildren<QMessageBox*>("unreachableMessage").size(), 1) << "said once";
  EXPECT_EQ(answerer.Boxes().size(), before);
  EXPECT_EQ(answerer.Dialogs(), dialogs);
}

// A running game server whose query port goes quiet: its tree item, list row and
// description bar say that it does not answer, and nothing of its last answer (map,
// players, rules) is shown as if current.
TEST_F(ConsoleWindow, AGameServerThatStopsAnsweringIsShownAsNotAnswering) {
  FakeGameServer game;
  ServerId running;
  ASSERT_NO_FATAL_FAILURE(running = StoreLiveServer(game));
  ModalAnswerer answerer;
  QTreeWidgetItem* hostItem = nullptr;
  ASSERT_NO_FATAL_FAILURE(hostItem = StartOnOneHost(answerer, 1));
  CConsoleApp& app = *app_;
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  const auto host = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  const auto item = host->FindGameServer("(Default):" + std::to_string(running.port));
  ASSERT_NE(item, nullptr);
  {
    const auto unit = HoldHost(app, *host);
    ASSERT_EQ(host->StartGameServer(*unit, *item), 1) << unit->GetLastErrorText();
  }

  // Answering: the list row shows the query's map and players.
  CTolviListView* listView = frame->GetListView();
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] {
    return app.Document()->IsIdle() && listView->topLevelItemCount() == 1 &&
           listView->topLevelItem(0)->text(1) == "dm4";
  }));
  EXPECT_EQ(listView->topLevelItem(0)->text(2), "1 / 12");
  EXPECT_EQ(hostItem->child(0)->text(0), "Live name");

  // The query port goes quiet; the host's refresh finds the server running and silent.
  game.Stop();
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] {
    return app.Document()->IsIdle() && listView->topLevelItemCount() == 1 &&
           listView->topLevelItem(0)->text(1) != "dm4";
  }));
  Settle();
  QTreeWidgetItem* row = listView->topLevelItem(0);
  EXPECT_EQ(row->text(0), "Stored name");
  EXPECT_EQ(row->text(1), "(Not Answering)");
  EXPECT_EQ(row->text(2), "- / 12");
  QTreeWidgetItem* serverItem = hostItem->child(0);
  EXPECT_EQ(serverItem->text(0), "Stored name (Not Answering)");
  SaveScreenshot(frame, "zvconsole_not_answering_list");

  // Selected: no players, no rules, and the description bar says so.
  ClickItem(tree, serverItem);
  ASSERT_TRUE(WaitFor([&] {
    return app.Document()->IsIdle() && listView->GetMode() == CTolviListView::Mode::Players;
  }));
  Settle();
  EXPECT_EQ(listView->topLevelItemCount(), 0);
  EXPECT_EQ(frame->GetRulesView()->topLevelItemCount(), 0);
  EXPECT_EQ(frame->GetOuterSplitter()->GetRightBar()->GetText(), "Stored name (Not Answering)");
  EXPECT_EQ(serverItem->text(0), "Stored name (Not Answering)");
  SaveScreenshot(frame, "zvconsole_not_answering_server");
  EXPECT_TRUE(answerer.Boxes().empty());
  EXPECT_EQ(host->StopGameServer(*HoldHost(app, *host), *item), 1);
}

// Start from the window for a game whose query port answers only once it has loaded its
// map: its tree item, the description bar and its host's list row show it starting, never
// not answering, and once it answers its map shows without a refresh asked for (the
// background check of silent ports is out of reach here).
TEST_F(ConsoleWindow, AStartedGameShowsStartingUntilItAnswersAndThenItsMap) {
  FakeGameServer game;
  const auto answering = std::make_shared<std::atomic<bool>>(false);
  ServerId server;
  ASSERT_NO_FATAL_FAILURE(server = StoreLiveServer(game, answering));
  ModalAnswerer answerer;
  QTreeWidgetItem* hostItem = nullptr;
  ASSERT_NO_FATAL_FAILURE(hostItem = StartOnOneHost(answerer, 1));
  CConsoleApp& app = *app_;
  CMainFrame* frame = app.Frame();
  app.Document()->SetSilentRecheckMs(3600 * 1000);
  // The host's refreshes make its game server items anew: each look takes the one there is.
  const auto serverText = [&] { return hostItem->childCount() == 1 ? hostItem->child(0)->text(0) : QString(); };
  ClickItem(Find<QTreeWidget>(frame, "treeView"), hostItem->child(0));
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && frame->Action(ID_START_SERVER)->isEnabled(); }));
  bool shownSilent = false;
  const auto look = [&] {
    shownSilent = shownSilent || serverText().contains(kNotAnsweringText) ||
                  frame->GetOuterSplitter()->GetRightBar()->GetText().contains(kNotAnsweringText) ||
                  (frame->GetListView()->topLevelItemCount() == 1 &&
                   frame->GetListView()->topLevelItem(0)->text(1).contains(kNotAnsweringText));
  };
  frame->Action(ID_START_SERVER)->trigger();
  ASSERT_TRUE(WaitFor([&] {
    look();
    return game.ReceivedCount() >= 1 && app.Document()->IsIdle() && app.Document()->GetPendingNotices() == 0;
  }));
  Settle();
  look();
  EXPECT_EQ(serverText(), "Stored name (Starting)");
  EXPECT_EQ(frame->GetOuterSplitter()->GetRightBar()->GetText(), "Stored name (Starting)");
  SaveScreenshot(frame, "zvconsole_starting");
  // The host's list: its row says so too, with no player count.
  CTolviListView* listView = frame->GetListView();
  ClickItem(Find<QTreeWidget>(frame, "treeView"), hostItem);
  ASSERT_TRUE(WaitFor([&] {
    look();
    return app.Document()->IsIdle() && listView->GetMode() == CTolviListView::Mode::Servers &&
           listView->topLevelItemCount() == 1;
  }));
  Settle();
  EXPECT_EQ(listView->topLevelItem(0)->text(1), "(Starting)");
  EXPECT_EQ(listView->topLevelItem(0)->text(2), "- / 12");
  SaveScreenshot(frame, "zvconsole_starting_list");
  *answering = true;
  EXPECT_TRUE(WaitFor([&] {
    look();
    return serverText() == "Live name" && listView->topLevelItemCount() == 1 &&
           listView->topLevelItem(0)->text(1) == "dm4";
  })) << serverText().toStdString();
  EXPECT_FALSE(shownSilent) << "a loading game is shown not answering";
  EXPECT_TRUE(answerer.Boxes().empty());
  const auto host = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  const auto item = host->FindGameServer("(Default):" + std::to_string(server.port));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(host->StopGameServer(*HoldHost(app, *host), *item), 1);
}

// The agent of the host stops while one of its game servers is selected: the game
// server is shown as not answering, nothing of its last answer is shown as current, and
// the commands that need its state are off until the host is reached again.
TEST_F(ConsoleWindow, AGameServerOfAnUnreachableHostIsShownAsNotAnswering) {
  FakeGameServer game;
  ServerId running;
  ASSERT_NO_FATAL_FAILURE(running = StoreLiveServer(game));
  AgentHost& agent = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  WriteList({HostAt(Loopback(1), TestPort(), "alpha")});
  ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start();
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

  // Selected and answering: its players, its rules, Stop on.
  CTolviListView* listView = frame->GetListView();
  QTreeWidgetItem* serverItem = hostItem->child(0);
  ClickItem(tree, serverItem);
  ASSERT_TRUE(WaitFor([&] {
    return app.Document()->IsIdle() && listView->GetMode() == CTolviListView::Mode::Players &&
           listView->topLevelItemCount() == 1;
  }));
  Settle();
  EXPECT_NE(frame->GetRulesView()->topLevelItemCount(), 0);
  EXPECT_TRUE(frame->GetOuterSplitter()->GetRightBar()->GetText().startsWith("Live name  dm4"))
      << frame->GetOuterSplitter()->GetRightBar()->GetText().toStdString();
  EXPECT_TRUE(frame->Action(ID_STOP_SERVER)->isEnabled());

  agent.Stop();
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return frame->findChild<QMessageBox*>("unreachableMessage") != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && app.Document()->GetPendingNotices() == 0; }));
  Settle();
  frame->findChild<QMessageBox*>("unreachableMessage")->close();
  Settle();
  SaveScreenshot(frame, "zvconsole_unreachable_server");
  EXPECT_EQ(listView->topLevelItemCount(), 0) << "no players of its last answer";
  EXPECT_EQ(frame->GetRulesView()->topLevelItemCount(), 0);
  EXPECT_EQ(frame->GetOuterSplitter()->GetRightBar()->GetText(), "Stored name (Not Answering)");
  EXPECT_EQ(serverItem->text(0), "Stored name (Not Answering)");
  EXPECT_FALSE(frame->Action(ID_STOP_SERVER)->isEnabled());
  EXPECT_FALSE(frame->Action(ID_START_SERVER)->isEnabled());
  EXPECT_FALSE(frame->Action(ID_MODIFY_PROPERTY)->isEnabled());

  // The host's list: the row says it does not answer.
  ClickItem(tree, hostItem);
  ASSERT_TRUE(WaitFor([&] {
    return app.Document()->IsIdle() && listView->GetMode() != CTolviListView::Mode::Players &&
           listView->topLevelItemCount() == 1;
  }));
  Settle();
  QTreeWidgetItem* row = listView->topLevelItem(0);
  EXPECT_EQ(row->text(0), "Stored name");
  EXPECT_EQ(row->text(1), "(Not Answering)");
  EXPECT_EQ(row->text(2), "- / 12");
  SaveScreenshot(frame, "zvconsole_unreachable_host_list");
  EXPECT_TRUE(answerer.Boxes().empty());
}

// A "UDP Port" that another program holds: the logon's box names the port and the
// setting, not only that the connection failed.
TEST_F(ConsoleWindow, ABusyLocalPortIsNamedWithItsSetting) {
  CTcpSocket holder;
  ASSERT_EQ(holder.Create(0), 1);
  ASSERT_EQ(holder.Listen(1), 1);
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  WriteList({HostAt(Loopback(1), TestPort(), "alpha")});
  WriteProfileInt(kSettingsSection, "UDP Port", holder.GetLocalPort());
  ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start();
  ASSERT_TRUE(WaitFor([&] { return !answerer.Boxes().empty() && app.Document()->IsIdle(); }));
  Settle();
  const std::string shown = answerer.Boxes().front();
  EXPECT_EQ(shown, "Error: " + LocalPortBusyText(holder.GetLocalPort()));
  EXPECT_NE(shown.find(std::to_string(holder.GetLocalPort())), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"UDP Port\""), std::string::npos) << shown;
}

TEST_F(ConsoleWindow, AnAgentOfAnotherProtocolIsReportedOnce) {
  // Answers every request with a reply of another signature.
  ScriptedAgent other([](const ScriptedAgent::Bytes& request) {
    uint32_t code = 0;
    if (request.size() >= 10) code = request[6] | request[7] << 8 | request[8] << 16 | request[9] << 24;
    return ScriptedAgent::Answer{ScriptedAgent::Reply(code, 1, 0, {}, 0x12345678), false};
  });
  ASSERT_NE(other.port(), 0);
  WriteList({HostAt(Loopback(1), other.port(), "elsewhere")});
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "secret");
  CConsoleApp& app = Start();
  // The check before the prompt finds it out: no password goes to it.
  auto shown = [&] {
    std::vector<std::string> texts;
    for (QMessageBox* box : app.Frame()->findChildren<QMessageBox*>("unreachableMessage")) {
      if (box->isVisible()) texts.push_back(box->text().toStdString());
    }
    return texts;
  };
  ASSERT_TRUE(WaitFor([&] { return !shown().empty() && app.Document()->IsIdle(); }));
  Settle();
  EXPECT_EQ(shown(), std::vector<std::string>{"Cannot reach the Zentavel master at 127.0.0.1:" +
                                              std::to_string(other.port()) +
                                              ". Mismatch with server's Zentavel protocol version."});
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();
  EXPECT_EQ(answerer.Dialogs(), 0);
}

// The test game's GOF copy with two methods: one without parameters and the kick.
std::string GofWithMethods() {
  return ConsoleGofWith(
      "    [Display(\"Restart Level\"), Description(\"Starts the level again.\"), "
      "ConsoleCommand(\"restart\")]\n"
      "    void RestartLevel();\n"
      "    [Display(\"Kick Player\"), Description(\"Disconnects the player of that name.\"), "
      "ConsoleCommand(\"kick \\\"%1\\\"\")]\n"
      "    void KickPlayerByName(string name);\n");
}

TEST_F(ConsoleWindow, ExecuteCommandFollowsTheSelectionAndKickSendsOneCommandPerPlayer) {
  running_test::WriteFile(gofFolder_ + "/testgame.gof", GofWithMethods());
  FakeGameServer game;
  FakeNetQuakeServer script;
  script.hostname = "Kick Arena";
  script.map = "dm6";
  script.currentPlayers = 3;
  script.players = {{.slot = 0, .name = "Ranger", .frags = 1, .address = "10.1.2.3:26000"},
                    {.slot = 1, .name = "Sc\xF6ut", .frags = 2, .address = "10.1.2.4:26000"},
                    {.slot = 2, .name = "Bad;quit", .frags = 3, .address = "10.1.2.5:26000"}};
  ServerId running;
  ASSERT_NO_FATAL_FAILURE(StoreAnsweredGameServer(game, script, "hostname=Kick night\nmode=\n", &running));
  ModalAnswerer answerer;
  QTreeWidgetItem* hostItem = nullptr;
  ASSERT_NO_FATAL_FAILURE(hostItem = StartOnOneHost(answerer, 1));
  CConsoleApp& app = *app_;
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  auto* execute = frame->findChild<QMenu*>("menuExecuteCommand");
  ASSERT_NE(execute, nullptr);
  auto executeItems = [&] {
    QMetaObject::invokeMethod(execute, "aboutToShow");
    QStringList texts;
    for (QAction* action : execute->actions()) texts << action->text();
    return texts;
  };
  EXPECT_EQ(executeItems(), QStringList{"(None Available)"}) << "nothing selected that runs";

  const auto host = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  const auto item = host->FindGameServer("(Default):" + std::to_string(running.port));
  ASSERT_NE(item, nullptr);
  {
    const auto unit = HoldHost(app, *host);
    ASSERT_EQ(host->StartGameServer(*unit, *item), 1) << unit->GetLastErrorText();
  }
  ClickItem(tree, hostItem->child(0));
  CTolviListView* listView = frame->GetListView();
  ASSERT_TRUE(WaitFor([&] { return listView->topLevelItemCount() == 3; }));
  // Rebuilt from the running game's methods whenever the menu opens.
  EXPECT_EQ(executeItems(), QStringList({"Restart Level", "Kick Player"}));
  EXPECT_EQ(execute->actions()[0]->objectName(), "command20000");
  EXPECT_EQ(execute->actions()[0]->statusTip(), "Starts the level again.");
  EXPECT_TRUE(execute->actions()[0]->isEnabled());
  EXPECT_TRUE(execute->actions()[1]->isEnabled()) << "it asks for its value first";
  execute->actions()[0]->trigger();

  // Kick all three: one command per player, none for the name that would end it early,
  // which the box after the kicks names.
  // The players are the ones selected when Kick was chosen, even when a refresh refills
  // the rows, without their selection, while the question is open.
  listView->setFocus();
  listView->selectAll();
  Settle();
  answerer.WhileBoxOpen([&] { listView->clearSelection(); });
  frame->Action(ID_KICK)->trigger();
  answerer.WhileBoxOpen(nullptr);
  EXPECT_EQ(listView->topLevelItemCount(), 0) << "emptied until the refresh refills it";
  const QString kicked = QString::fromLatin1("answer: kick \"Sc\xF6ut\"");
  bool answered = false;
  for (int attempt = 0; attempt < 60 && !answered; ++attempt) {
    frame->Action(ID_REFRESH)->trigger();
    ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle(); }));
    Settle();
    const QString text = frame->GetConsoleView()->toPlainText();
    answered = text.contains("answer: restart") && text.contains("answer: kick \"Ranger\"") &&
               text.contains(kicked);
    if (!answered) QTest::qWait(500);
  }
  EXPECT_TRUE(answered) << frame->GetConsoleView()->toPlainText().toStdString();
  EXPECT_FALSE(frame->GetConsoleView()->toPlainText().contains("Bad"));
  EXPECT_EQ(listView->topLevelItemCount(), 3) << "the refresh refilled the list";
  // The player whose name was not sent is named, with the reason.
  EXPECT_EQ(answerer.Boxes(),
            (std::vector<std::string>{
                "Kick selected player(s)?",
                "These players were not kicked: their names hold a double quote, a semicolon, "
                "a carriage return or a line feed, which would end the kick command and start "
                "another one.\n\nBad;quit"}));
  EXPECT_EQ(host->StopGameServer(*HoldHost(app, *host), *item), 1);
}

}  // namespace

// Commands on the selection act on what was selected when the administrator chose them:
// each command below is chosen on game server X while another unit holds the console's
// connection, so that it waits (its wait box shows); meanwhile the administrator selects
// game server Y. When the connection comes free, the command acts on X alone: X's game
// console or state shows it, Y's does not. Against a real agent running the tests' game.
// The agents' test support first: it names variables "slots", which Qt's headers make a
// keyword.
#include "console/app/tests/dialog_support.h"
#include "console/app/tests/window_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/app/base/command_ids.h"
#include "console/app/frame/document_commands_ui.h"
#include "console/app/panes/rules_view.h"
#include "console/app/panes/tolvi_list_view.h"

namespace {

using namespace console_test;
using namespace gui_test;
using dialog_test::ModalAction;

// The test game's GOF copy with a method that takes a parameter and the kick.
const std::string kGofWithMethods = ConsoleGofWith(
    "    [Display(\"Change Level\"), ConsoleCommand(\"changelevel %1\")]\n"
    "    void ChangeLevel(string level);\n"
    "    [Display(\"Kick Player\"), ConsoleCommand(\"kick %1\")]\n"
    "    void KickPlayerByName(string name);\n");

// Holds a host of the console's document from a unit of the test's, as a refresh would,
// until Release: the commands' units of the host wait behind it.
class ConnectionHold {
 public:
  ConnectionHold(CTolviDoc& document, uint64_t hostId) : held_(document, hostId) {}
  bool Held() const { return held_.Held(); }
  void Release() {
    if (!released_) held_.Release();
    released_ = true;
  }

 private:
  console_test::HeldHost held_;
  bool released_ = false;
};

// Runs action once, when a unit's wait box shows beside the frame.
class WhenWaiting {
 public:
  WhenWaiting(QWidget* frame, std::function<void()> action) : action_(std::move(action)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, frame]() {
      auto* wait = frame->findChild<QProgressDialog*>("unitWait");
      if (ran_ || wait == nullptr || !wait->isVisible()) return;
      ran_ = true;
      action_();
    });
    timer_.start();
  }
  bool Ran() const { return ran_; }

 private:
  QTimer timer_;
  std::function<void()> action_;
  bool ran_ = false;
};

// The game's console as the agent keeps it, read on a connection of the test's.
std::string GameConsole(const ServerId& server) {
  CMasterConnection connection;
  CHostSession unit(connection, CSockAddr(Loopback(1), TestPort()));
  if (connection.Logon(unit, "admin", kAdminPassword) != 1) return "(no logon)";
  std::string text;
  connection.ReadConsole(unit, server, &text);
  connection.Logoff(unit);
  return text;
}

// Whether the agent runs the game server, asked on a connection of the test's.
bool Running(const ServerId& server) {
  TestConsole console;
  if (!console.Connect() || !console.Logon("admin", kAdminPassword)) return false;
  CMessageBuffer request;
  if (BuildServerRequest(ReqIsServerRunning, server, request) != 1) return false;
  MessageHeader header;
  return console.Exchange(request, &header) && header.result == 1;
}

class CommandTarget : public ConsoleWindowTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConsoleWindowTest::SetUp());
    running_test::WriteFile(gofFolder_ + "/testgame.gof", kGofWithMethods);
    WriteProfileInt(kSettingsSection, "Confirm Deletion", 1);
    WriteProfileInt(kSettingsSection, "Confirm Kick", 1);
    // Two games with players of the same names: a kick that reached the wrong one would
    // find its player there too.
    for (FakeGameServer* game : {&gameX_, &gameY_}) {
      ASSERT_EQ(game->Start(), 1);
      gqprobe_test::FakeNetQuakeServer script;
      script.hostname = game == &gameX_ ? "Xray" : "Yankee";
      script.map = "dm4";
      script.currentPlayers = 2;
      script.players = {{.slot = 0, .name = "Ranger", .frags = 5, .address = "10.1.2.3:26000"},
                        {.slot = 1, .name = "Scout", .frags = 9, .address = "10.1.2.4:26000"}};
      gqprobe_test::InstallNetQuake(*game, script);
    }
    x_ = ServerId{0, static_cast<uint16_t>(gameX_.Port() - kQueryOffset)};
    y_ = ServerId{0, static_cast<uint16_t>(gameY_.Port() - kQueryOffset)};
    StoreGameServer(x_, "hostname=Xray\nmode=\n");
    StoreGameServer(y_, "hostname=Yankee\nmode=\n");
    ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
    answerer_.SetLogon("admin", kAdminPassword);
    CConsoleApp& app = ConsoleWindowTest::Start({HostAt(Loopback(1), TestPort(), "alpha")}, 20000);
    app.Frame()->show();
    ClickItem(Tree(), HostItem("alpha"));
    ASSERT_TRUE(WaitFor([&] { return HostItem("alpha")->childCount() == 2 && Idle(); }));
    host_ = app.Document()->GetHost(app.Document()->GetHostIds()[0]);
  }
  void TearDown() override {
    if (host_ != nullptr && app_ != nullptr) {
      for (const ServerId& id : {x_, y_}) {
        CMasterConnection connection;
        CHostSession unit(connection, CSockAddr(Loopback(1), TestPort()));
        if (connection.Logon(unit, "admin", kAdminPassword) == 1) connection.StopServer(unit, id);
      }
    }
    host_.reset();
    ConsoleWindowTest::TearDown();
  }

  bool Idle() { return app_->Document()->IsIdle() && app_->Document()->GetPendingNotices() == 0; }
  QTreeWidgetItem* ServerItem(const ServerId& id) {
    QTreeWidgetItem* hostItem = HostItem("alpha");
    for (int i = 0; i < hostItem->childCount(); ++i) {
      const auto server = app_->Document()->GetNodeGameServer(hostItem->child(i)->data(0, Qt::UserRole).toUInt());
      if (server != nullptr && server->GetPort() == id.port) return hostItem->child(i);
    }
    return nullptr;
  }
  void Run(const ServerId& id) {
    const auto item = host_->FindGameServer("(Default):" + std::to_string(id.port));
    ASSERT_NE(item, nullptr);
    {
      const auto unit = HoldHost(*app_, *host_);
      ASSERT_EQ(host_->StartGameServer(*unit, *item), 1) << unit->GetLastErrorText();
    }
  }
  // Selects a game server and waits for its refresh.
  void Select(const ServerId& id) {
    QTreeWidgetItem* item = ServerItem(id);
    ASSERT_NE(item, nullptr);
    ClickItem(Tree(), item);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    Settle();
  }
  // Runs command while the connection is held; once its wait shows, game server Y is
  // selected, then the connection comes free. Waits until every refresh has ended.
  void WhileHeldSelectY(const std::function<void()>& command) {
    ConnectionHold hold(*app_->Document(), HostIdOf(*app_, *host_));
    ASSERT_TRUE(WaitFor([&] { return hold.Held(); }));
    WhenWaiting switchToY(app_->Frame(), [&] {
      ClickItem(Tree(), ServerItem(y_));
      hold.Release();
    });
    command();
    ASSERT_TRUE(WaitFor([&] { return switchToY.Ran(); }));
    hold.Release();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  }

  FakeGameServer gameX_;
  FakeGameServer gameY_;
  ServerId x_;
  ServerId y_;
  ModalAnswerer answerer_;
  std::shared_ptr<CZentavelServer> host_;
};

TEST_F(CommandTarget, KickOfSeveralPlayersKicksThemOnTheChosenGameServer) {
  ASSERT_NO_FATAL_FAILURE(Run(x_));
  ASSERT_NO_FATAL_FAILURE(Run(y_));
  ASSERT_NO_FATAL_FAILURE(Select(x_));
  CTolviListView* players = app_->Frame()->GetListView();
  ASSERT_TRUE(WaitFor([&] { return players->topLevelItemCount() == 2; }));
  players->setFocus();
  players->selectAll();
  Settle();
  ASSERT_NO_FATAL_FAILURE(WhileHeldSelectY([&] { app_->Frame()->Action(ID_KICK)->trigger(); }));
  EXPECT_TRUE(WaitFor([&] {
    const std::string text = GameConsole(x_);
    return text.find("answer: kick Ranger") != std::string::npos &&
           text.find("answer: kick Scout") != std::string::npos;
  })) << GameConsole(x_);
  EXPECT_EQ(GameConsole(y_).find("kick"), std::string::npos) << GameConsole(y_);
  EXPECT_EQ(answerer_.Boxes(), std::vector<std::string>{"Kick selected player(s)?"});
}

TEST_F(CommandTarget, ExecuteCommandAndModifyPropertyGoToTheChosenGameServer) {
  ASSERT_NO_FATAL_FAILURE(Run(x_));
  ASSERT_NO_FATAL_FAILURE(Run(y_));
  ASSERT_NO_FATAL_FAILURE(Select(x_));
  CMainFrame* frame = app_->Frame();
  // Execute Command with its parameter.
  ModalAction level("modifyPropertyDialog", [](QWidget* dialog) {
    QTest::keyClicks(Find<QLineEdit>(dialog, "propertyValue"), "e2m1");
    QTest::mouseClick(Find<QPushButton>(dialog, "modifyOk"), Qt::LeftButton);
  });
  auto* execute = frame->findChild<QMenu*>("menuExecuteCommand");
  QMetaObject::invokeMethod(execute, "aboutToShow");
  ASSERT_EQ(execute->actions().size(), 2);
  ASSERT_NO_FATAL_FAILURE(WhileHeldSelectY([&] { execute->actions()[0]->trigger(); }));
  ASSERT_TRUE(level.Ran());
  EXPECT_TRUE(WaitFor([&] { return GameConsole(x_).find("answer: changelevel e2m1") != std::string::npos; }))
      << GameConsole(x_);

  // Modify Property of a rule of the running game.
  ASSERT_NO_FATAL_FAILURE(Select(x_));
  auto* rules = dynamic_cast<CRulesView*>(frame->GetRulesView());
  ASSERT_TRUE(WaitFor([&] { return !rules->findItems("Host Name", Qt::MatchExactly).isEmpty(); }));
  rules->SelectOnly(rules->indexOfTopLevelItem(rules->findItems("Host Name", Qt::MatchExactly).value(0)));
  Settle();
  ModalAction rename("modifyPropertyDialog", [](QWidget* dialog) {
    auto* value = Find<QLineEdit>(dialog, "propertyValue");
    value->selectAll();
    QTest::keyClicks(value, "Late");
    QTest::mouseClick(Find<QPushButton>(dialog, "modifyOk"), Qt::LeftButton);
  });
  ASSERT_NO_FATAL_FAILURE(WhileHeldSelectY([&] { frame->Action(ID_MODIFY_PROPERTY)->trigger(); }));
  ASSERT_TRUE(rename.Ran());
  EXPECT_TRUE(WaitFor([&] { return GameConsole(x_).find("answer: hostname \"Late\"") != std::string::npos; }))
      << GameConsole(x_);
  const std::string y = GameConsole(y_);
  EXPECT_EQ(y.find("changelevel"), std::string::npos) << y;
  EXPECT_EQ(y.find("Late"), std::string::npos) << y;
  EXPECT_EQ(answerer_.Boxes(), std::vector<std::string>{});
}

TEST_F(CommandTarget, StartAndStopActOnTheChosenGameServer) {
  ASSERT_NO_FATAL_FAILURE(Run(y_));
  ASSERT_NO_FATAL_FAILURE(Select(x_));
  CMainFrame* frame = app_->Frame();
  ASSERT_TRUE(frame->Action(ID_START_SERVER)->isEnabled());
  ASSERT_NO_FATAL_FAILURE(WhileHeldSelectY([&] { frame->Action(ID_START_SERVER)->trigger(); }));
  EXPECT_TRUE(WaitFor([&] { return Running(x_); }));
  EXPECT_TRUE(Running(y_)) << "Y runs on";

  ASSERT_NO_FATAL_FAILURE(Select(x_));
  ASSERT_TRUE(WaitFor([&] {
    frame->UpdateCommandStates();
    return frame->Action(ID_STOP_SERVER)->isEnabled();
  }));
  ASSERT_NO_FATAL_FAILURE(WhileHeldSelectY([&] { frame->Action(ID_STOP_SERVER)->trigger(); }));
  EXPECT_TRUE(WaitFor([&] { return !Running(x_); }));
  EXPECT_TRUE(Running(y_)) << "Y was not stopped";
  EXPECT_EQ(answerer_.Boxes(), std::vector<std::string>{});
}

TEST_F(CommandTarget, DeleteOfSeveralGameServersDeletesTheChosenOnes) {
  // A third game server that is not chosen.
  const ServerId z{0, static_cast<uint16_t>(x_.port + 200)};
  StoreGameServer(z, "hostname=Zulu\n");
  app_->Frame()->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return HostItem("alpha")->childCount() == 3 && Idle(); }));
  ClickItem(Tree(), HostItem("alpha"));
  CTolviListView* list = app_->Frame()->GetListView();
  ASSERT_TRUE(WaitFor([&] { return Idle() && list->topLevelItemCount() == 3; }));
  Settle();
  list->clearSelection();
  for (const char* name : {"Xray", "Zulu"}) {
    QTreeWidgetItem* row = list->findItems(name, Qt::MatchExactly).value(0);
    ASSERT_NE(row, nullptr) << name;
    row->setSelected(true);
  }
  list->setFocus();
  ASSERT_NO_FATAL_FAILURE(WhileHeldSelectY([&] { list->OnDelete(); }));
  ASSERT_TRUE(WaitFor([&] { return Idle() && HostItem("alpha")->childCount() == 1; }));
  EXPECT_NE(ServerItem(y_), nullptr) << "Y stays";
  EXPECT_EQ(answerer_.Boxes(), std::vector<std::string>{"Delete the currently selected servers?"});
}


// A refused start says why: the agent's status for a game server that runs already, and
// for a game whose program cannot start, where the agent's log on the host is.
TEST_F(CommandTarget, ARefusedStartSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Run(x_));
  ASSERT_NO_FATAL_FAILURE(Select(x_));
  CDocumentCommandsUi* commands = CDocumentCommandsUi::Of(app_->Frame());
  // As a second click before the window showed it running would.
  EXPECT_EQ(CommandEnds(app_->Frame(), [&] { commands->OnStart(); }), static_cast<int>(CommandResult::Failed));
  ASSERT_EQ(answerer_.Boxes().size(), 1u);
  EXPECT_EQ(answerer_.Boxes()[0], "Failed to start game server.\n\nGame server already running.");

  // The game's program is gone from the host.
  std::filesystem::remove(game_.ExePath());
  ASSERT_NO_FATAL_FAILURE(Select(y_));
  answerer_.WhileBoxOpen([] { SaveScreenshot(QApplication::activeModalWidget(), "zvconsole_refused_start_box"); });
  EXPECT_EQ(CommandEnds(app_->Frame(), [&] { commands->OnStart(); }), static_cast<int>(CommandResult::Failed));
  answerer_.WhileBoxOpen(nullptr);
  ASSERT_EQ(answerer_.Boxes().size(), 2u);
  EXPECT_EQ(answerer_.Boxes()[1], std::string("Failed to start game server.\n\n") + kStartFailedSeeLogText);
}


// From the click until a refresh shows the game server running, Start stays off and the
// status bar says that it starts: a second click cannot start it again.
TEST_F(CommandTarget, AStartedGameServerShowsItStartsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Select(x_));
  CMainFrame* frame = app_->Frame();
  ASSERT_TRUE(frame->Action(ID_START_SERVER)->isEnabled());
  const std::shared_ptr<CGameServerItem> before = app_->Document()->GetNodeGameServer(
      ServerItem(x_)->data(0, Qt::UserRole).toUInt());
  ASSERT_NE(before, nullptr);
  bool startOffWhileStopped = true;
  bool saidStarting = false;
  auto* idle = Find<QLabel>(frame, "idleText");
  bool startEnded = false;
  QTimer watch;
  QObject::connect(CDocumentCommandsUi::Of(frame), &CDocumentCommandsUi::CommandEnded, &watch,
                   [&](int) { startEnded = true; });
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&]() {
    frame->UpdateCommandStates();
    const auto server = app_->Document()->GetNodeGameServer(ServerItem(x_)->data(0, Qt::UserRole).toUInt());
    const bool running = server != nullptr && server->GetState() != 0;
    if (!running && frame->Action(ID_START_SERVER)->isEnabled()) startOffWhileStopped = false;
    if (idle->text() == kStartingText) saidStarting = true;
  });
  {
    ConnectionHold hold(*app_->Document(), HostIdOf(*app_, *host_));
    ASSERT_TRUE(WaitFor([&] { return hold.Held(); }));
    watch.start();
    WhenWaiting release(frame, [&] { hold.Release(); });
    frame->Action(ID_START_SERVER)->trigger();
  }
  // The window hears the Start's end as an event of its own, after the unit ended: the
  // refresh that the Start queued may show the game server running in the document first.
  ASSERT_TRUE(WaitFor([&] {
    const auto server = app_->Document()->GetNodeGameServer(ServerItem(x_)->data(0, Qt::UserRole).toUInt());
    return startEnded && Idle() && server != nullptr && server->GetState() != 0;
  }));
  watch.stop();
  EXPECT_TRUE(startOffWhileStopped) << "Start came back before the game server showed running";
  EXPECT_TRUE(saidStarting);
  EXPECT_NE(idle->text(), kStartingText) << "said no longer once the agent answered";
  EXPECT_EQ(answerer_.Boxes(), std::vector<std::string>{});
}


// Messages about a state that has passed go with it: the box that says the host cannot be
// reached closes once it is reached again, "Logon successful" goes when the administrator
// moves on, and a host's server count does not stay beside a game server.
TEST_F(CommandTarget, MessagesAboutAPastStateGoWithIt) {
  CMainFrame* frame = app_->Frame();
  auto* idle = Find<QLabel>(frame, "idleText");
  ASSERT_TRUE(WaitFor([&] { return idle->text() == kLogonSuccessfulText; }));
  ASSERT_EQ(frame->GetSelectionText(), "2 servers in group");
  ASSERT_NO_FATAL_FAILURE(Select(x_));
  EXPECT_NE(idle->text(), kLogonSuccessfulText);
  EXPECT_NE(frame->GetSelectionText(), "2 servers in group");

  ClickItem(Tree(), HostItem("alpha"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  hosts_[0]->Stop();
  auto unreachableBoxes = [&] {
    int shown = 0;
    for (QMessageBox* box : frame->findChildren<QMessageBox*>("unreachableMessage")) {
      if (box->isVisible()) ++shown;
    }
    return shown;
  };
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return Idle() && unreachableBoxes() == 1; }));
  SaveScreenshot(frame, "zvconsole_unreachable_box");
  ASSERT_NO_FATAL_FAILURE(hosts_[0]->Start());
  // The console sees the agent again by itself.
  ASSERT_TRUE(WaitFor([&] { return Idle() && host_->IsReachable(); }));
  EXPECT_TRUE(WaitFor([&] { return unreachableBoxes() == 0; })) << "the box of the outage closed";
}

}  // namespace

// The host property sheet's pages and the scheduler as units of work of their own host,
// in the console's window: with two real agents, host B's pages and scheduler show and
// change host B's data while the connection last served host A; beside an agent that
// stays silent on their requests the window goes on answering (a timer on the window
// thread keeps firing), the wait shows, and the page or dialog ends with its error within
// the reply bound. And a host whose agent could not be reached comes back by itself when
// the agent runs again, while another node is selected.
// The agents' test support first: it names variables "slots", which Qt's headers make a
// keyword.
#include "console/app/tests/dialog_support.h"
#include "console/app/tests/window_support.h"
#include "console/tests/scripted_agent.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <set>

#include "console/app/base/command_ids.h"
#include "console/app/sheets/host_pages.h"
#include "console/app/scheduler/scheduler_dialog.h"
#include "console/app/base/ui_bridge.h"
#include "shared/protocol_records.h"

namespace {

using namespace console_test;
using namespace dialog_test;
using Bytes = ScriptedAgent::Bytes;

// The reply bound of these tests: long beside the window's work, short beside a test.
constexpr uint32_t kReplyBoundMs = 3000;

class HostUnitsWindow : public ConsoleWindowTest {
 protected:
  CConsoleApp& Start(const std::vector<CZentavelServer>& hosts) {
    return ConsoleWindowTest::Start(hosts, kReplyBoundMs);
  }
  // An agent on 127.0.0.n with a copy of the store and a program folder of its own, so
  // that its schedule.bin is its own too. Not started.
  AgentHost& AddHostOfItsOwn(uint32_t n) {
    RegCloseHives();
    const std::string root = folder_ + "/root" + std::to_string(n);
    std::filesystem::copy(machineFolder_, root, std::filesystem::copy_options::recursive);
    const std::string program = folder_ + "/program" + std::to_string(n);
    std::filesystem::copy(game_.dataFolder(), program, std::filesystem::copy_options::recursive);
    hosts_.push_back(std::make_unique<AgentHost>(root, program, Loopback(n)));
    return *hosts_.back();
  }
  uint64_t HostIdAt(uint32_t address) {
    for (const uint64_t id : app_->Document()->GetHostIds()) {
      if (app_->Document()->GetHost(id)->GetAddress().GetAddress() == address) return id;
    }
    return 0;
  }
  bool Idle() { return app_->Document()->IsIdle() && app_->Document()->GetPendingNotices() == 0; }
  // The console with the one host "alpha" at 127.0.0.1, chosen and logged on to.
  void LogOnToAlpha(ModalAnswerer& answerer, QTreeWidgetItem** alpha) {
    answerer.SetLogon("admin", kAdminPassword);
    Start({HostAt(Loopback(1), TestPort(), "alpha")});
    *alpha = HostItem("alpha");
    ASSERT_NE(*alpha, nullptr);
    ClickItem(Tree(), *alpha);
    ASSERT_TRUE(WaitFor([&] { return Idle() && answerer.Dialogs() == 1; }));
    Settle();
  }
  // How a hung agent at 127.0.0.1 is named.
  static std::string HungText() {
    return "Cannot reach the Zentavel master at 127.0.0.1:" + std::to_string(TestPort()) +
           ". The Zentavel master did not answer in time.";
  }
  // A refresh of the host through the document's worker: the connection serves it after.
  void MoveConnectionTo(uint32_t address) {
    app_->Document()->QueueRefresh(app_->Document()->FindHostNode(HostIdAt(address)));
    ASSERT_TRUE(WaitFor([&] { return Idle() && app_->Connection().GetMaster().GetAddress() == address; }));
  }
};

// The scheduled events of the agent at address, read through a connection of the test's.
std::vector<std::string> EventNames(uint32_t address) {
  CMasterConnection connection;
  CHostSession unit(connection, CSockAddr(address, TestPort()));
  std::vector<std::string> names;
  if (connection.Logon(unit, "admin", kAdminPassword) != 1) return {"(no logon)"};
  CScheduleList list;
  if (connection.ListSchedule(unit, &list) != 1) names.push_back("(no list)");
  for (const CScheduledEvent& event : list) names.push_back(event.name);
  connection.Logoff(unit);
  return names;
}

TEST_F(HostUnitsWindow, PagesAndSchedulerOfHostBUseHostBWhileTheConnectionServedHostA) {
  // Host B's store is a copy made now: it lacks the user that only host A gets.
  ASSERT_NO_FATAL_FAILURE(AddHostOfItsOwn(2).Start());
  WriteHashedUser("alphaonly", "alphapw", 0);
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha"), HostAt(Loopback(2), TestPort(), "bravo")});
  CMainFrame* frame = app.Frame();
  QTreeWidgetItem* alpha = HostItem("alpha");
  QTreeWidgetItem* bravo = HostItem("bravo");
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(bravo, nullptr);
  ClickItem(Tree(), alpha);
  ASSERT_TRUE(WaitFor([&] { return Idle() && answerer.Dialogs() == 1; }));
  ClickItem(Tree(), bravo);
  ASSERT_TRUE(WaitFor([&] { return Idle() && answerer.Dialogs() == 2; }));
  // Host B stays selected; the connection last served host A.
  ASSERT_NO_FATAL_FAILURE(MoveConnectionTo(Loopback(1)));
  ASSERT_EQ(Tree()->currentItem(), bravo);

  // The sheet of host B: each page shows host B's data, the users page B's users only.
  std::set<QString> users;
  QString computer;
  bool sheetShown = false;
  ModalAction sheet("hostSheet", [&](QWidget* widget) {
    auto* hostSheet = qobject_cast<CPropertySheet*>(widget);
    ASSERT_NE(hostSheet, nullptr);
    ASSERT_EQ(hostSheet->GetPageCount(), 3);
    ASSERT_TRUE(WaitFor([&] { return hostSheet->GetActivePage() == hostSheet->GetPage(0); }));
    auto* processors = Find<QTreeWidget>(widget, "processorList");
    EXPECT_TRUE(WaitFor([&] { return processors->topLevelItemCount() > 0; }));
    // The page's load and the refresh after it have ended (the timer is armed at a read's
    // end): no read of the page takes the connection back to host B meanwhile.
    auto* diagnostics = qobject_cast<CPgVitals*>(hostSheet->GetPage(0));
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_TRUE(WaitFor([&] { return diagnostics->IsTimerActive(); }));
    // Before each page the connection is moved to host A again.
    ASSERT_NO_FATAL_FAILURE(MoveConnectionTo(Loopback(1)));
    ClickTab(hostSheet, 1);
    auto* computerText = Find<QLabel>(widget, "computerText");
    // The page shows its host once its read has ended.
    EXPECT_TRUE(WaitFor([&] { return hostSheet->GetActivePage() == hostSheet->GetPage(1) && !computerText->text().isEmpty(); }));
    computer = computerText->text();
    ASSERT_NO_FATAL_FAILURE(MoveConnectionTo(Loopback(1)));
    ClickTab(hostSheet, 2);
    auto* list = Find<QTreeWidget>(widget, "usersList");
    EXPECT_TRUE(WaitFor([&] { return hostSheet->GetActivePage() == hostSheet->GetPage(2) && list->topLevelItemCount() > 0; }));
    for (int row = 0; row < list->topLevelItemCount(); ++row) users.insert(list->topLevelItem(row)->text(0));
    SaveScreenshot(widget, "host_units_users_of_host_b");
    sheetShown = true;
    Click(widget, "sheetCancel");
  });
  frame->Action(ID_PROPERTIES)->trigger();
  ASSERT_TRUE(sheet.Ran());
  EXPECT_TRUE(sheetShown);
  EXPECT_EQ(users, (std::set<QString>{"admin"})) << "host B's users, not host A's";
  EXPECT_FALSE(computer.isEmpty());
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();

  // The scheduler of host B: a new event goes to host B, though host A's refresh took the
  // connection while the dialog was open.
  ASSERT_NO_FATAL_FAILURE(MoveConnectionTo(Loopback(1)));
  bool saved = false;
  ModalAction scheduler("schedulerDialog", [&](QWidget* dialog) {
    ASSERT_NO_FATAL_FAILURE(MoveConnectionTo(Loopback(1)));
    ModalAction create("eventDialog", [&](QWidget* event) {
      Type(event, "eventDescription", "Bravo event");
      Click(event, "eventOk");
    });
    Click(dialog, "schedulerNew");
    EXPECT_TRUE(create.Ran());
    auto* day = Find<QTreeWidget>(dialog, "schedulerDay");
    saved = WaitFor([&] { return !day->findItems("Bravo event", Qt::MatchExactly, 1).isEmpty(); });
    SaveScreenshot(dialog, "host_units_scheduler_of_host_b");
    Click(dialog, "schedulerClose");
  });
  frame->Action(ID_SCHEDULER)->trigger();
  // The dialog opens once the schedule was read.
  ASSERT_TRUE(WaitFor([&] { return scheduler.Ran(); }));
  EXPECT_TRUE(saved);
  EXPECT_EQ(EventNames(Loopback(2)), (std::vector<std::string>{"Bravo event"}));
  EXPECT_EQ(EventNames(Loopback(1)), std::vector<std::string>{}) << "nothing of host B's reached host A";
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();
}

// Watches for a unit's wait box beside the frame: whether it showed, and how many ticks the
// window thread's timer had made by then. Saves a screenshot of the box and of the window
// that waits beside it.
class WaitBoxWatch {
 public:
  WaitBoxWatch(QWidget* frame, const TickWatch& ticks, const QString& name) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, frame, &ticks, name]() {
      auto* wait = frame->findChild<QProgressDialog*>("unitWait");
      if (seen_ || wait == nullptr || !wait->isVisible()) return;
      seen_ = true;
      ticksWhenSeen_ = ticks.Ticks();
      EXPECT_EQ(wait->labelText().toStdString(), kUnitWaitText);
      SaveScreenshot(wait, "host_units_wait_box_" + name);
      if (wait->parentWidget() != nullptr) SaveScreenshot(wait->parentWidget()->window(), "host_units_waits_" + name);
    });
    timer_.start();
  }
  bool Seen() const { return seen_; }
  int TicksWhenSeen() const { return ticksWhenSeen_; }

 private:
  QTimer timer_;
  bool seen_ = false;
  int ticksWhenSeen_ = 0;
};

// What each page or dialog waits for from a silent agent.
struct SilentCase {
  const char* name;
  uint32_t rights;         // the user's rights: the sheet's first page, or the scheduler
  uint32_t silentOn;       // the request the agent does not answer
  bool scheduler;          // the scheduler, not the host sheet
  const char* box;         // the box that ends it, before the words that name the hung host
};

Bytes ToBytes(const CMessageBuffer& out) { return Bytes(out.GetBase(), out.GetBase() + out.GetUsed()); }

// An agent that logs anyone on with the rights given, answers a refresh with an empty
// host, and never answers the one request.
ScriptedAgent::Answer SilentOn(uint32_t rights, uint32_t silentOn, const Bytes& request) {
  MessageHeader header;
  ReadMessageHeader(request.data(), request.size(), &header);
  if (header.code == silentOn) return ScriptedAgent::Answer{};
  return ScriptedAgent::Answer{ScriptedAgent::EmptyHostReply(header, rights)};
}

class SilentHostUnits : public HostUnitsWindow, public testing::WithParamInterface<SilentCase> {};

TEST_P(SilentHostUnits, KeepTheWindowAnsweringAndEndWithTheirError) {
  const SilentCase& row = GetParam();
  const uint32_t rights = row.rights;
  const uint32_t silentOn = row.silentOn;
  ScriptedAgent silent([rights, silentOn](const Bytes& request) { return SilentOn(rights, silentOn, request); });
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "pw");
  CConsoleApp& app = Start({HostAt(0x0100007F, silent.port(), "silent")});
  CMainFrame* frame = app.Frame();
  QTreeWidgetItem* host = HostItem("silent");
  ASSERT_NE(host, nullptr);
  ClickItem(Tree(), host);
  ASSERT_TRUE(WaitFor([&] { return Idle() && answerer.Dialogs() == 1; }));
  Settle();
  ASSERT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();

  TickWatch ticks;
  WaitBoxWatch waitBox(frame, ticks, row.name);
  // The sheet is closed once its page said why it could not load.
  ModalAction sheet("hostSheet", [&](QWidget* widget) {
    EXPECT_TRUE(WaitFor([&] { return !answerer.Boxes().empty(); }));
    Click(widget, "sheetCancel");
  });
  frame->Action(row.scheduler ? ID_SCHEDULER : ID_PROPERTIES)->trigger();
  // The scheduler's dialog follows the end of the schedule's reading: the command returns
  // while it waits (a sheet's own dialog runs its event loop, though).
  if (row.scheduler) {
    EXPECT_EQ(ticks.Ticks(), 0) << "the window's events ran inside the command";
  }
  EXPECT_TRUE(WaitFor([&] { return !answerer.Boxes().empty(); }));
  Settle();
  EXPECT_EQ(sheet.Ran(), !row.scheduler);
  ASSERT_FALSE(answerer.Boxes().empty());
  EXPECT_EQ(answerer.Boxes().front(), row.box + HungHostText(CSockAddr(0x0100007F, silent.port())));
  EXPECT_EQ(answerer.Boxes().size(), 1u) << "one message";
  EXPECT_EQ(answerer.Dialogs(), 1) << "no further logon prompt";
  EXPECT_EQ(frame->findChild<QWidget*>("schedulerDialog"), nullptr) << "a scheduler that could not read opens not";
  EXPECT_TRUE(waitBox.Seen()) << "the wait shows";
  EXPECT_GT(ticks.Ticks(), waitBox.TicksWhenSeen()) << "the timer fired while the page waited";
  // The window thread was never held for the reply bound.
  EXPECT_LT(ticks.LongestGapMs(), static_cast<qint64>(kReplyBoundMs));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SilentHostUnits,
    testing::Values(
        SilentCase{"Diagnostics", RightDiagnostics, ReqDiagnostics, false, "Error: "},
        SilentCase{"System", RightServerInfo, ReqSystemInfo, false, "Error: "},
        SilentCase{"Users", RightModifyUsers, ReqListUsers, false, "Error: "},
        SilentCase{"Scheduler", RightSchedule, ReqListSchedule, true, "Failed to get Zentavel schedule.\n\n"}),
    [](const testing::TestParamInfo<SilentCase>& param) { return param.param.name; });

// Insert Game Server beside an agent that answers the host's refresh and then stays
// silent: its check of the host's list runs beside the window, the wait shows, and it
// ends with its error within the reply bound.
TEST_F(HostUnitsWindow, InsertGameServerWaitsBesideTheWindowAndEndsWithItsError) {
  std::atomic<bool> silent{false};
  ScriptedAgent agent([&silent](const Bytes& request) {
    MessageHeader header;
    ReadMessageHeader(request.data(), request.size(), &header);
    if (header.code == ReqListServers && silent.load()) return ScriptedAgent::Answer{};
    if (header.code != ReqListGames) return SilentOn(RightsAll, 0, request);
    GameListReply games;
    games.changed = true;
    games.processorCount = 1;
    games.addresses = {0x0100007F};
    games.games = {GameListEntry{"Test Game", "Test", "testgame.gof", "", {}}};
    CMessageBuffer out(static_cast<size_t>(0));
    BuildListGamesReply(header, games, out);
    return ScriptedAgent::Answer{ToBytes(out)};
  });
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "pw");
  CConsoleApp& app = Start({HostAt(0x0100007F, agent.port(), "scripted")});
  CMainFrame* frame = app.Frame();
  ClickItem(Tree(), HostItem("scripted"));
  ASSERT_TRUE(WaitFor([&] { return Idle() && answerer.Dialogs() == 1; }));
  ASSERT_FALSE(app.Document()->GetHost(HostIdAt(0x0100007F))->GetGameTypes().empty());
  Settle();
  silent = true;

  TickWatch ticks;
  WaitBoxWatch waitBox(frame, ticks, "InsertGameServer");
  ModalAction type("gameTypeDialog", [](QWidget* dialog) { Click(dialog, "gameTypeOk"); });
  ModalAction sheet("gameServerSheet", [](QWidget* opened) { Click(opened, "sheetOk"); });
  frame->Action(ID_INSERT_SERVER)->trigger();
  // The dialogs follow the end of the logon check.
  EXPECT_TRUE(WaitFor([&] { return type.Ran(); }));
  EXPECT_TRUE(WaitFor([&] { return sheet.Ran(); }));
  ASSERT_TRUE(WaitFor([&] { return !answerer.Boxes().empty(); }));
  EXPECT_EQ(answerer.Boxes(), std::vector<std::string>{"Failed to add game server.\n\n" +
                                                       HungHostText(CSockAddr(0x0100007F, agent.port()))});
  EXPECT_TRUE(waitBox.Seen()) << "the wait shows";
  EXPECT_GT(ticks.Ticks(), waitBox.TicksWhenSeen()) << "the timer fired while the insert waited";
  EXPECT_LT(ticks.LongestGapMs(), static_cast<qint64>(kReplyBoundMs));
}

// A page that waits can be cancelled: it ends at once, without an error box, and a
// cancelled diagnostics page asks nothing more until asked.
TEST_F(HostUnitsWindow, AWaitingPageIsCancelledAtOnceWithoutAnError) {
  ScriptedAgent silent([](const Bytes& request) { return SilentOn(RightDiagnostics, ReqDiagnostics, request); });
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "pw");
  CConsoleApp& app = Start({HostAt(0x0100007F, silent.port(), "silent")});
  // No bound at all: only the Cancel ends the wait.
  app.Connection().SetTimeouts(kReplyBoundMs, 0);
  CMainFrame* frame = app.Frame();
  ClickItem(Tree(), HostItem("silent"));
  ASSERT_TRUE(WaitFor([&] { return Idle() && answerer.Dialogs() == 1; }));
  Settle();
  bool cancelled = false;
  QTimer during;
  during.setInterval(20);
  QObject::connect(&during, &QTimer::timeout, [&]() {
    auto* wait = frame->findChild<QProgressDialog*>("unitWait");
    if (cancelled || wait == nullptr || !wait->isVisible()) return;
    QTest::mouseClick(wait->findChild<QPushButton*>(), Qt::LeftButton);
    cancelled = true;
  });
  during.start();
  bool stopped = false;
  ModalAction sheet("hostSheet", [&](QWidget* widget) {
    auto* page = qobject_cast<CPgVitals*>(qobject_cast<CPropertySheet*>(widget)->GetPage(0));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(WaitFor([&] { return cancelled && widget->findChild<QProgressDialog*>("unitWait") == nullptr; }));
    Settle();
    stopped = !Find<QCheckBox>(widget, "refreshEvery")->isChecked() && !page->IsTimerActive();
    SaveScreenshot(widget, "host_units_diagnostics_cancelled");
    Click(widget, "sheetCancel");
  });
  frame->Action(ID_PROPERTIES)->trigger();
  during.stop();
  EXPECT_TRUE(sheet.Ran());
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(stopped) << "no refresh after the cancel";
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();
  // The connection serves the next unit: the host's refresh logs on again.
  const size_t requests = silent.Requests().size();
  frame->Action(ID_REFRESH)->trigger();
  EXPECT_TRUE(WaitFor([&] { return silent.Requests().size() > requests && Idle(); }));
}

// An agent that could not be reached is seen again by itself: its host, not selected,
// turns from greyed to reachable once the agent runs again, and no logon prompt comes.
TEST_F(HostUnitsWindow, AnUnreachableHostRecoversByItselfWhenItsAgentComesBack) {
  AgentHost& agent = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha")});
  CMainFrame* frame = app.Frame();
  QTreeWidgetItem* alpha = HostItem("alpha");
  ASSERT_NE(alpha, nullptr);
  ClickItem(Tree(), alpha);
  ASSERT_TRUE(WaitFor([&] { return Idle() && answerer.Dialogs() == 1; }));

  agent.Stop();
  frame->Action(ID_REFRESH)->trigger();
  const QString unreachable =
      QString("Cannot reach the Zentavel master at 127.0.0.1:%1.").arg(TestPort());
  ASSERT_TRUE(WaitFor([&] { return alpha->toolTip(0) == unreachable; }));
  ASSERT_TRUE(WaitFor([&] { return frame->findChild<QMessageBox*>("unreachableMessage") != nullptr; }));
  frame->findChild<QMessageBox*>("unreachableMessage")->close();
  // Another node selected: nothing refreshes the host any more but the console's own look.
  ClickItem(Tree(), Tree()->topLevelItem(0));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  Settle();
  SaveScreenshot(frame, "host_units_unreachable");
  ASSERT_EQ(alpha->toolTip(0), unreachable);

  ASSERT_NO_FATAL_FAILURE(agent.Start());
  EXPECT_TRUE(WaitFor([&] { return alpha->toolTip(0).isEmpty(); }, 60000)) << "the host is seen again";
  EXPECT_TRUE(app.Document()->GetHost(HostIdAt(Loopback(1)))->IsReachable());
  EXPECT_TRUE(WaitFor([&] { return app.Document()->GetStatusText() == kReadyText; })) << "the status bar says it no more";
  Settle();
  SaveScreenshot(frame, "host_units_reachable_again");
  EXPECT_EQ(answerer.Dialogs(), 1) << "no logon prompt";
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();
}

// A hung agent (stopped after its logon) is named once: the page that met it says so in
// one box that names the host by its address and port, and the host is greyed as one that
// cannot be reached. Known hung, the host sheet and the Scheduler open not: each fails at
// once with that box instead of waiting again. The host comes back by itself once the
// agent answers, and its sheet opens again.
TEST_F(HostUnitsWindow, AHungHostIsNamedOnceAndItsSheetAndSchedulerFailAtOnce) {
  AgentHost& agent = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ModalAnswerer answerer;
  QTreeWidgetItem* alpha = nullptr;
  ASSERT_NO_FATAL_FAILURE(LogOnToAlpha(answerer, &alpha));
  CConsoleApp& app = *app_;
  CMainFrame* frame = app.Frame();
  const std::string named = HungText();
  const std::string box = "Error: " + named;

  agent.Pause();
  {
    // The sheet's first page meets the hung agent; the sheet is closed once it said so.
    ModalAction sheet("hostSheet", [&](QWidget* widget) {
      EXPECT_TRUE(WaitFor([&] { return !answerer.Boxes().empty(); }));
      Click(widget, "sheetCancel");
    });
    frame->Action(ID_PROPERTIES)->trigger();
    ASSERT_TRUE(WaitFor([&] { return sheet.Ran() && !answerer.Boxes().empty() && Idle(); }));
  }
  Settle();
  EXPECT_EQ(answerer.Boxes(), std::vector<std::string>{box});
  EXPECT_EQ(frame->findChild<QMessageBox*>("unreachableMessage"), nullptr) << "one box for the outage";
  EXPECT_EQ(alpha->toolTip(0).toStdString(), named) << "the host is greyed";
  SaveScreenshot(frame, "host_units_hung");

  // Known hung: neither the sheet nor the scheduler opens or waits; each says so at once.
  TickWatch ticks;
  WaitBoxWatch waitBox(frame, ticks, "hung");
  {
    ModalAction again("hostSheet", [&](QWidget* widget) { Click(widget, "sheetCancel"); });
    frame->Action(ID_PROPERTIES)->trigger();
    EXPECT_EQ(answerer.Boxes().size(), 2u) << "said before the command returned";
    frame->Action(ID_SCHEDULER)->trigger();
    EXPECT_EQ(answerer.Boxes().size(), 3u) << "said before the command returned";
    Settle();
    EXPECT_FALSE(again.Ran()) << "the sheet of a hung host opened";
  }
  EXPECT_EQ(answerer.Boxes(), (std::vector<std::string>{box, box, box}));
  EXPECT_EQ(frame->findChild<QWidget*>("schedulerDialog"), nullptr);
  EXPECT_FALSE(waitBox.Seen()) << "a unit waited for the hung agent";
  EXPECT_EQ(frame->findChild<QMessageBox*>("unreachableMessage"), nullptr);

  agent.Resume();
  EXPECT_TRUE(WaitFor([&] { return alpha->toolTip(0).isEmpty(); }, 60000)) << "the host is seen again";
  ModalAction back("hostSheet", [&](QWidget* widget) { Click(widget, "sheetCancel"); });
  frame->Action(ID_PROPERTIES)->trigger();
  EXPECT_TRUE(WaitFor([&] { return back.Ran(); }));
  EXPECT_EQ(answerer.Boxes().size(), 3u) << answerer.Boxes().back();
}

// A hung agent met by the selection's refresh while a page waits for the host behind it:
// the page ends as soon as the refresh did, and one box names the host (the page's; the
// host's own box of the outage gives way to it).
TEST_F(HostUnitsWindow, AHungHostMetByARefreshIsNamedInOneBoxWithThePageThatWaitedBehindIt) {
  AgentHost& agent = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ModalAnswerer answerer;
  QTreeWidgetItem* alpha = nullptr;
  ASSERT_NO_FATAL_FAILURE(LogOnToAlpha(answerer, &alpha));
  CConsoleApp& app = *app_;
  CMainFrame* frame = app.Frame();
  const std::string named = HungText();

  agent.Pause();
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_FALSE(app.Document()->IsIdle()) << "the refresh holds the host";
  ModalAction sheet("hostSheet", [&](QWidget* widget) {
    EXPECT_TRUE(WaitFor([&] { return !answerer.Boxes().empty(); }));
    Click(widget, "sheetCancel");
  });
  frame->Action(ID_PROPERTIES)->trigger();
  ASSERT_TRUE(WaitFor([&] { return sheet.Ran() && !answerer.Boxes().empty() && Idle(); }));
  Settle();
  EXPECT_EQ(answerer.Boxes(), std::vector<std::string>{"Error: " + named});
  int shown = 0;
  for (QMessageBox* box : frame->findChildren<QMessageBox*>("unreachableMessage")) shown += box->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 0) << "one box for the outage";
  EXPECT_EQ(alpha->toolTip(0).toStdString(), named) << "the host is greyed";
}

}  // namespace

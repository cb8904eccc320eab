// The console's window beside agents that misbehave: one that stays silent, one that
// trickles its reply a byte at a time, one that closes the connection in the middle of a
// reply and one whose port refuses connections, each beside a real agent. Whatever the
// troubled agent does, a timer on the window thread keeps firing, another host can be
// selected and shows its game servers while a command waits, and the command ends with
// its error within the reply bound; a command that waits shows that it waits and can be
// cancelled. An agent that cannot be reached is shown as such, once, without a logon
// prompt.
// The agents' test support first: it names variables "slots", which Qt's headers make a
// keyword.
#include "console/app/tests/window_support.h"
#include "console/tests/scripted_agent.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <functional>

#include "console/app/base/command_ids.h"
#include "console/app/frame/document_commands_ui.h"
#include "console/app/panes/tolvi_list_view.h"
#include "console/app/base/ui_bridge.h"
#include "shared/protocol_records.h"

namespace {

using namespace console_test;
using namespace gui_test;
using Bytes = ScriptedAgent::Bytes;

// The reply bound of these tests: long beside the window's work, short beside a test.
constexpr uint32_t kReplyBoundMs = 3000;

enum class Trouble { Silent, Trickles, ClosesMidReply, Refuses };

struct TroubleCase {
  const char* name;
  Trouble trouble;
  bool waits;              // the command waits for the agent (the wait box shows)
  const char* errorText;   // what the command's failure box adds; "" for the refusal's own
};

// An agent that logs anyone on and answers a refresh with an empty host, and misbehaves
// on console text.
ScriptedAgent::Answer Answer(Trouble trouble, const Bytes& request) {
  MessageHeader header;
  ReadMessageHeader(request.data(), request.size(), &header);
  ScriptedAgent::Answer answer{ScriptedAgent::EmptyHostReply(header, RightsAll)};
  if (header.code != ReqConsoleCommand) return answer;
  if (trouble == Trouble::Silent) return ScriptedAgent::Answer{};
  if (trouble == Trouble::Trickles) answer.drip = std::chrono::milliseconds(500);  // 9 s in all
  if (trouble == Trouble::ClosesMidReply) {
    answer.reply.resize(10);
    answer.close = true;
  }
  return answer;
}

class TroubledAgentWindow : public ConsoleWindowTest, public testing::WithParamInterface<TroubleCase> {
 protected:
  CConsoleApp& Start(const std::vector<CZentavelServer>& hosts) {
    return ConsoleWindowTest::Start(hosts, kReplyBoundMs);
  }
};

TEST_P(TroubledAgentWindow, KeepsTheWindowAnsweringAndEndsTheCommandWithItsError) {
  const TroubleCase& row = GetParam();
  StoreGameServer(ServerId{0, 27960}, "hostname=Good server\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  const Trouble trouble = row.trouble;
  ScriptedAgent troubled([trouble](const Bytes& request) { return Answer(trouble, request); });
  uint16_t troubledPort = troubled.port();
  if (trouble == Trouble::Refuses) {
    // A port that was just free: nothing listens there.
    CTcpSocket probe;
    ASSERT_EQ(probe.Create(0, 0x0100007F), 1);
    troubledPort = probe.GetLocalPort();
  }
  ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "good"), HostAt(0x0100007F, troubledPort, "troubled")});
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* good = HostItem("good");
  QTreeWidgetItem* bad = HostItem("troubled");
  ASSERT_NE(good, nullptr);
  ASSERT_NE(bad, nullptr);

  // Both hosts once: the good one shows its game server; the troubled one logs on (or,
  // refusing, is shown as unreachable without a logon prompt).
  ClickItem(tree, good);
  ASSERT_TRUE(WaitFor([&] { return good->childCount() == 1 && app.Document()->IsIdle(); }));
  ClickItem(tree, bad);
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && app.Document()->GetPendingNotices() == 0; }));
  Settle();
  const int dialogsBefore = answerer.Dialogs();
  const std::string unreachable = "Cannot reach the Zentavel master at 127.0.0.1:" + std::to_string(troubledPort) + ".";
  if (trouble == Trouble::Refuses) {
    EXPECT_EQ(dialogsBefore, 1) << "only the good host asked for its password";
    auto* message = frame->findChild<QMessageBox*>("unreachableMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text().toStdString(), unreachable);
    EXPECT_EQ(bad->toolTip(0).toStdString(), unreachable);
    EXPECT_TRUE(answerer.Boxes().empty());
    message->close();
  }

  // The command: console text to the troubled host's agent.
  TickWatch ticks;
  bool sawWaitBox = false;
  bool otherHostShown = false;
  int ticksWhileWaiting = 0;
  QTimer during;
  during.setInterval(20);
  QObject::connect(&during, &QTimer::timeout, [&]() {
    auto* wait = frame->findChild<QProgressDialog*>("unitWait");
    if (wait == nullptr || !wait->isVisible()) return;
    if (!sawWaitBox) {
      sawWaitBox = true;
      ticksWhileWaiting = ticks.Ticks();
      SaveScreenshot(frame, QString("zvconsole_waits_") + row.name);
      // Another host, selected while the command waits, shows its game server at once.
      ClickItem(tree, good);
      otherHostShown = frame->GetListView()->findItems("Good server", Qt::MatchExactly).size() == 1 &&
                       frame->GetOuterSplitter()->GetLeftBar()->GetText() == "good";
      ticks.Rebase();
    }
  });
  during.start();
  auto* commands = CDocumentCommandsUi::Of(frame);
  ASSERT_NE(commands, nullptr);
  tree->setCurrentItem(bad);
  Settle();
  const size_t boxesBefore = answerer.Boxes().size();
  EXPECT_NE(CommandEnds(frame, [&] { commands->WriteConsole("status"); }), static_cast<int>(CommandResult::Done));
  during.stop();
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() > boxesBefore; }));

  const std::string box = answerer.Boxes().back();
  if (trouble == Trouble::Refuses) {
    EXPECT_EQ(box, "Error: " + unreachable);
  } else {
    // An agent that took the request and did not answer in time is named as hung.
    const std::string named = row.waits ? UnreachableText(CSockAddr(0x0100007F, troubledPort)) + " " : "";
    EXPECT_EQ(box, std::string("Failed to write to the game console.\n\n") + named + row.errorText);
    EXPECT_EQ(frame->findChild<QMessageBox*>("unreachableMessage"), nullptr) << "one box names the host";
  }
  EXPECT_EQ(answerer.Boxes().size(), boxesBefore + 1) << "one message for the command";
  EXPECT_EQ(answerer.Dialogs(), dialogsBefore) << "no logon prompt";
  if (row.waits) {
    EXPECT_TRUE(sawWaitBox);
    EXPECT_TRUE(otherHostShown);
    EXPECT_GT(ticks.Ticks(), ticksWhileWaiting) << "the timer fired while the command waited";
  }
  // The window thread was never held for the reply bound, as it was while the exchange
  // ran on it (a busy machine may still delay a tick now and then).
  EXPECT_LT(ticks.LongestGapMs(), static_cast<qint64>(kReplyBoundMs));
  // And it goes on answering after the command (a refusal may end it before a first tick).
  EXPECT_TRUE(WaitFor([&] { return ticks.Ticks() > 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Agents, TroubledAgentWindow,
    testing::Values(TroubleCase{"Silent", Trouble::Silent, true, "The Zentavel master did not answer in time."},
                    TroubleCase{"Trickles", Trouble::Trickles, true,
                                "The Zentavel master did not answer in time."},
                    TroubleCase{"ClosesMidReply", Trouble::ClosesMidReply, false,
                                "Connection with Zentavel master failed."},
                    TroubleCase{"Refuses", Trouble::Refuses, false, ""}),
    [](const testing::TestParamInfo<TroubleCase>& param) { return param.param.name; });

// A command that waits can be cancelled: it ends at once, without an error box.
class CancelledCommand : public TroubledAgentWindow {};

TEST_F(CancelledCommand, EndsAtOnceWithoutAnError) {
  ScriptedAgent silent([](const Bytes& request) { return Answer(Trouble::Silent, request); });
  ModalAnswerer answerer;
  answerer.SetLogon("admin", "pw");
  CConsoleApp& app = Start({HostAt(0x0100007F, silent.port(), "silent")});
  // No bound at all: only the Cancel ends the wait.
  app.Connection().SetTimeouts(kReplyBoundMs, 0);
  CMainFrame* frame = app.Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* host = HostItem("silent");
  ASSERT_NE(host, nullptr);
  ClickItem(tree, host);
  ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && answerer.Dialogs() == 1; }));
  Settle();
  bool cancelled = false;
  QTimer during;
  during.setInterval(20);
  QObject::connect(&during, &QTimer::timeout, [&]() {
    auto* wait = frame->findChild<QProgressDialog*>("unitWait");
    if (cancelled || wait == nullptr || !wait->isVisible()) return;
    EXPECT_EQ(wait->labelText().toStdString(), kUnitWaitText);
    auto* cancel = wait->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    cancelled = true;
  });
  during.start();
  const size_t boxesBefore = answerer.Boxes().size();
  EXPECT_EQ(CommandEnds(frame, [&] { CDocumentCommandsUi::Of(frame)->WriteConsole("status"); }),
            static_cast<int>(CommandResult::Cancelled));
  during.stop();
  Settle();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(answerer.Boxes().size(), boxesBefore) << "a cancelled command says nothing more";
  // The connection serves the next unit: the host's refresh logs on again.
  const size_t requests = silent.Requests().size();
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return silent.Requests().size() > requests && app.Document()->IsIdle(); }));
}

// A command's unit runs while the window goes on: the command returns to the window's
// event loop at once, and the window hears the unit's end there, once. While the unit
// waits the window may be closed, or the document emptied: neither ends the program.
class UnitInFlight : public TroubledAgentWindow {
 protected:
  // The silent agent's host in the tree, logged on, with replies bounded by boundMs (0:
  // none).
  void StartSilent(uint32_t boundMs) {
    CConsoleApp& app = Start({HostAt(0x0100007F, silent_.port(), "silent")});
    app.Connection().SetTimeouts(kReplyBoundMs, boundMs);
    answerer_.SetLogon("admin", "pw");
    ClickItem(Find<QTreeWidget>(app.Frame(), "treeView"), HostItem("silent"));
    ASSERT_TRUE(WaitFor([&] { return app.Document()->IsIdle() && answerer_.Dialogs() == 1; }));
    Settle();
  }
  bool WaitShown() {
    auto* wait = app_ != nullptr ? app_->Frame()->findChild<QProgressDialog*>("unitWait") : nullptr;
    return wait != nullptr && wait->isVisible();
  }
  // Runs action once, when the wait box shows; Ran() tells whether it ran.
  void WhenWaitShown(std::function<void()> action) {
    whenShown_.setInterval(20);
    QObject::connect(&whenShown_, &QTimer::timeout, [this, action = std::move(action)]() {
      if (ran_ || !WaitShown()) return;
      ran_ = true;
      action();
    });
    whenShown_.start();
  }
  bool Ran() const { return ran_; }

  ScriptedAgent silent_{[](const Bytes& request) { return Answer(Trouble::Silent, request); }};
  ModalAnswerer answerer_;
  QTimer whenShown_;
  bool ran_ = false;
};

TEST_F(UnitInFlight, ACommandReturnsAtOnceAndItsEndIsHeardOnceOnTheWindowThread) {
  ASSERT_NO_FATAL_FAILURE(StartSilent(kReplyBoundMs));
  CMainFrame* frame = app_->Frame();
  int ticks = 0;
  bool waitShown = false;
  QTimer during;
  during.setInterval(20);
  QObject::connect(&during, &QTimer::timeout, [&]() {
    ++ticks;
    if (!waitShown && WaitShown()) {
      waitShown = true;
      SaveScreenshot(frame, "zvconsole_unit_waits");
      SaveScreenshot(frame->findChild<QProgressDialog*>("unitWait"), "zvconsole_unit_wait_box");
    }
  });
  during.start();
  answerer_.WhileBoxOpen([] { SaveScreenshot(QApplication::activeModalWidget(), "zvconsole_unit_failed_box"); });
  // Each end of a command, with the thread it was heard on.
  std::vector<bool> endsOnWindowThread;
  QObject::connect(CDocumentCommandsUi::Of(frame), &CDocumentCommandsUi::CommandEnded, frame,
                   [&](int) { endsOnWindowThread.push_back(QThread::currentThread() == qApp->thread()); });
  const size_t boxesBefore = answerer_.Boxes().size();
  CDocumentCommandsUi::Of(frame)->WriteConsole("status");
  // Nothing of the window ran inside the command: no timer, no box.
  EXPECT_EQ(ticks, 0) << "the window's events ran inside the command";
  EXPECT_EQ(answerer_.Boxes().size(), boxesBefore);
  ASSERT_TRUE(WaitFor([&] { return answerer_.Boxes().size() > boxesBefore; }));
  answerer_.WhileBoxOpen(nullptr);
  EXPECT_TRUE(waitShown);
  EXPECT_TRUE(WaitFor([&] { return !WaitShown(); })) << "the wait box goes with the unit";
  ASSERT_TRUE(WaitFor([&] { return app_->Document()->IsIdle(); }));
  Settle();
  EXPECT_EQ(answerer_.Boxes(), (std::vector<std::string>{"Failed to write to the game console.\n\n" +
                                                         HungHostText(CSockAddr(0x0100007F, silent_.port()))}));
  EXPECT_EQ(endsOnWindowThread, std::vector<bool>{true});
}

TEST_F(UnitInFlight, AWindowClosedWhileAUnitWaitsEndsTheUnit) {
  ASSERT_NO_FATAL_FAILURE(StartSilent(0));  // only the end of the program ends the wait
  WhenWaitShown([this] { End(); });
  const size_t boxesBefore = answerer_.Boxes().size();
  CDocumentCommandsUi::Of(app_->Frame())->WriteConsole("status");
  ASSERT_TRUE(WaitFor([&] { return Ran(); }));
  Settle();
  EXPECT_EQ(app_, nullptr);
  EXPECT_EQ(answerer_.Boxes().size(), boxesBefore) << "the ended unit says nothing";
}

TEST_F(UnitInFlight, ADocumentEmptiedWhileAUnitWaitsLeavesAWorkingWindow) {
  ASSERT_NO_FATAL_FAILURE(StartSilent(kReplyBoundMs));
  WhenWaitShown([this] { app_->NewDocument(); });
  CDocumentCommandsUi::Of(app_->Frame())->WriteConsole("status");
  ASSERT_TRUE(WaitFor([&] { return Ran() && !WaitShown(); }));
  ASSERT_TRUE(WaitFor([&] { return app_->Document()->IsIdle(); }));
  Settle();
  EXPECT_EQ(HostItem("silent"), nullptr);
  EXPECT_TRUE(app_->Document()->GetHostIds().empty());
  // The window goes on: a host added now shows.
  const uint64_t id = app_->Document()->AddMaster(HostAt(0x0100007F, silent_.port(), "again"));
  app_->Frame()->GetTreeView()->AddHostNode(id, false);
  EXPECT_NE(HostItem("again"), nullptr);
}

}  // namespace

// Drives the three paths that trace_paths.sh counts, offscreen, in the console's window
// against a real agent (the console window tests' fixture): one host "alpha" with one
// stored game server of the test game, whose query a fake NetQuake server answers.
//   start   the frame's Start command on the stopped game server, selected in the tree,
//           until the tree shows the game server's answer and the document is idle;
//   refresh F5 with the host selected, until the document is idle and every refresh
//           notice was handled by the window (the tree and the list show it);
//   page    the host sheet's System page chosen (the sheet open on its first page),
//           until the page shows the computer's name.
// Each path is recorded from the command to its end (path_trace.h); the report goes to
// stdout and to the files that ZV_TRACE_SUMMARY and ZV_TRACE_DETAIL name.
// The agents' test support first: it names variables "slots", which Qt's headers make a
// keyword.
#include "console/app/tests/dialog_support.h"
#include "console/app/tests/window_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "bench/trace/path_trace.h"
#include "console/app/base/command_ids.h"
#include "console/app/sheets/host_pages.h"

namespace {

using namespace console_test;
using namespace dialog_test;
using gqprobe_test::FakeNetQuakeServer;

constexpr uint32_t kReplyBoundMs = 20000;

// Prints the report once every path ran.
class ReportAtEnd : public testing::Environment {
 public:
  void TearDown() override {
    const char* summaryPath = std::getenv("ZV_TRACE_SUMMARY");
    const char* detailPath = std::getenv("ZV_TRACE_DETAIL");
    std::FILE* summary = summaryPath != nullptr ? std::fopen(summaryPath, "w") : nullptr;
    std::FILE* detail = detailPath != nullptr ? std::fopen(detailPath, "w") : nullptr;
    path_trace::Report(ZV_SOURCE_ROOT, summary != nullptr ? summary : stdout, detail);
    if (summary != nullptr) std::fclose(summary);
    if (detail != nullptr) std::fclose(detail);
  }
};
const testing::Environment* const kReport = testing::AddGlobalTestEnvironment(new ReportAtEnd);

class TracedPaths : public gui_test::ConsoleWindowTest {
 protected:
  bool Idle() { return app_->Document()->IsIdle() && app_->Document()->GetPendingNotices() == 0; }
  QTreeWidgetItem* ServerItem() {
    QTreeWidgetItem* host = HostItem("alpha");
    return host != nullptr && host->childCount() == 1 ? host->child(0) : nullptr;
  }
  QString ServerText() {
    QTreeWidgetItem* item = ServerItem();
    return item != nullptr ? item->text(0) : QString();
  }
};

TEST_F(TracedPaths, StartRefreshAndPage) {
  FakeGameServer game;
  FakeNetQuakeServer script;
  script.hostname = "Live name";
  script.map = "dm4";
  ServerId server;
  ASSERT_NO_FATAL_FAILURE(StoreAnsweredGameServer(game, script, "hostname=Stored name\nmaxplayers=12\n", &server));
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  gui_test::ModalAnswerer answerer;
  answerer.SetLogon("admin", kAdminPassword);
  CConsoleApp& app = Start({HostAt(Loopback(1), TestPort(), "alpha")}, kReplyBoundMs);
  CMainFrame* frame = app.Frame();
  // Nothing in the background but what the paths start.
  app.Document()->SetSilentRecheckMs(3600 * 1000);
  gui_test::ClickItem(Tree(), HostItem("alpha"));
  ASSERT_TRUE(WaitFor([&] { return Idle() && ServerItem() != nullptr; }));
  gui_test::ClickItem(Tree(), ServerItem());
  ASSERT_TRUE(WaitFor([&] { return Idle() && frame->Action(ID_START_SERVER)->isEnabled(); }));
  Settle();

  path_trace::Begin("start", "the frame's Start of the stopped game server until the tree shows its answer");
  frame->Action(ID_START_SERVER)->trigger();
  EXPECT_TRUE(WaitFor([&] { return ServerText() == "Live name" && Idle(); })) << ServerText().toStdString();
  Settle();
  path_trace::End();

  gui_test::ClickItem(Tree(), HostItem("alpha"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  Settle();
  path_trace::Begin("refresh", "F5 with the host selected until the window handled the refresh");
  frame->Action(ID_REFRESH)->trigger();
  EXPECT_TRUE(WaitFor([&] { return Idle(); }));
  Settle();
  path_trace::End();

  bool shown = false;
  ModalAction sheet("hostSheet", [&](QWidget* widget) {
    auto* hostSheet = qobject_cast<CPropertySheet*>(widget);
    ASSERT_NE(hostSheet, nullptr);
    ASSERT_TRUE(WaitFor([&] { return hostSheet->GetActivePage() == hostSheet->GetPage(0); }));
    auto* processors = Find<QTreeWidget>(widget, "processorList");
    ASSERT_TRUE(WaitFor([&] { return processors->topLevelItemCount() > 0; }));
    Settle();
    path_trace::Begin("page", "the host sheet's System page chosen until it shows the computer's name");
    ClickTab(hostSheet, 1);
    shown = WaitFor([&] { return !Find<QLabel>(widget, "computerText")->text().isEmpty(); });
    Settle();
    path_trace::End();
    Click(widget, "sheetCancel");
  });
  frame->Action(ID_PROPERTIES)->trigger();
  EXPECT_TRUE(WaitFor([&] { return sheet.Ran(); }));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();

  // The game server stopped again through the window, so that the agent ends no game.
  gui_test::ClickItem(Tree(), ServerItem());
  ASSERT_TRUE(WaitFor([&] { return Idle() && frame->Action(ID_STOP_SERVER)->isEnabled(); }));
  frame->Action(ID_STOP_SERVER)->trigger();
  EXPECT_TRUE(WaitFor([&] { return Idle() && frame->Action(ID_START_SERVER)->isEnabled(); }));
}

}  // namespace

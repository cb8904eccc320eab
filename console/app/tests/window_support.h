// What the tests of the console's whole window on agents share: the console application
// with the test's hosts in its tree and a reply bound of the test's, clicks on tree items,
// and a watch over a timer on the window thread (how long the window thread was held).
#pragma once

// First, before Qt's keywords (its "slots" macro) are defined.
#include "console/tests/agent_host.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/app/frame/console_app.h"
#include "console/app/frame/document_commands_ui.h"
#include "console/app/frame/main_frame.h"
#include "console/app/tests/gui_support.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/tests/host_hold.h"
#include "console/tolvi_doc.h"

namespace gui_test {

inline void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  tree->scrollToItem(item);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, tree->visualItemRect(item).center());
}

// Runs command (one of the frame's commands) and waits until the window handled its unit's
// end: its CommandResult, or -1 when it did not end within the wait.
inline int CommandEnds(CMainFrame* frame, const std::function<void()>& command) {
  QSignalSpy ended(CDocumentCommandsUi::Of(frame), &CDocumentCommandsUi::CommandEnded);
  command();
  if (!WaitFor([&] { return !ended.isEmpty(); })) return -1;
  return ended.takeFirst().at(0).toInt();
}

// Counts the ticks of a timer on the window thread and the longest time between two, or
// from the watch's start to the first.
class TickWatch {
 public:
  TickWatch() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
      longest_ = std::max(longest_, clock_.restart());
      ++ticks_;
    });
    timer_.start();
    clock_.start();
  }
  int Ticks() const { return ticks_; }
  qint64 LongestGapMs() const { return longest_; }
  // The test's own work on the window thread (a screenshot, a click) is not a gap.
  void Rebase() { clock_.restart(); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  int ticks_ = 0;
  qint64 longest_ = 0;
};

// The console's window on agents of the test's: any local port (tests run side by side),
// the test game's GOF file in the console's program folder.
// A unit of the test's own for host, on the document's scheduler, for a step that sends
// requests itself as a command would after its logon check; the document's units for the
// host wait meanwhile.
inline uint64_t HostIdOf(CConsoleApp& app, const CZentavelServer& host) {
  for (const uint64_t listed : app.Document()->GetHostIds()) {
    if (app.Document()->GetHost(listed).get() == &host) return listed;
  }
  return 0;
}
inline console_test::HeldHost HoldHost(CConsoleApp& app, const CZentavelServer& host) {
  return console_test::HeldHost(*app.Document(), HostIdOf(app, host));
}

class ConsoleWindowTest : public console_test::AgentHostTest {
 protected:
  static constexpr int kFrameWidth = 720;
  static constexpr int kFrameHeight = 660;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AgentHostTest::SetUp());
    SetConsoleGofFolder(gofFolder_);
    WriteProfileInt(kSettingsSection, "UDP Port", 0);
  }
  void TearDown() override {
    if (app_ != nullptr) End();
    SetConsoleGofFolder("");
    AgentHostTest::TearDown();
  }

  // The application started with the command line's arguments, as it comes up.
  CConsoleApp& Start(const std::vector<std::string>& arguments = {}) {
    app_ = std::make_unique<CConsoleApp>();
    EXPECT_EQ(app_->InitInstance(arguments), 1);
    app_->Frame()->resize(kFrameWidth, kFrameHeight);
    Settle();
    return *app_;
  }
  // The application with the hosts in its tree (none selected), each exchange bounded by
  // replyBoundMs.
  CConsoleApp& Start(const std::vector<CZentavelServer>& hosts, uint32_t replyBoundMs) {
    app_ = std::make_unique<CConsoleApp>();
    EXPECT_EQ(app_->InitInstance({}), 1);
    app_->Connection().SetTimeouts(replyBoundMs, replyBoundMs);
    for (const CZentavelServer& host : hosts) {
      const uint64_t id = app_->Document()->AddMaster(host);
      app_->Frame()->GetTreeView()->AddHostNode(id, false);
    }
    app_->Frame()->resize(kFrameWidth, kFrameHeight);
    Settle();
    return *app_;
  }
  void End() {
    // A refresh that failed just before the close may still show its box: answered as a
    // person would, so the end never waits on it.
    ModalAnswerer lateBoxes;
    app_->SetModified(false);
    app_->Frame()->close();
    Settle();
    app_->ExitInstance();
    app_.reset();
  }
  QTreeWidget* Tree() { return Find<QTreeWidget>(app_->Frame(), "treeView"); }
  QTreeWidgetItem* HostItem(const QString& name) {
    QTreeWidgetItem* root = Tree()->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) {
      if (root->child(i)->text(0) == name) return root->child(i);
    }
    return nullptr;
  }

  std::unique_ptr<CConsoleApp> app_;
};

}  // namespace gui_test

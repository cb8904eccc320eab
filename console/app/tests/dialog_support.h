// What the dialog tests share: a console host logged on to a real agent, in a document
// whose host pages and dialogs run their requests as units of work of the host, and
// answering a modal dialog by its object name with the test's own clicks and keys.
#pragma once

// First, before Qt's keywords (its "slots" macro) are defined.
#include "console/tests/agent_host.h"
#include "console/tests/fake_document_ui.h"
#include "console/tests/host_hold.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "console/app/base/ui_bridge.h"
#include "console/app/sheets/host_unit.h"
#include "widgets/property_sheet.h"
#include "console/app/tests/gui_support.h"
#include "console/master_connection.h"
#include "console/zentavel_server.h"

namespace dialog_test {

using namespace gui_test;

// Runs action on the first modal window with the object name that opens while it lives
// (once), then lets it go its own way; Ran() tells whether it came. A sheet is acted on
// once its first page was activated (its load started).
class ModalAction {
 public:
  ModalAction(const char* name, std::function<void(QWidget*)> action)
      : name_(name), action_(std::move(action)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
      QWidget* modal = QApplication::activeModalWidget();
      if (ran_ || modal == nullptr || modal->objectName() != name_) return;
      if (auto* sheet = qobject_cast<CPropertySheet*>(modal); sheet != nullptr && sheet->IsFirstActivationPending()) {
        return;
      }
      ran_ = true;
      action_(modal);
    });
    timer_.start();
  }
  bool Ran() const { return ran_; }

 private:
  QString name_;
  std::function<void(QWidget*)> action_;
  QTimer timer_;
  bool ran_ = false;
};

inline void Click(QWidget* root, const char* name) {
  auto* button = Find<QAbstractButton>(root, name);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled()) << name << " is disabled";
  // A check box or radio button takes clicks on its indicator and text only, which need
  // not reach the middle of a wide widget.
  if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  } else {
    QTest::mouseClick(button, Qt::LeftButton);
  }
}

// Replaces the text of a line edit as a person would.
inline void Type(QWidget* root, const char* name, const QString& text) {
  auto* edit = Find<QLineEdit>(root, name);
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// Clicks the tab of a sheet's page.
inline void ClickTab(CPropertySheet* sheet, int index) {
  QTabBar* bar = sheet->GetTabControl()->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  Settle();
}

// A document of one host on the test's connection: the host pages and dialogs made with
// Unit() send their requests to that host as units of work, through the document's logon
// check (a logon dialog is cancelled). connection must outlive it.
class OneHostDocument {
 public:
  OneHostDocument(CMasterConnection& connection, const CZentavelServer& host)
      : document_(connection, ui_) {
    ui_.SetDocument(&document_);
    hostId_ = document_.AddMaster(host);
  }
  ~OneHostDocument() {
    // A page or dialog closed while its unit ran leaves the unit to end on its own: as at
    // the program's end, it is ended before the document goes.
    EndWindowUnits();
    ui_.SetDocument(nullptr);
    document_.Stop();
  }
  OneHostDocument(const OneHostDocument&) = delete;
  OneHostDocument& operator=(const OneHostDocument&) = delete;

  CHostUnit Unit() { return CHostUnit(document_, hostId_); }
  // The document's host (its copy of the host given).
  std::shared_ptr<CZentavelServer> Host() const { return document_.GetHost(hostId_); }
  CTolviDoc& Document() { return document_; }
  uint64_t HostId() const { return hostId_; }

 private:
  console_test::FakeDocumentUi ui_;
  CTolviDoc document_;
  uint64_t hostId_ = 0;
};

// A console host on the first test agent, logged on as admin (its password kept, so a
// unit of work logs on again silently), with its game types and addresses read.
class HostTest : public console_test::AgentHostTest {
 protected:
  void StartHost() {
    ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
    SetConsoleGofFolder(gofFolder_);
    {
      const auto unit = HoldHost();
      ASSERT_EQ(connection_.Logon(*unit, "admin", console_test::kAdminPassword), 1) << unit->GetLastErrorText();
    }
    CZentavelServer host;
    host.SetAddress(console_test::Loopback(1), TestPort());
    host.SetName("test host");
    host.SetUserName("admin");
    host.SetPassword(console_test::kAdminPassword);
    document_ = std::make_unique<OneHostDocument>(connection_, host);
    host_ = document_->Host();
    const auto unit = HoldHost();
    ASSERT_EQ(host_->RefreshInfo(*unit), 1) << unit->GetLastErrorText();
  }
  void TearDown() override {
    host_.reset();
    document_.reset();
    connection_.Disconnect(*HoldHost());
    SetConsoleGofFolder("");
    AgentHostTest::TearDown();
  }
  CHostUnit Unit() { return document_->Unit(); }
  // A unit of the test's own for the host, logged on as admin, for a step that sends
  // requests itself; the document's units for the host wait meanwhile. The document's one
  // host is served by the connection, so the unit holds it; the connection may have been
  // logged off as idle since the last unit, so the hold passes the document's logon check.
  console_test::TestUnit HoldHost() {
    if (document_ != nullptr) {
      console_test::HeldHost held(document_->Document(), document_->HostId(), console_test::HeldHost::Logon::LoggedOn);
      EXPECT_TRUE(held.LoggedOn()) << "the test's unit could not log on";
      return console_test::TestUnit(std::move(held));
    }
    return console_test::TestUnit(
        std::make_unique<CHostSession>(connection_, CSockAddr(console_test::Loopback(1), TestPort())));
  }

  CMasterConnection connection_;
  std::unique_ptr<OneHostDocument> document_;
  std::shared_ptr<CZentavelServer> host_;
};

}  // namespace dialog_test

#include "console/app/frame/document_ui.h"

#include <QMessageBox>
#include <QThread>
#include <memory>

#include "widgets/ansi_text.h"
#include "console/app/sheets/logon_dialog.h"
#include "console/app/frame/main_frame.h"
#include "console/app/base/string_table.h"
#include "console/app/panes/selection_model.h"
#include "console/app/sheets/protocol_error.h"

CDocumentUi::CDocumentUi(CMainFrame& frame) : frame_(frame), bridge_(&frame) {}

int CDocumentUi::EnsureNodeLogon(CHostSession& unit, const ServerTreeNode& node) {
  // On a thread of the scheduler, in the unit that holds the node's host: the exchanges stay off the
  // window thread, which is asked only for the logon dialog.
  CTolviDoc* document = document_.load();
  return document != nullptr && !bridge_.IsShutDown() ? document->EnsureLogon(unit, node.hostId) : 0;
}

void CDocumentUi::ShowErrorString(uint32_t stringId, const std::string& text) {
  CMainFrame* frame = &frame_;
  const QString shown = LoadConsoleString(stringId).isEmpty() ? FromAnsi(text)
                                                              : LoadConsoleString(stringId);
  bridge_.Send([frame, shown]() {
    QMessageBox::warning(frame, LoadConsoleString(IDS_APP_TITLE), shown);
    return 0;
  });
}

void CDocumentUi::NodeRefreshed(uint32_t nodeId) {
  CMainFrame* frame = &frame_;
  bridge_.Post([this, frame, nodeId]() {
    frame->Selection().DeliverRefresh(nodeId);
    // Shown: the notice is handled, and the progress bar counts it.
    if (CTolviDoc* document = document_.load()) {
      document->NoticeHandled();
      document->UpdateProgress();
    }
  });
}

void CDocumentUi::StatusTextChanged(const std::string& text) {
  CMainFrame* frame = &frame_;
  const QString copy = FromAnsi(text);
  bridge_.Post([frame, copy]() { frame->SetIdleText(copy); });
}

void CDocumentUi::ProgressChanged(int percent) {
  CMainFrame* frame = &frame_;
  if (QThread::currentThread() == frame_.thread()) {
    frame_.SetProgress(percent);
  } else {
    bridge_.Post([frame, percent]() { frame->SetProgress(percent); });
  }
}

int CDocumentUi::AskLogon(const std::string& presetUser, std::string* user,
                          std::string* password) {
  CMainFrame* frame = &frame_;
  // Outlives a caller that gave up at the program's end while the dialog still ran.
  struct Entered {
    QString user;
    QString password;
  };
  auto entered = std::make_shared<Entered>();
  const int ok = bridge_.Send([frame, presetUser, entered]() {
    CLogonDlg dialog(FromAnsi(presetUser), frame);
    if (dialog.exec() != QDialog::Accepted) return 0;
    entered->user = dialog.GetUserName();
    entered->password = dialog.GetPassword();
    return 1;
  });
  if (!ok) return 0;
  *user = ToAnsi(entered->user);
  *password = ToAnsi(entered->password);
  return 1;
}

void CDocumentUi::ShowProtocolError(const std::string& text) {
  const QString shown = "Error: " + FromAnsi(text);
  bridge_.Send([shown]() {
    ShowProtocolErrorText(shown);
    return 0;
  });
}

void CDocumentUi::ShowInformation(const std::string& text) {
  CMainFrame* frame = &frame_;
  const QString shown = FromAnsi(text);
  // Beside the window, not waited for: the unit that says it goes on with the connection.
  bridge_.Post([frame, shown]() {
    auto* box = new QMessageBox(QMessageBox::Information, LoadConsoleString(IDS_APP_TITLE), shown,
                                QMessageBox::Ok, frame);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
  });
}

void CDocumentUi::HostReachabilityChanged(uint64_t hostId, bool reachable, const std::string& text, bool announce) {
  CMainFrame* frame = &frame_;
  const QString shown = FromAnsi(text);
  bridge_.Post([frame, hostId, reachable, shown, announce]() {
    emit frame->Selection().HostReachabilityChanged(hostId, reachable, shown);
    // A box of an earlier outage of the host goes: the host is reached again, or this
    // outage has its own box.
    CloseUnreachableBoxes(hostId, frame);
    // A command's or a page's own box names the host instead: one box for one outage.
    if (reachable || !announce) return;
    // Said once, beside the window, without holding it up: the host's icon and tooltip
    // keep saying it until the agent is reached again.
    auto* box = new QMessageBox(QMessageBox::Warning, LoadConsoleString(IDS_APP_TITLE), shown,
                                QMessageBox::Ok, frame);
    box->setObjectName(kUnreachableBoxName);
    box->setProperty(kUnreachableBoxHost, QVariant::fromValue<qulonglong>(hostId));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
  });
}

void CDocumentUi::HostAdded(uint64_t hostId, uint32_t hostNode) {
  CMainFrame* frame = &frame_;
  bridge_.Send([frame, hostId, hostNode]() {
    frame->Selection().DeliverHostAdded(hostId, hostNode);
    return 0;
  });
}

void CDocumentUi::HostRemoving(uint64_t hostId, uint32_t hostNode) {
  CMainFrame* frame = &frame_;
  bridge_.Send([frame, hostId, hostNode]() {
    frame->Selection().DeliverHostRemoving(hostId, hostNode);
    return 0;
  });
}

void CDocumentUi::HostsReplaced() {
  CMainFrame* frame = &frame_;
  bridge_.Send([frame]() {
    frame->Selection().DeliverHostsReplaced();
    return 0;
  });
}

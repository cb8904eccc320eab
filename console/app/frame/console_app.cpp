#include "console/app/frame/console_app.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "widgets/ansi_text.h"
#include "console/app/frame/dialog_commands.h"
#include "console/app/frame/document_commands_ui.h"
#include "console/app/frame/document_ui.h"
#include "console/app/frame/main_frame.h"
#include "console/app/base/string_table.h"
#include "console/app/base/ui_bridge.h"
#include "console/app/panes/tolvi_list_view.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/app/sheets/protocol_error.h"
#include "console/tolvi_doc.h"
#include "shared/console_protocol.h"

namespace {

CConsoleApp* g_application = nullptr;

}  // namespace

CConsoleApp::CConsoleApp() { g_application = this; }

CConsoleApp::~CConsoleApp() {
  // The worker may wait for the window thread: that wait ends before the document does.
  // So do the commands' units, which use the document and the connection.
  if (documentUi_ != nullptr) documentUi_->Shutdown();
  EndWindowUnits();
  document_.reset();
  if (documentUi_ != nullptr) documentUi_->SetDocument(nullptr);
  frame_.reset();
  documentUi_.reset();
  if (g_application == this) g_application = nullptr;
}

CConsoleApp* CConsoleApp::Get() { return g_application; }

int CConsoleApp::InitInstance(const std::vector<std::string>& arguments) {
  recentFiles_.Load();
  settings_.Load();
  connection_.SetLocalPort(settings_.udpPort);

  frame_ = std::make_unique<CMainFrame>(*this);
  SetProtocolErrorOwner(frame_.get());
  // The frame's commands, a child of the frame (it deletes them).
  new CDocumentCommandsUi(*this, *frame_);
  ConnectDialogCommands(*this, *frame_);
  documentUi_ = std::make_unique<CDocumentUi>(*frame_);
  document_ = std::make_unique<CTolviDoc>(connection_, *documentUi_);
  documentUi_->SetDocument(document_.get());

  // The command line: the first argument that is not a switch names a master list.
  std::string file;
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument[0] != '-') {
      file = argument;
      break;
    }
  }
  bool opened = false;
  if (!file.empty()) {
    opened = OpenDocument(file) != 0;
    if (!opened) NewDocument();
  } else if (!recentFiles_.GetFirst().empty() && settings_.autoloadLastFile != 0) {
    opened = OpenDocument(recentFiles_.GetFirst()) != 0;
    if (!opened) NewDocument();
  } else {
    NewDocument();
  }
  document_->SetRefreshPeriodMs(kSelectionRefreshMs);
  frame_->show();
  return 1;
}

int CConsoleApp::ExitInstance() {
  if (documentUi_ != nullptr) documentUi_->Shutdown();
  EndWindowUnits();
  if (document_ != nullptr) document_->Stop();
  settings_.udpPort = connection_.GetLocalPort();
  settings_.Save();
  recentFiles_.Save();
  return 0;
}

QString CConsoleApp::GetTitle() const {
  if (pathName_.empty()) return "Untitled";
  return QFileInfo(FromAnsi(pathName_)).completeBaseName();
}

void CConsoleApp::UpdateTitle() {
  if (frame_ != nullptr) {
    frame_->setWindowTitle(LoadConsoleString(IDS_APP_TITLE) + " - " + GetTitle() +
                           (modified_ ? "*" : ""));
  }
}

void CConsoleApp::SetModified(bool modified) {
  modified_ = modified;
  UpdateTitle();
}

int CConsoleApp::NewDocument() {
  if (document_ == nullptr) return 0;
  document_->NewDocument();
  pathName_.clear();
  SetModified(false);
  return 1;
}

int CConsoleApp::OpenDocument(const std::string& path) {
  if (document_ == nullptr) return 0;
  std::string error;
  if (!document_->OpenMasterList(path, &error)) {
    // A reason that only says the same again is not repeated.
    const std::string reason = error == "Cannot open " + path + "." ? std::string() : error;
    QMessageBox::warning(frame_.get(), LoadConsoleString(IDS_APP_TITLE),
                         QString("Cannot open %1.%2%3")
                             .arg(FromAnsi(path))
                             .arg(reason.empty() ? "" : "\n")
                             .arg(FromAnsi(reason)));
    // A recent file that cannot be opened leaves the list.
    const std::vector<std::string>& files = recentFiles_.GetFiles();
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i] == path) {
        recentFiles_.Remove(i);
        break;
      }
    }
    return 0;
  }
  pathName_ = path;
  recentFiles_.Add(path);
  SetModified(false);
  return 1;
}

int CConsoleApp::SaveDocument(const std::string& path) {
  if (document_ == nullptr) return 0;
  std::string error;
  if (!document_->SaveMasterList(path, &error)) {
    QMessageBox::warning(frame_.get(), LoadConsoleString(IDS_APP_TITLE),
                         QString("Cannot save %1.\n%2").arg(FromAnsi(path), FromAnsi(error)));
    return 0;
  }
  pathName_ = path;
  recentFiles_.Add(path);
  SetModified(false);
  return 1;
}

int CConsoleApp::SaveModified() {
  if (!modified_) return 1;
  const QMessageBox::StandardButton answer = QMessageBox::question(
      frame_.get(), LoadConsoleString(IDS_APP_TITLE),
      QString("Save changes to %1?").arg(GetTitle()),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer == QMessageBox::Cancel) return 0;
  if (answer == QMessageBox::No) return 1;
  std::string path = pathName_;
  if (path.empty()) {
    // A new list needs a name first; no name given keeps the document open.
    const QString chosen = QFileDialog::getSaveFileName(frame_.get(), "Save As", QString(),
                                                        "Zentavel Files (*.zv)");
    if (chosen.isEmpty()) return 0;
    path = chosen.toStdString();
  }
  return SaveDocument(path);
}

#include "console/app/frame/dialog_commands.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

#include "widgets/ansi_text.h"
#include "console/app/base/command_ids.h"
#include "console/app/base/console_profile.h"
#include "console/app/frame/frame_app.h"
#include "console/app/sheets/game_address_dialog.h"
#include "console/app/sheets/game_server_sheet.h"
#include "console/app/sheets/host_pages.h"
#include "console/app/sheets/host_sheet.h"
#include "console/app/sheets/insert_master_dialog.h"
#include "console/app/frame/document_commands_ui.h"
#include "console/app/frame/main_frame.h"
#include "console/app/base/string_table.h"
#include "console/app/panes/selection_model.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/app/base/ui_bridge.h"
#include "console/app/base/wait_cursor.h"
#include "console/app/sheets/protocol_error.h"
#include "console/document_commands.h"
#include "console/tolvi_doc.h"
#include "console/master_connection.h"
#include "shared/console_protocol.h"

namespace {

// The frame's commands, which start the units of these commands and hear their ends.
CDocumentCommandsUi* Commands(CFrameApp& app) { return CDocumentCommandsUi::Of(app.Frame()); }

// The selected host and its id; false without a selected host.
bool SelectedHost(CFrameApp& app, uint64_t* hostId, std::shared_ptr<CZentavelServer>* host) {
  CMainFrame* frame = app.Frame();
  if (frame == nullptr || app.Document() == nullptr) return false;
  *hostId = frame->Selection().GetSelectedHostId();
  *host = frame->Selection().GetSelectedHost();
  return *host != nullptr;
}

}  // namespace

void OnPropertiesCommand(CFrameApp& app) {
  uint64_t hostId = 0;
  std::shared_ptr<CZentavelServer> host;
  if (!SelectedHost(app, &hostId, &host)) return;
  CMainFrame* frame = app.Frame();
  const CSelectionModel& selection = frame->Selection();
  const std::shared_ptr<CGameServerItem> server = selection.GetSelectedGameServer();
  if (server == nullptr) {
    RunHostSheet(CHostUnit(*app.Document(), hostId), frame);
    return;
  }
  if (!GetCommandStates(host.get(), server.get()).properties) {
    // Said before the sheet opens, not after it was filled in.
    QMessageBox::information(frame, LoadConsoleString(IDS_APP_TITLE), LoadConsoleString(IDS_INSUFFICIENT_RIGHTS));
    return;
  }
  const uint32_t serverNode = selection.GetSelectedGameServerNode();
  CGameServerItem copy(*server);
  CGameServerSheet sheet(LoadConsoleString(IDS_SERVER_CAPTION), &copy, host, false, frame);
  if (sheet.exec() != QDialog::Accepted) return;
  CDocumentCommandsUi* commands = Commands(app);
  if (commands == nullptr) return;
  // The logon check of the host, then its settings write, as one unit of the host.
  commands->StartCommand(
      commands->MakeUnit(hostId, serverNode),
      [copy](CDocumentCommands& core, uint64_t id, uint32_t node) { return core.WriteSettings(id, node, copy); },
      IDS_MODIFY_SERVER_FAILED);
}

namespace {

// The sheet of a new game server with what was entered so far; its OK starts the write.
// A refusal for an address and port in use brings the sheet back with what was entered,
// so another address or port is one change away.
void InsertGameServerSheet(CFrameApp& app, uint64_t hostId, CGameServerItem record) {
  CMainFrame* frame = app.Frame();
  CDocumentCommandsUi* commands = Commands(app);
  const std::shared_ptr<CZentavelServer> host = app.Document() != nullptr ? app.Document()->GetHost(hostId) : nullptr;
  if (frame == nullptr || commands == nullptr || host == nullptr) return;
  CGameServerSheet sheet(LoadConsoleString(IDS_NEW_SERVER_CAPTION), &record, host, true, frame);
  if (sheet.exec() != QDialog::Accepted) return;
  // Written on the unit's thread, read at its end.
  auto added = std::make_shared<CZentavelServer::AddResult>(CZentavelServer::AddResult::Failed);
  auto existing = std::make_shared<CGameServerItem>();
  commands->StartCommand(
      commands->MakeUnit(hostId, 0),
      [record, added, existing](CDocumentCommands& core, uint64_t id, uint32_t) {
        return core.AddGameServer(id, record, added.get(), existing.get());
      },
      IDS_ADD_SERVER_FAILED, [&app, hostId, record, added, existing](const HostUnitResult& result) {
        if (!result.Done() || *added != CZentavelServer::AddResult::AlreadyListed) return;
        QMessageBox::warning(app.Frame(), LoadConsoleString(IDS_APP_TITLE), FromAnsi(GameServerInUseText(*existing)));
        InsertGameServerSheet(app, hostId, record);
      });
}

}  // namespace

void OnInsertGameServerCommand(CFrameApp& app) {
  uint64_t hostId = 0;
  std::shared_ptr<CZentavelServer> selected;
  if (!SelectedHost(app, &hostId, &selected)) return;
  CDocumentCommandsUi* commands = Commands(app);
  if (commands == nullptr) return;
  // A user who may not store game servers is told so before a sheet is filled in; the
  // rights are the host's only after a logon, so the dialogs follow the logon check's end.
  commands->EnsureLogon(hostId, [&app, hostId]() {
    CMainFrame* frame = app.Frame();
    const std::shared_ptr<CZentavelServer> host =
        app.Document() != nullptr ? app.Document()->GetHost(hostId) : nullptr;
    if (frame == nullptr || host == nullptr) return;
    if (!GetCommandStates(host.get(), nullptr).storeServer) {
      QMessageBox::information(frame, LoadConsoleString(IDS_APP_TITLE), LoadConsoleString(IDS_INSUFFICIENT_RIGHTS));
      return;
    }
    CGameTypeDlg typeDialog(host, frame);
    if (typeDialog.exec() != QDialog::Accepted || typeDialog.GetGameType() == nullptr) return;
    const std::vector<uint32_t> addresses = host->GetHostAddresses();
    CGameServerItem record(addresses.empty() ? 0 : addresses.front(), 0);
    record.InitFromGameType(typeDialog.GetGameType());
    InsertGameServerSheet(app, hostId, std::move(record));
  });
}

void OnInsertMasterCommand(CFrameApp& app) {
  CMainFrame* frame = app.Frame();
  if (frame == nullptr || app.Document() == nullptr) return;
  CInsertMasterDlg dialog(frame);
  if (dialog.exec() != QDialog::Accepted) return;
  const CZentavelServer entered = dialog.GetHost();
  uint64_t hostId = 0;
  {
    CWaitCursor wait;
    hostId = app.Document()->AddMaster(entered);
    if (hostId != 0 && frame->GetTreeView() != nullptr) frame->GetTreeView()->AddHostNode(hostId, true);
  }
  if (hostId == 0) {
    // Listed already: the list is as it was, and the administrator hears why.
    QMessageBox::information(frame, LoadConsoleString(IDS_APP_TITLE),
                             FromAnsi(AlreadyListedText(entered.GetAddress())));
    return;
  }
  app.SetModified(true);
}

void OnGeneralSettingsCommand(CFrameApp& app) {
  CMainFrame* frame = app.Frame();
  bool displayChanged = false;
  if (!RunGeneralSettings(app.Settings(), app.Connection(), frame, &displayChanged)) return;
  if (!displayChanged || frame == nullptr) return;
  frame->Action(ID_SERVER_PORTS)->setChecked(app.Settings().showPorts != 0);
  frame->Action(ID_SERVER_ADDRESSES)->setChecked(app.Settings().showAddresses != 0);
  frame->RedrawServers();
  frame->UpdateDescription();
}

void ConnectDialogCommands(CFrameApp& app, CMainFrame& frame) {
  auto handle = [&app, &frame](uint32_t id, void (*command)(CFrameApp&)) {
    QAction* action = frame.Action(id);
    action->setEnabled(true);
    QObject::connect(action, &QAction::triggered, &frame, [&app, command]() { command(app); });
  };
  handle(ID_PROPERTIES, &OnPropertiesCommand);
  handle(ID_INSERT_SERVER, &OnInsertGameServerCommand);
  handle(ID_INSERT_MASTER, &OnInsertMasterCommand);
  handle(ID_GENERAL_SETTINGS, &OnGeneralSettingsCommand);
}

#include "console/app/frame/document_commands_ui.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "widgets/ansi_text.h"
#include "console/app/base/command_ids.h"
#include "console/app/base/console_profile.h"
#include "console/app/frame/frame_app.h"
#include "console/app/about/help_window.h"
#include "console/app/frame/main_frame.h"
#include "console/app/sheets/modify_property_dialog.h"
#include "console/app/panes/rules_view.h"
#include "console/app/base/string_table.h"
#include "console/app/panes/tolvi_list_view.h"
#include "console/app/panes/selection_model.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/app/scheduler/scheduler_dialog.h"
#include "console/app/base/ui_bridge.h"
#include "console/app/sheets/protocol_error.h"
#include "console/game_type_entry.h"
#include "console/master_connection.h"
#include "shared/gof_values.h"

CDocumentCommandsUi::CDocumentCommandsUi(CFrameApp& app, CMainFrame& frame)
    : QObject(&frame), app_(app), frame_(frame) {
  setObjectName("documentCommands");
  auto handle = [this](uint32_t id, auto&& handler) {
    if (QAction* action = frame_.Action(id)) connect(action, &QAction::triggered, this, handler);
  };
  handle(ID_START_SERVER, [this]() { OnStart(); });
  handle(ID_STOP_SERVER, [this]() { OnStop(); });
  handle(ID_LOGON, [this]() { OnLogon(); });
  handle(ID_HELP_CONTENTS, [this]() { ShowHelp("index.html"); });
  // Scheduler: the dialog of the selected host, once it is logged on.
  if (QAction* scheduler = frame_.Action(ID_SCHEDULER)) scheduler->setEnabled(true);
  handle(ID_SCHEDULER, [this]() {
    CTolviDoc* document = app_.Document();
    if (frame_.GetTreeView() == nullptr || document == nullptr) return;
    const uint64_t hostId = frame_.Selection().GetSelectedHostId();
    if (frame_.Selection().GetSelectedHost() == nullptr) return;
    // Its reading of the schedule checks the host's logon first.
    RunSchedulerDialog(CHostUnit(*document, app_.Connection(), hostId), &frame_);
  });
  handle(ID_MODIFY_PROPERTY, [this]() {
    if (CRulesView* rules = frame_.GetRulesView()) rules->OnModifyProperty();
  });
  if (QAction* contents = frame_.Action(ID_HELP_CONTENTS)) contents->setEnabled(true);
  // F1: the help page of the pane in use.
  auto* paneHelp = new QAction(&frame_);
  paneHelp->setObjectName("helpForPane");
  paneHelp->setShortcut(QKeySequence(Qt::Key_F1));
  paneHelp->setShortcutContext(Qt::WindowShortcut);
  frame_.addAction(paneHelp);
  connect(paneHelp, &QAction::triggered, this, [this]() { ShowHelp(PageOfFocus()); });
  UpdateStates();
}

CDocumentCommandsUi::~CDocumentCommandsUi() = default;

CDocumentCommandsUi* CDocumentCommandsUi::Of(const CMainFrame* frame) {
  return frame != nullptr ? frame->findChild<CDocumentCommandsUi*>("documentCommands",
                                                                    Qt::FindDirectChildrenOnly)
                          : nullptr;
}

CommandResult CDocumentCommandsUi::RunCommand(const std::function<CommandResult(CDocumentCommands&)>& body,
                                              std::string* errorText) {
  CTolviDoc* document = app_.Document();
  CMasterConnection* connection = &app_.Connection();
  CommandResult result = CommandResult::NoLogon;
  errorText->clear();
  if (document == nullptr) return result;
  RunOffWindowThread(&frame_, [&](const std::shared_ptr<CUnitCancel>& cancel) {
    CDocumentCommands core(*document, *connection, cancel);
    result = body(core);
    *errorText = core.GetErrorText();
    return 0;
  });
  return result;
}

QString CDocumentCommandsUi::PageOfFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  for (const QWidget* widget = focus; widget != nullptr; widget = widget->parentWidget()) {
    if (widget == frame_.GetConsoleView()) return "console.html";
    if (widget == frame_.GetRulesView()) return "properties.html";
    if (widget == frame_.GetListView()) return "lists.html";
    if (widget == frame_.GetTreeView()) return "tree.html";
  }
  return "index.html";
}

void CDocumentCommandsUi::UpdateStates() {
  if (app_.Document() == nullptr) return;
  const CSelectionModel& selection = frame_.Selection();
  const std::shared_ptr<CZentavelServer> host = selection.GetSelectedHost();
  const std::shared_ptr<CGameServerItem> server = selection.GetSelectedGameServer();
  const CommandStates states = GetCommandStates(host.get(), server.get());
  auto enable = [this](uint32_t id, bool on) {
    if (QAction* action = frame_.Action(id)) action->setEnabled(on);
  };
  enable(ID_PROPERTIES, states.properties);
  enable(ID_INSERT_SERVER, states.insertServer);
  enable(ID_START_SERVER, states.start);
  enable(ID_STOP_SERVER, states.stop);
  enable(ID_LOGON, states.logon);
  enable(ID_SCHEDULER, states.scheduler);
  CRulesView* rules = frame_.GetRulesView();
  enable(ID_MODIFY_PROPERTY, rules != nullptr && rules->CanModifyProperty() != 0);
}

void CDocumentCommandsUi::Report(CommandResult result, uint32_t failureString,
                                 const std::string& errorText) {
  if (result == CommandResult::Failed || result == CommandResult::Gone) {
    QString text = LoadConsoleString(failureString);
    if (!errorText.empty()) text += "\n\n" + FromAnsi(errorText);
    QMessageBox::warning(&frame_, LoadConsoleString(IDS_APP_TITLE), text);
  } else if (result == CommandResult::NoLogon && !errorText.empty()) {
    ShowProtocolErrorText("Error: " + FromAnsi(errorText));
  }
}

int CDocumentCommandsUi::WriteConsole(const std::string& text) {
  if (app_.Document() == nullptr) return 0;
  const CSelectionModel& selection = frame_.Selection();
  const uint64_t hostId = selection.GetSelectedHostId();
  if (hostId == 0) return 0;
  const uint32_t node = selection.GetSelectedGameServerNode();
  std::string error;
  const CommandResult result =
      RunCommand([&](CDocumentCommands& core) { return core.WriteConsole(hostId, node, text); }, &error);
  Report(result, IDS_WRITE_CONSOLE_FAILED, error);
  return result == CommandResult::Done ? 1 : 0;
}

void CDocumentCommandsUi::SetStartupProperty(uint64_t hostId, uint32_t serverNode, const std::string& name,
                                             const std::string& value, uint32_t flags) {
  std::string error;
  const CommandResult result = RunCommand(
      [&](CDocumentCommands& core) { return core.SetStartupProperty(hostId, serverNode, name, value, flags); },
      &error);
  Report(result, IDS_MODIFY_SERVER_FAILED, error);
}

bool CDocumentCommandsUi::EnsureLogon(uint64_t hostId) {
  std::string error;
  const CommandResult result = RunCommand([&](CDocumentCommands& core) { return core.EnsureLogon(hostId); }, &error);
  Report(result, 0, error);
  return result == CommandResult::Done;
}

bool CDocumentCommandsUi::SelectedGameServer(uint64_t* hostId, uint32_t* node) const {
  if (app_.Document() == nullptr) return false;
  const CSelectionModel& selection = frame_.Selection();
  *hostId = selection.GetSelectedHostId();
  *node = selection.GetSelectedGameServerNode();
  return *hostId != 0 && *node != 0;
}

void CDocumentCommandsUi::OnStart() {
  uint64_t hostId = 0;
  uint32_t node = 0;
  if (!SelectedGameServer(&hostId, &node)) return;
  std::string error;
  const CommandResult result =
      RunCommand([&](CDocumentCommands& core) { return core.StartGameServer(hostId, node); }, &error);
  Report(result, IDS_START_FAILED, error);
  if (result != CommandResult::Done) return;
  // The game needs a moment before its first query answers; the window stays usable, and
  // each start gets its own refresh.
  ++pendingRefreshes_;
  QTimer::singleShot(startRefreshDelayMs_, this, [this, node]() {
    --pendingRefreshes_;
    if (app_.Document() != nullptr) app_.Document()->QueueRefresh(node);
  });
}

void CDocumentCommandsUi::OnStop() {
  uint64_t hostId = 0;
  uint32_t node = 0;
  if (!SelectedGameServer(&hostId, &node)) return;
  std::string error;
  const CommandResult result =
      RunCommand([&](CDocumentCommands& core) { return core.StopGameServer(hostId, node); }, &error);
  Report(result, IDS_STOP_FAILED, error);
}

void CDocumentCommandsUi::OnLogon() {
  CTolviDoc* document = app_.Document();
  if (document == nullptr) return;
  const uint64_t hostId = frame_.Selection().GetSelectedHostId();
  if (document->GetHost(hostId) == nullptr) return;
  document->SelectHostOnConnection(hostId);
  std::string error;
  // The logon flow shows its own messages; whatever it gave, the host is refreshed.
  Report(RunCommand([&](CDocumentCommands& core) { return core.Logon(hostId); }, &error), 0, error);
  if (app_.Document() != nullptr) app_.Document()->QueueRefresh(app_.Document()->FindHostNode(hostId));
  UpdateStates();
}

void CDocumentCommandsUi::RunMethod(const CGofMethod& method,
                                    std::shared_ptr<const GameTypeEntry> game) {
  std::vector<std::string> args;
  for (size_t n = 0; n < method.parameters.size(); ++n) {
    ModifyPropertyOptions prompt;
    prompt.title = LoadConsoleString(IDS_PARAMETER_TITLE)
                       .replace("%s", FromAnsi(method.display))
                       .replace("%d", QString::number(n + 1));
    prompt.property = std::make_shared<CGofProperty>(method.parameters[n]);
    prompt.hideBrowserBox = true;
    prompt.nameEditable = false;
    prompt.gameType = game;
    CModifyPropertyDlg dialog(prompt, &frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    std::string stored;
    ToStoredValue(dialog.GetProperty(), dialog.GetValue(), &stored);
    args.push_back(stored);
  }
  std::string command;
  if (!BuildMethodCommand(method, args, &command)) {
    QMessageBox::warning(&frame_, LoadConsoleString(IDS_APP_TITLE),
                         LoadConsoleString(IDS_WRITE_CONSOLE_FAILED));
    return;
  }
  WriteConsole(command);
}

void CDocumentCommandsUi::ShowHelp(const QString& page) {
  if (help_ == nullptr) {
    help_ = new CHelpWindow(&frame_);
  }
  help_->ShowPage(page);
}

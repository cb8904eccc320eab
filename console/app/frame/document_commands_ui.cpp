/*
 * Turns the frame's menu actions into units of work on a host and keeps those actions enabled or
 * disabled to match the selection. A command fixes its host and game server ids in a CHostUnit,
 * then passes through StartCommand, which returns at once and handles the end later. The end runs
 * the command's own handler, renews the action states, reports the result and emits CommandEnded,
 * in that order. Console text, property writes, logon checks, start and stop differ only in the
 * body they hand over. Prompts and help windows run directly on the window thread.
 */
#include "console/app/frame/document_commands_ui.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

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

// The actions must exist in the frame by now, since each is looked up once here and a missing one
// is passed over. Using this object as the context of the connections ends them when it goes.
CDocumentCommandsUi::CDocumentCommandsUi(CFrameApp& app, CMainFrame& frame)
    : QObject(&frame), app_(app), frame_(frame) {
  // Of() searches the frame's direct children for exactly this name, so the name and the frame as
  // parent must both stay.
  setObjectName("documentCommands");
  auto handle = [this](uint32_t id, auto&& handler) {
    if (QAction* action = frame_.Action(id)) connect(action, &QAction::triggered, this, handler);
  };
  handle(ID_START_SERVER, [this]() { OnStart(); });
  // A started game server's Start comes back once a refresh has shown it (the core ends
  // its pending start).
  connect(&frame_.Selection(), &CSelectionModel::NodeRefreshed, this, [this](uint32_t) { UpdateStates(); });
  handle(ID_STOP_SERVER, [this]() { OnStop(); });
  handle(ID_LOGON, [this]() { OnLogon(); });
  handle(ID_HELP_CONTENTS, [this]() { ShowHelp("index.html"); });
  // Scheduler: the dialog of the selected host, once it is logged on.
  if (QAction* scheduler = frame_.Action(ID_SCHEDULER)) scheduler->setEnabled(true);
  handle(ID_SCHEDULER, [this]() {
    CTolviDoc* document = app_.Document();
    // Checked at each trigger, because the document can be null before the start made it and after
    // the end.
    if (frame_.GetTreeView() == nullptr || document == nullptr) return;
    const uint64_t hostId = frame_.Selection().GetSelectedHostId();
    if (frame_.Selection().GetSelectedHost() == nullptr) return;
    // Its reading of the schedule checks the host's logon first.
    RunSchedulerDialog(CHostUnit(*document, hostId), &frame_);
  });
  handle(ID_MODIFY_PROPERTY, [this]() {
    if (CRulesView* rules = frame_.GetRulesView()) rules->OnModifyProperty();
  });
  if (QAction* contents = frame_.Action(ID_HELP_CONTENTS)) contents->setEnabled(true);
  // F1: the help page of the pane in use.
  auto* paneHelp = new QAction(&frame_);
  paneHelp->setObjectName("helpForPane");
  paneHelp->setShortcut(QKeySequence(Qt::Key_F1));
  // Window scope lets F1 work whichever pane of the frame has the focus; PageOfFocus then picks
  // the page.
  paneHelp->setShortcutContext(Qt::WindowShortcut);
  frame_.addAction(paneHelp);
  connect(paneHelp, &QAction::triggered, this, [this]() { ShowHelp(PageOfFocus()); });
  // Sets the first states once everything is hooked up. Without a document it changes nothing, and
  // the actions keep the states they have.
  UpdateStates();
}

CDocumentCommandsUi::~CDocumentCommandsUi() = default;

CDocumentCommandsUi* CDocumentCommandsUi::Of(const CMainFrame* frame) {
  return frame != nullptr ? frame->findChild<CDocumentCommandsUi*>("documentCommands",
                                                                    Qt::FindDirectChildrenOnly)
                          : nullptr;
}

// Needs a document, which is dereferenced here; OnStart, OnStop and OnLogon test for one before
// they come here. A serverNode of 0 makes a unit for the host alone.
CHostUnit CDocumentCommandsUi::MakeUnit(uint64_t hostId, uint32_t serverNode) const {
  return CHostUnit(*app_.Document(), hostId, serverNode);
}

// Reads the selection once, so a command goes to what was selected when it was chosen, even if the
// selection moves before the unit ends.
CHostUnit CDocumentCommandsUi::SelectedUnit() const {
  const CSelectionModel& selection = frame_.Selection();
  return MakeUnit(selection.GetSelectedHostId(), selection.GetSelectedGameServerNode());
}

QString CDocumentCommandsUi::PageOfFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  // Climbs from the focused widget through its parents, so focus in an editor inside a pane still
  // counts as that pane. With no focus the loop never runs and the contents page is used.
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
  PaneSelection panes;
  // Without a list view, panes keeps its defaults.
  if (const CTolviListView* list = frame_.GetListView()) {
    panes.listFocus = list->hasFocus();
    panes.listRows = !list->selectedItems().isEmpty();
    panes.listPlayers = list->GetMode() == CTolviListView::Mode::Players;
  }
  const CommandStates states = GetCommandStates(host.get(), server.get(), panes);
  auto enable = [this](uint32_t id, bool on) {
    if (QAction* action = frame_.Action(id)) action->setEnabled(on);
  };
  enable(ID_PROPERTIES, states.properties);
  enable(ID_INSERT_SERVER, states.insertServer);
  enable(ID_START_SERVER, states.start);
  enable(ID_STOP_SERVER, states.stop);
  enable(ID_LOGON, states.logon);
  enable(ID_SCHEDULER, states.scheduler);
  enable(ID_KICK, states.kick);
  enable(ID_DELETE, states.deleteItem);
  CRulesView* rules = frame_.GetRulesView();
  // The rules view decides this one from its own state, not GetCommandStates.
  enable(ID_MODIFY_PROPERTY, rules != nullptr && rules->CanModifyProperty() != 0);
}

// Without a document, or with host id 0, nothing starts: neither then nor CommandEnded is called.
// Otherwise then runs for failures too, so a handler that needs success must check result.Done().
void CDocumentCommandsUi::StartCommand(const CHostUnit& unit, CHostUnit::CommandBody body, uint32_t failureString,
                                       CHostUnit::EndHandler then) {
  if (app_.Document() == nullptr || unit.GetHostId() == 0) return;
  // Heard while this object lives: it goes with the frame.
  unit.Start(this, &frame_, std::move(body), [this, failureString, then = std::move(then)](const HostUnitResult& result) {
    // The command's own state first, so the window behind a failure box shows it ended.
    if (then) then(result);
    UpdateStates();
    CHostUnit::Report(&frame_, result, failureString);
    // Emitted last, so a listener finds the handler run and the states renewed.
    emit CommandEnded(static_cast<int>(result.result));
  });
}

// All texts go to the core in one call of one unit, and the body owns them because it runs after
// this method has returned.
void CDocumentCommandsUi::WriteConsole(const CHostUnit& unit, std::vector<std::string> texts,
                                       CHostUnit::EndHandler then) {
  StartCommand(
      unit,
      [texts = std::move(texts)](CDocumentCommands& core, uint64_t hostId, uint32_t node) {
        return core.WriteConsole(hostId, node, texts);
      },
      IDS_WRITE_CONSOLE_FAILED, std::move(then));
}

void CDocumentCommandsUi::SetStartupProperty(const CHostUnit& unit, const std::string& name,
                                             const std::string& value, uint32_t flags) {
  StartCommand(
      unit,
      [name, value, flags](CDocumentCommands& core, uint64_t hostId, uint32_t node) {
        return core.SetStartupProperty(hostId, node, name, value, flags);
      },
      IDS_MODIFY_SERVER_FAILED);
}

// The check concerns the host alone, hence node 0. The callback runs inside StartCommand's end
// handler, so a dialog it opens holds back the state update and CommandEnded until it closes.
void CDocumentCommandsUi::EnsureLogon(uint64_t hostId, std::function<void()> then) {
  StartCommand(
      MakeUnit(hostId, 0), [](CDocumentCommands& core, uint64_t id, uint32_t) { return core.EnsureLogon(id); }, 0,
      [then = std::move(then)](const HostUnitResult& result) {
        if (result.Done() && then) then();
      });
}

void CDocumentCommandsUi::OnStart() {
  if (app_.Document() == nullptr) return;
  const CHostUnit unit = SelectedUnit();
  // Both ids are needed: with only a host selected the node is 0 and there is nothing to start.
  if (unit.GetHostId() == 0 || unit.GetServerNode() == 0) return;
  // Shown starting at once, its Start off until the start failed or a refresh showed it.
  NoteStartChosen(*app_.Document(), unit.GetServerNode());
  app_.Document()->SetStatusText(kStartingText);
  // Has to follow NoteStartChosen for Start to go off now; StartCommand itself renews the states
  // only at the unit's end.
  UpdateStates();
  StartCommand(
      unit,
      [](CDocumentCommands& core, uint64_t hostId, uint32_t server) { return core.StartGameServer(hostId, server); },
      IDS_START_FAILED, [this](const HostUnitResult&) {
        CTolviDoc* document = app_.Document();
        // Runs after success and failure alike. The text is cleared only if it is still the
        // starting text, so a message set meanwhile stays.
        if (document != nullptr && document->GetStatusText() == kStartingText) document->SetStatusText("");
      });
}

void CDocumentCommandsUi::OnStop() {
  if (app_.Document() == nullptr) return;
  const CHostUnit unit = SelectedUnit();
  if (unit.GetHostId() == 0 || unit.GetServerNode() == 0) return;
  StartCommand(
      unit, [](CDocumentCommands& core, uint64_t hostId, uint32_t node) { return core.StopGameServer(hostId, node); },
      IDS_STOP_FAILED);
}

void CDocumentCommandsUi::OnLogon() {
  CTolviDoc* document = app_.Document();
  if (document == nullptr) return;
  const uint64_t hostId = frame_.Selection().GetSelectedHostId();
  // Also covers an empty selection or a host no longer in the document.
  if (document->GetHost(hostId) == nullptr) return;
  document->SelectHostOnConnection(hostId);
  // The logon flow shows its own messages; whatever it gave, the host is refreshed.
  StartCommand(
      MakeUnit(hostId, 0), [](CDocumentCommands& core, uint64_t id, uint32_t) { return core.Logon(id); }, 0);
}

// Collects every argument before anything is sent, so a cancel at any prompt drops the whole call.
// A method without parameters skips the prompts and is built at once.
void CDocumentCommandsUi::RunMethod(const CHostUnit& unit, const CGofMethod& method,
                                    std::shared_ptr<const GameTypeEntry> game) {
  std::vector<std::string> args;
  for (size_t n = 0; n < method.parameters.size(); ++n) {
    ModifyPropertyOptions prompt;
    // The number shown counts from 1: for the second parameter n is 1 and %d becomes 2.
    prompt.title = LoadConsoleString(IDS_PARAMETER_TITLE)
                       .replace("%s", FromAnsi(method.display))
                       .replace("%d", QString::number(n + 1));
    // The prompt gets its own copy of the parameter, leaving the method's definition untouched.
    prompt.property = std::make_shared<CGofProperty>(method.parameters[n]);
    prompt.hideBrowserBox = true;
    prompt.nameEditable = false;
    prompt.gameType = game;
    CModifyPropertyDlg dialog(prompt, &frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    std::string stored;
    ToStoredValue(dialog.GetProperty(), dialog.GetValue(), &stored);
    // Pushed in parameter order, so args[n] belongs to method.parameters[n] when the command is
    // built.
    args.push_back(stored);
  }
  std::string command;
  if (!BuildMethodCommand(method, args, &command)) {
    QMessageBox::warning(&frame_, LoadConsoleString(IDS_APP_TITLE),
                         LoadConsoleString(IDS_WRITE_CONSOLE_FAILED));
    return;
  }
  // Uses the unit given by the caller, so a selection changed during the prompts does not redirect
  // the command.
  WriteConsole(unit, {std::move(command)});
}

void CDocumentCommandsUi::ShowHelp(const QString& page) {
  // Made at first use and kept, so later calls turn the same window to another page; GetHelpWindow
  // returns null until then.
  if (help_ == nullptr) {
    help_ = new CHelpWindow(&frame_);
  }
  help_->ShowPage(page);
}

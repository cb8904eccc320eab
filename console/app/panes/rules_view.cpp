/*
 * Lists the properties of the selected game server and lets the administrator change one. A
 * selection update refills the rows and records the host id and server node; later actions look
 * the records up again from those ids. A change is edited in a modal dialog, then goes out as a
 * console command if the server was running when the dialog opened, or as a start-up property if
 * it was stopped.
 */
#include "console/app/panes/rules_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>

#include "widgets/ansi_text.h"
#include "console/app/base/command_ids.h"
#include "console/app/base/console_profile.h"
#include "console/app/sheets/game_server_sheet.h"
#include "console/app/panes/pane_host.h"
#include "console/app/panes/selection_model.h"
#include "console/app/sheets/modify_property_dialog.h"
#include "console/app/base/string_table.h"
#include "console/document_commands.h"
#include "console/game_type_entry.h"
#include "console/tolvi_doc.h"

namespace {

// Item data role on column 0 that carries a row's property flags.
constexpr int kFlagsRole = Qt::UserRole;
constexpr int kInitialNameWidth = 110;
constexpr int kInitialValueWidth = 220;

}  // namespace

CRulesView::CRulesView(CPaneHost& host, QWidget* parent) : CListViewEx(parent), host_(host) {
  setObjectName("rulesView");
  SetFullRowSel(true);
  // The row that Modify Property acts on stays visible while another pane has the focus.
  SetShowSelectionAlways(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setSectionsClickable(false);
  InsertColumn("Property", Qt::AlignLeft, kInitialNameWidth);
  InsertColumn("Value", Qt::AlignLeft, kInitialValueWidth);
  // Runs after both columns exist, because their present widths serve as the defaults.
  LoadColumnWidths();
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this]() { OnModifyProperty(); });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this]() {
    // Commands() is null until the host has made them, so a selection change before that updates
    // nothing.
    if (auto* commands = host_.Commands()) commands->UpdateStates();
  });
  // The properties of the selection, whenever what it shows changes.
  const CSelectionModel& selection = host_.Selection();
  // Passing this as the context ends the connection with the view; the captured selection outlives
  // the panes.
  connect(&selection, &CSelectionModel::SelectionUpdated, this,
          [this, &selection]() { FillProperties(selection.GetSelectedHostId(), selection.GetSelectedGameServerNode()); });
}

void CRulesView::LoadColumnWidths() {
  setColumnWidth(0, GetProfileInt(kSettingsSection, "PropView cx1", columnWidth(0)));
  setColumnWidth(1, GetProfileInt(kSettingsSection, "PropView cx2", columnWidth(1)));
}

// The entry names must stay the same as in LoadColumnWidths, or saved widths are not found again.
void CRulesView::SaveColumnWidths() const {
  WriteProfileInt(kSettingsSection, "PropView cx1", columnWidth(0));
  WriteProfileInt(kSettingsSection, "PropView cx2", columnWidth(1));
}

// Looked up on each call instead of being kept, so callers get the document's present record and
// must handle null. Id 0 means no host.
std::shared_ptr<CZentavelServer> CRulesView::Host() const {
  CTolviDoc* document = host_.Document();
  return document != nullptr && hostId_ != 0 ? document->GetHost(hostId_) : nullptr;
}

std::shared_ptr<CGameServerItem> CRulesView::Server() const {
  CTolviDoc* document = host_.Document();
  return document != nullptr && serverNode_ != 0 ? document->GetNodeGameServer(serverNode_)
                                                 : nullptr;
}

// Gives 0 for a row that does not exist, the same as for a row without flags.
uint32_t CRulesView::GetRowFlags(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item != nullptr ? item->data(0, kFlagsRole).toUInt() : 0;
}

void CRulesView::FillProperties(uint64_t hostId, uint32_t serverNode) {
  // The row of the same name stays selected across a refresh of the same game server, so
  // that Modify Property acts on the property the administrator picked.
  const int selectedRow = GetFirstSelected();
  // Read before clear() deletes the items, and compared with the old ids before they are
  // overwritten. Another game server leaves the name empty, so its first row gets selected.
  const QString selectedName = hostId == hostId_ && serverNode == serverNode_ && selectedRow >= 0
                                   ? topLevelItem(selectedRow)->text(0)
                                   : QString();
  // Host() and Server() below work from these members, so they are set first. They are set even
  // when the lookup fails, which leaves the pane empty.
  hostId_ = hostId;
  serverNode_ = serverNode;
  clear();
  const std::shared_ptr<CZentavelServer> host = Host();
  const std::shared_ptr<CGameServerItem> server = Server();
  if (host == nullptr || server == nullptr) return;
  QList<QTreeWidgetItem*> rows;
  for (const PropertyRow& row : GetPropertyRows(*server)) {
    auto* item = new QTreeWidgetItem(QStringList{FromAnsi(row.name), FromAnsi(row.value)});
    item->setIcon(0, StateImage(row.flags));
    // Kept on the item itself, so the flags move with the row when the list is sorted.
    item->setData(0, kFlagsRole, row.flags);
    rows.append(item);
  }
  addTopLevelItems(rows);
  // Sorting comes before the selection is worked out, since it changes the row indexes.
  sortItems(0, Qt::AscendingOrder);
  if (topLevelItemCount() == 0) return;
  // Row 0 is the fallback when the earlier property is no longer listed.
  int select = 0;
  if (!selectedName.isEmpty()) {
    const QList<QTreeWidgetItem*> same = findItems(selectedName, Qt::MatchExactly, 0);
    if (!same.isEmpty()) select = indexOfTopLevelItem(same.first());
  }
  SelectOnly(select);
  // Makes the row current for the keyboard; NoUpdate leaves the selection made by SelectOnly as it
  // is.
  setCurrentItem(topLevelItem(select), 0, QItemSelectionModel::NoUpdate);
}

// Answers for the selected row; 0 when there is no host, game server or selected row, otherwise
// what CanModifyPropertyRow decides from the row's flags.
int CRulesView::CanModifyProperty() const {
  const std::shared_ptr<CZentavelServer> host = Host();
  const std::shared_ptr<CGameServerItem> server = Server();
  const int row = GetFirstSelected();
  if (host == nullptr || server == nullptr || row < 0) return 0;
  return CanModifyPropertyRow(*host, *server, GetRowFlags(row));
}

// Serves both the double click and the context menu, so it checks for itself that the change is
// allowed.
void CRulesView::OnModifyProperty() {
  const int row = GetFirstSelected();
  if (row < 0 || !CanModifyProperty()) return;
  std::shared_ptr<CGameServerItem> server = Server();
  CPaneCommands* commands = host_.Commands();
  if (server == nullptr || commands == nullptr) return;
  // The game server shown now is the one the change goes to, whatever is selected while
  // the editor is open or while the change waits.
  const CHostUnit unit = commands->MakeUnit(hostId_, serverNode_);
  // Taken before the dialog opens; it decides below between a console command and a start-up
  // property, even if the state changes meanwhile.
  const bool running = server->GetState() != 0;
  ModifyPropertyOptions options;
  // The row's texts and flags are copied now, because a refresh while the dialog is open rebuilds
  // the rows and can shift or remove this one.
  options.name = ToAnsi(topLevelItem(row)->text(0));
  options.value = ToAnsi(topLevelItem(row)->text(1));
  options.flags = GetRowFlags(row) & kRowBrowserVisible;
  options.nameEditable = false;
  options.gameType = server->GetGameType();
  // The record is not held while the dialog runs: the worker may replace it.
  server.reset();
  CModifyPropertyDlg dialog(options, this);
  // The dialog runs its own event loop, so the commands may have gone by the time it closes.
  if (dialog.exec() != QDialog::Accepted || host_.Commands() == nullptr) return;
  if (running) {
    std::string command;
    // When no command can be built from the name and value, the administrator is told and nothing
    // is sent.
    if (!BuildRuleCommand(options.gameType->gof, dialog.GetProperty(), dialog.GetValue(),
                          dialog.GetFlags(), &command)) {
      QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE),
                           LoadConsoleString(IDS_WRITE_CONSOLE_FAILED));
      return;
    }
    commands->WriteConsole(unit, {command});
    return;
  }
  // Refused where typed, as the game server sheet refuses it: the agent would refuse it.
  if (options.gameType != nullptr &&
      !AcceptStartupValue(this, *options.gameType, dialog.GetName(), dialog.GetValue(), dialog.GetFlags())) {
    return;
  }
  commands->SetStartupProperty(unit, dialog.GetName(), dialog.GetValue(), dialog.GetFlags());
}

void CRulesView::contextMenuEvent(QContextMenuEvent* event) {
  QTreeWidgetItem* item = itemAt(event->pos());
  if (item == nullptr) return;
  // The clicked row is selected first, because both CanModifyProperty and OnModifyProperty act on
  // the selected row, not on the mouse position.
  SelectOnly(indexOfTopLevelItem(item));
  QMenu menu("Property", this);
  menu.setObjectName("propertyMenu");
  QAction* modify = menu.addAction("&Modify Property...");
  modify->setObjectName(QString("command%1").arg(ID_MODIFY_PROPERTY));
  modify->setEnabled(CanModifyProperty() != 0);
  connect(modify, &QAction::triggered, this, [this]() { OnModifyProperty(); });
  QMenu* execute = menu.addMenu("Execute Command");
  execute->setObjectName("menuExecuteCommand");
  host_.FillExecuteMenu(execute);
  menu.exec(event->globalPos());
}

#include "console/app/panes/tolvi_list_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "widgets/ansi_text.h"
#include "console/app/base/command_ids.h"
#include "console/app/base/console_profile.h"
#include "console/app/base/string_table.h"
#include "console/app/panes/game_images.h"
#include "console/app/panes/pane_host.h"
#include "console/app/panes/selection_model.h"
#include "console/game_type_entry.h"
#include "console/tolvi_doc.h"
#include "shared/gof_values.h"

namespace {

constexpr int kRowRole = Qt::UserRole;  // server rows: node id; player rows: player index

struct ColumnKind {
  const char* title;
  Qt::Alignment alignment;
  int width;
};

constexpr ColumnKind kPlayerColumns[] = {
    {"Name", Qt::AlignLeft, 100}, {"Score", Qt::AlignRight, 50},
    {"Address", Qt::AlignLeft, 100}, {"Ping", Qt::AlignRight, 50}};
constexpr ColumnKind kServerColumns[] = {
    {"Name", Qt::AlignLeft, 100},   {"Address", Qt::AlignLeft, 100},
    {"Level", Qt::AlignLeft, 100},  {"Players", Qt::AlignRight, 50},
    {"Players", Qt::AlignRight, 50}, {"Address", Qt::AlignLeft, 100},
    {"Game", Qt::AlignLeft, 100}};

// A player as the rows know it across a refill: the same id under the same name.
bool SamePlayer(const PlayerInfo& a, const PlayerInfo& b) {
  return a.id == b.id && a.name == b.name;
}

}  // namespace

CTolviListView::CTolviListView(CPaneHost& host, CSelectionModel& selection)
    : CListViewEx(nullptr), host_(host), selection_(selection) {
  selection_.SetListSelection([this]() { return GetSelectedServerNode(); });
  header()->setSectionsClickable(true);
  header()->setMinimumSectionSize(kMinimumColumnWidth);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (mode_ != Mode::Players || column < 0 || column >= static_cast<int>(kinds_.size())) return;
    host_.Document()->SetSortKey(static_cast<uint32_t>(kinds_[column]), false);
    SortRows();
  });
  // The console pane types to the game server of the first selected row: the rows show
  // their selection while another pane has the focus.
  SetShowSelectionAlways(true);
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this]() {
    if (refilling_) return;
    told_ = GetSelectedServerNode();
    selection_.NoteListSelection(mode_ == Mode::Servers);
  });
  connect(&selection_, &CSelectionModel::SelectionChanged, this, [this]() {
    kept_ = {};  // a new choice starts with no row selected
    OnUpdate(0);
  });
  connect(&selection_, &CSelectionModel::NodeRefreshed, this, &CTolviListView::OnNodeRefreshed);
  connect(&selection_, &CSelectionModel::NodesChanging, this, &CTolviListView::KeepSelectionAndEmpty);
  connect(&selection_, &CSelectionModel::HostRemoving, this, &CTolviListView::DeleteRowsOfHost);
  // Until a node is current (the tree has none before the window first gets the focus)
  // the list is the empty list of servers, with its columns.
  SetColumns(Mode::Servers);
}

CTolviListView::~CTolviListView() { selection_.SetListSelection(nullptr); }

void CTolviListView::SetColumns(Mode mode) {
  SaveColumnWidths();
  DeleteAllColumns();
  players_.clear();
  mode_ = mode;
  if (mode == Mode::Players) {
    kinds_ = {0, 1, 3};
    for (int kind : kinds_) {
      InsertColumn(kPlayerColumns[kind].title, kPlayerColumns[kind].alignment,
                   kPlayerColumns[kind].width);
    }
  } else {
    kinds_ = {0, 2, 3, 6};
    for (int kind : kinds_) {
      InsertColumn(kServerColumns[kind].title, kServerColumns[kind].alignment,
                   kServerColumns[kind].width);
    }
  }
  LoadColumnWidths();
}

void CTolviListView::SaveColumnWidths() {
  if (mode_ == Mode::None) return;
  const char* section = mode_ == Mode::Players ? "Player Cols" : "Server Cols";
  for (size_t column = 0; column < kinds_.size(); ++column) {
    const std::string entry = "ColType " + std::to_string(kinds_[column]);
    WriteProfileInt(section, entry.c_str(), columnWidth(static_cast<int>(column)));
  }
}

void CTolviListView::LoadColumnWidths() {
  const char* section = mode_ == Mode::Players ? "Player Cols" : "Server Cols";
  for (size_t column = 0; column < kinds_.size(); ++column) {
    const std::string entry = "ColType " + std::to_string(kinds_[column]);
    const int width =
        GetProfileInt(section, entry.c_str(), columnWidth(static_cast<int>(column)));
    setColumnWidth(static_cast<int>(column), std::max(width, kMinimumColumnWidth));
  }
}

void CTolviListView::DeleteAllRows() {
  clear();
  players_.clear();
}

void CTolviListView::KeepSelectionAndEmpty(uint32_t hostNode) {
  kept_ = {};
  // Another document (hostNode 0) names other nodes: nothing of its rows is kept.
  if (mode_ == Mode::Servers && hostNode != 0) {
    for (const QTreeWidgetItem* row : selectedItems()) kept_.selected.push_back(row->data(0, kRowRole).toUInt());
    if (currentItem() != nullptr) kept_.current = currentItem()->data(0, kRowRole).toUInt();
  }
  // The rows come back with the refill that follows, selected as they were: the document
  // keeps the selected game server meanwhile.
  refilling_ = !kept_.selected.empty();
  DeleteAllRows();
  refilling_ = false;
}

void CTolviListView::ResetCurrentHost() {
  hostUnset_ = true;
  listsAllHosts_ = false;
  currentHost_ = 0;
}

QTreeWidgetItem* CTolviListView::FindRowByNode(uint32_t nodeId) const {
  if (mode_ != Mode::Servers) return nullptr;
  for (int row = 0; row < topLevelItemCount(); ++row) {
    if (topLevelItem(row)->data(0, kRowRole).toUInt() == nodeId) return topLevelItem(row);
  }
  return nullptr;
}

void CTolviListView::OnNodeRefreshed(uint32_t nodeId) {
  CTolviDoc* document = host_.Document();
  ServerTreeNode node;
  if (document == nullptr || !document->FindNode(nodeId, &node)) return;
  if (node.kind == NodeKind::Host) {
    ResetCurrentHost();
    OnUpdate(0);
  } else if (node.kind == NodeKind::GameServer) {
    OnUpdate(nodeId);
  }
}

void CTolviListView::OnUpdate(uint32_t hintNode) {
  CTolviDoc* document = host_.Document();
  if (document == nullptr) return;
  setUpdatesEnabled(false);
  // The tree's own game server only: a selected server row does not turn the list into
  // that server's players.
  const uint32_t treeNode = selection_.GetCurrentNode();
  ServerTreeNode selected;
  const bool serverSelected = document->FindNode(treeNode, &selected) &&
                              selected.kind == NodeKind::GameServer;
  const std::shared_ptr<CGameServerItem> server =
      serverSelected ? document->GetNodeGameServer(treeNode) : nullptr;
  if (serverSelected) {
    if (mode_ != Mode::Players) SetColumns(Mode::Players);
    hostUnset_ = true;
    // The players selected before a refill of the same game server stay selected, so that
    // Kick acts on the players the administrator picked.
    std::vector<PlayerInfo> selectedPlayers;
    std::optional<PlayerInfo> currentPlayer;
    if (playersNode_ == treeNode) {
      for (const QTreeWidgetItem* row : selectedItems()) {
        if (const PlayerInfo* player = PlayerOfRow(row)) selectedPlayers.push_back(*player);
      }
      if (const PlayerInfo* player = PlayerOfRow(currentItem())) currentPlayer = *player;
    }
    DeleteAllRows();
    playersNode_ = treeNode;
    if (server != nullptr) {
      players_ = server->GetPlayers();
      for (size_t i = 0; i < players_.size(); ++i) {
        const PlayerInfo& player = players_[i];
        auto* row = new QTreeWidgetItem();
        row->setData(0, kRowRole, static_cast<qulonglong>(i));
        row->setIcon(0, host_.GetImageList().value(kImagePlayer));
        row->setText(0, FromAnsi(player.name));
        for (size_t column = 1; column < kinds_.size(); ++column) {
          const int kind = kinds_[column];
          const QString text = kind == 1   ? QString::number(player.score)
                               : kind == 2 ? FromAnsi(player.address)
                                           : QString::number(player.ping);
          row->setText(static_cast<int>(column), text);
        }
        addTopLevelItem(row);
      }
    }
    SortRows();
    for (int index = 0; index < topLevelItemCount(); ++index) {
      QTreeWidgetItem* row = topLevelItem(index);
      const PlayerInfo* player = PlayerOfRow(row);
      if (player == nullptr) continue;
      if (currentPlayer.has_value() && SamePlayer(*player, *currentPlayer)) {
        setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
      }
      for (const PlayerInfo& chosen : selectedPlayers) {
        if (SamePlayer(*player, chosen)) row->setSelected(true);
      }
    }
  } else {
    playersNode_ = 0;
    const uint64_t host = selection_.GetSelectedHostId();
    const bool all = selection_.IsRootSelected();
    if (mode_ != Mode::Servers) {
      SetColumns(Mode::Servers);
      hostUnset_ = true;
    }
    const bool sameHost = !hostUnset_ && listsAllHosts_ == all && (all || currentHost_ == host);
    if (!sameHost) {
      hostUnset_ = false;
      listsAllHosts_ = all;
      currentHost_ = host;
      refilling_ = true;
      DeleteAllRows();
      if (all) {
        for (uint64_t id : document->GetHostIds()) AddHostRows(id);
      } else if (host != 0) {
        AddHostRows(host);
      }
      for (int index = 0; index < topLevelItemCount(); ++index) {
        QTreeWidgetItem* row = topLevelItem(index);
        const uint32_t node = row->data(0, kRowRole).toUInt();
        if (node == kept_.current) setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
        if (std::find(kept_.selected.begin(), kept_.selected.end(), node) != kept_.selected.end()) {
          row->setSelected(true);
        }
      }
      kept_ = {};
      refilling_ = false;
      // The selection is told only when it is not what it was before the rows went (one
      // of its game servers is gone).
      if (GetSelectedServerNode() != told_) selection_.NoteListSelection(true);
    } else if (hintNode != 0) {
      QTreeWidgetItem* row = FindRowByNode(hintNode);
      if (row != nullptr) {
        UpdateServerRow(row);
      } else {
        AddGameServerRow(hintNode);
      }
    }
  }
  setUpdatesEnabled(true);
}

const PlayerInfo* CTolviListView::PlayerOfRow(const QTreeWidgetItem* row) const {
  if (row == nullptr || mode_ != Mode::Players) return nullptr;
  const size_t index = row->data(0, kRowRole).toULongLong();
  return index < players_.size() ? &players_[index] : nullptr;
}

void CTolviListView::AddHostRows(uint64_t hostId) {
  for (uint32_t node : host_.Document()->GetGameServerNodes(hostId)) {
    AddGameServerRow(node);
  }
}

void CTolviListView::AddGameServerRow(uint32_t nodeId) {
  ServerTreeNode node;
  if (!host_.Document()->FindNode(nodeId, &node) || node.kind != NodeKind::GameServer) return;
  if (!listsAllHosts_ && node.hostId != currentHost_) return;
  auto* row = new QTreeWidgetItem();
  row->setData(0, kRowRole, nodeId);
  addTopLevelItem(row);
  UpdateServerRow(row);
}

void CTolviListView::UpdateServerRow(QTreeWidgetItem* row) {
  const uint32_t nodeId = row->data(0, kRowRole).toUInt();
  const std::shared_ptr<CGameServerItem> server = host_.Document()->GetNodeGameServer(nodeId);
  ServerTreeNode node;
  // Gone from its host's list until the tree catches up.
  if (server == nullptr || !host_.Document()->FindNode(nodeId, &node)) return;
  const std::shared_ptr<CZentavelServer> host = host_.Document()->GetHost(node.hostId);
  if (host == nullptr) return;
  const ConsoleSettings& settings = host_.Settings();
  row->setIcon(0, host_.GetImageList().value(host_.GameImages().ServerImage(*host, *server)));
  // Starting or not answering: nothing of an answer to show.
  const QString noAnswer = FromAnsi(server->GetNoAnswerText());
  for (size_t column = 0; column < kinds_.size(); ++column) {
    QString text;
    switch (kinds_[column]) {
      case 0:
        text = FromAnsi(server->GetDisplayName(settings.showAddresses != 0,
                                               settings.showPorts != 0));
        break;
      case 2:
        if (!noAnswer.isEmpty()) {
          text = QString("(%1)").arg(noAnswer);
        } else {
          text = FromAnsi(server->GetState() != 0 ? server->GetRuleCurrentLevel()
                                                  : server->GetProperty("Initial Level"));
        }
        break;
      case 3: {
        // A silent or starting server's player count is not known: not shown as 0.
        const int maximum = std::atoi(server->GetProperty("Maximum Players").c_str());
        text = !noAnswer.isEmpty()
                   ? QString("- / %1").arg(maximum)
                   : QString("%1 / %2").arg(std::atoi(server->GetRule("Current Players").c_str())).arg(maximum);
        break;
      }
      case 6:
        text = FromAnsi(server->GetGameTypeId());
        break;
      default:
        break;
    }
    row->setText(static_cast<int>(column), text);
  }
}

void CTolviListView::InvalidateIfServerMode() {
  if (mode_ != Mode::Servers) return;
  for (int row = 0; row < topLevelItemCount(); ++row) UpdateServerRow(topLevelItem(row));
  viewport()->update();
}

void CTolviListView::DeleteRowsOfHost(uint64_t hostId, uint32_t hostNode) {
  if (mode_ == Mode::Players) {
    // The players of a game server of this host go with it.
    const std::shared_ptr<CZentavelServer> host = selection_.GetSelectedHost();
    if (host != nullptr && host == host_.Document()->GetHost(hostId)) DeleteAllRows();
    return;
  }
  for (int row = topLevelItemCount() - 1; row >= 0; --row) {
    const uint32_t nodeId = topLevelItem(row)->data(0, kRowRole).toUInt();
    ServerTreeNode node;
    const bool ofHost = nodeId == hostNode || !host_.Document()->FindNode(nodeId, &node) ||
                        node.hostId == hostId;
    if (ofHost) delete takeTopLevelItem(row);
  }
}

uint32_t CTolviListView::GetSelectedServerNode() const {
  if (mode_ != Mode::Servers) return 0;
  const int row = GetFirstSelected();
  return row >= 0 ? topLevelItem(row)->data(0, kRowRole).toUInt() : 0;
}

void CTolviListView::SortRows() {
  if (mode_ != Mode::Players || !selection_.IsReady()) return;
  if (selection_.GetSelectedGameServer() == nullptr) return;
  // The document's sort, which only the administrator's header clicks change.
  uint32_t key = 0;
  int32_t direction = 1;
  host_.Document()->GetPlayerSort(&key, &direction);
  // Taking the rows out drops their selection: it comes back once they are in order.
  const QList<QTreeWidgetItem*> selected = selectedItems();
  QTreeWidgetItem* current = currentItem();
  QList<QTreeWidgetItem*> rows;
  while (topLevelItemCount() > 0) rows.append(takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const PlayerInfo& pa = players_[a->data(0, kRowRole).toULongLong()];
    const PlayerInfo& pb = players_[b->data(0, kRowRole).toULongLong()];
    return ComparePlayers(key, direction, pa, pb) < 0;
  });
  addTopLevelItems(rows);
  if (current != nullptr) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* row : selected) row->setSelected(true);
}

void CTolviListView::OnDelete() {
  if (selectedItems().isEmpty()) return;
  if (mode_ == Mode::Servers) {
    DeleteSelectedServers();
  } else if (mode_ == Mode::Players) {
    KickSelectedPlayers();
  }
}

void CTolviListView::DeleteSelectedServers() {
  // Node ids first, before the question: a refresh that ends while it is open, or a
  // deletion, refills these rows.
  std::vector<uint32_t> nodes;
  for (int row = 0; row < topLevelItemCount(); ++row) {
    if (topLevelItem(row)->isSelected()) nodes.push_back(topLevelItem(row)->data(0, kRowRole).toUInt());
  }
  if (host_.Settings().confirmDeletion &&
      QMessageBox::question(this, "Confirm Deletion", "Delete the currently selected servers?") !=
          QMessageBox::Yes) {
    return;
  }
  for (uint32_t node : nodes) emit DeleteNodeRequested(node);
}

void CTolviListView::KickSelectedPlayers() {
  // The rows' own copies, taken before the question: a refresh that ends while it is open
  // refills the rows without their selection, and the worker may have replaced the
  // record's player list since.
  std::vector<PlayerInfo> chosen;
  for (int row = 0; row < topLevelItemCount(); ++row) {
    if (!topLevelItem(row)->isSelected()) continue;
    const size_t index = topLevelItem(row)->data(0, kRowRole).toULongLong();
    if (index < players_.size()) chosen.push_back(players_[index]);
  }
  // So is their game server: every kick goes to it, whatever is selected while the
  // question is open or while the kicks wait for the connection.
  CPaneCommands* commands = host_.Commands();
  if (commands == nullptr) return;
  const CHostUnit unit = commands->SelectedUnit();
  if (host_.Settings().confirmKick &&
      QMessageBox::question(this, LoadConsoleString(IDS_APP_TITLE),
                            LoadConsoleString(IDS_CONFIRM_KICK)) != QMessageBox::Yes) {
    return;
  }
  const uint32_t serverNode = unit.GetServerNode();
  const std::shared_ptr<CGameServerItem> server = host_.Document()->GetNodeGameServer(serverNode);
  if (server == nullptr || unit.GetHost() == nullptr) return;
  KickCommands kick = BuildKickCommands(server->GetGameType()->gof, chosen);
  if (!kick.hasMethod) {
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE),
                         LoadConsoleString(IDS_NO_KICK_METHOD));
    return;
  }
  if (!kick.refusedText.empty()) {
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), FromAnsi(kick.refusedText));
  }
  if (kick.commands.empty()) return;
  // One unit for all of them. The rows go at once: the refresh that the kick queues fills
  // them again.
  commands->WriteConsole(unit, std::move(kick.commands));
  DeleteAllRows();
}

void CTolviListView::contextMenuEvent(QContextMenuEvent* event) {
  QTreeWidgetItem* row = itemAt(viewport()->mapFrom(this, event->pos()));
  QMenu menu(this);
  auto add = [&](uint32_t id, const QString& text) {
    QAction* frameAction = host_.Action(id);
    QAction* action = menu.addAction(text);
    action->setEnabled(frameAction != nullptr && frameAction->isEnabled());
    if (frameAction != nullptr) connect(action, &QAction::triggered, frameAction, &QAction::trigger);
  };
  if (mode_ == Mode::Servers && row != nullptr) {
    add(ID_REFRESH, "&Refresh");
    QMenu* execute = menu.addMenu("Execute Command");
    host_.FillExecuteMenu(execute);
    menu.addSeparator();
    add(ID_PROPERTIES, "&Properties");
  } else if (mode_ == Mode::Servers) {
    add(ID_PROPERTIES, "&Properties");
  } else if (mode_ == Mode::Players && row != nullptr) {
    add(ID_REFRESH, "Refresh");
    menu.addSeparator();
    add(ID_KICK, "&Kick Selected Player");
  } else if (mode_ == Mode::Players) {
    add(ID_REFRESH, "&Refresh");  // bound to Refresh: the item would otherwise do nothing
  } else {
    return;
  }
  menu.exec(event->globalPos());
}

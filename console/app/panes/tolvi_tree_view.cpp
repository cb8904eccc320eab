/*
 * Shows the document's hosts and game servers as tree items and turns the user's current item into
 * the console's selection. Announcements arrive through selection_'s signals and rebuild or redraw
 * items; a new current item goes the other way, through SyncCurrentNode and then
 * OnSelectionChanged to Choose. While busy_ is set, the model still learns the current node but
 * nothing is chosen. An entry must leave items_ whenever its item is deleted, or FindItem would
 * return a dangling pointer.
 */
#include "console/app/panes/tolvi_tree_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>

#include "widgets/ansi_text.h"
#include "console/app/base/command_ids.h"
#include "console/app/base/console_profile.h"
#include "console/app/base/string_table.h"
#include "console/app/panes/game_images.h"
#include "console/app/panes/pane_host.h"
#include "console/app/panes/selection_model.h"
#include "console/document_commands.h"
#include "console/game_type_entry.h"

namespace {

constexpr int kNodeRole = Qt::UserRole;

}  // namespace

CTolviTreeView::CTolviTreeView(CPaneHost& host, CSelectionModel& selection)
    : host_(host), selection_(selection) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);  // no lines at the root
  setIconSize(QSize(16, 16));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  // The sync runs even under busy_, because PopulateHostNode relies on the model's queries right
  // after it has rebuilt items; OnSelectionChanged is the part that busy_ stops.
  connect(this, &QTreeWidget::currentItemChanged, this, [this]() {
    SyncCurrentNode();
    OnSelectionChanged();
  });
  connect(this, &QTreeWidget::itemChanged, this, &CTolviTreeView::OnItemChanged);
  connect(&selection_, &CSelectionModel::RefreshDone, this, &CTolviTreeView::OnRefreshDone);
  connect(&selection_, &CSelectionModel::HostReachabilityChanged, this, &CTolviTreeView::ShowHostReachability);
  connect(&selection_, &CSelectionModel::HostAdded, this, [this](uint64_t hostId) { AddHostNode(hostId, false); });
  connect(&selection_, &CSelectionModel::HostRemoving, this, &CTolviTreeView::RemoveHostNode);
  connect(&selection_, &CSelectionModel::HostsReplaced, this, &CTolviTreeView::BuildTree);
}

// clear() deletes the items, so the pointers to them are dropped too and the model's node becomes
// 0. busy_ ends up false whatever it was before, which is why BuildTree sets it again afterwards.
void CTolviTreeView::DeleteAllNodes() {
  busy_ = true;
  clear();
  items_.clear();
  SyncCurrentNode();
  rootItem_ = nullptr;
  busy_ = false;
}

void CTolviTreeView::BuildTree() {
  CTolviDoc* document = host_.Document();
  DeleteAllNodes();
  selection_.SetReady(false);
  busy_ = true;
  rootItem_ = new QTreeWidgetItem(QStringList{LoadConsoleString(IDS_ALL_SERVERS)});
  rootItem_->setIcon(0, host_.GetImageList().value(kImageAllServers));
  rootItem_->setData(0, kNodeRole, document->GetRootNode());
  rootItem_->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  addTopLevelItem(rootItem_);
  items_.insert(document->GetRootNode(), rootItem_);
  // Released before the hosts go in: the first one made current has to reach Choose.
  busy_ = false;
  bool first = true;
  for (uint64_t hostId : document->GetHostIds()) {
    AddHostNode(hostId, first);
    first = false;
  }
  selection_.SetReady(true);
  // No host to select: the panes show that nothing is.
  if (currentItem() == nullptr) OnSelectionChanged();
}

// A host that already has an item is at most selected, so a repeated announcement adds no second
// item. Even with select false the host can become current: PopulateHostNode takes it when neither
// a host nor the root is selected.
void CTolviTreeView::AddHostNode(uint64_t hostId, bool select) {
  CTolviDoc* document = host_.Document();
  const std::shared_ptr<CZentavelServer> host = document->GetHost(hostId);
  const uint32_t nodeId = document->FindHostNode(hostId);
  if (host == nullptr || nodeId == 0 || rootItem_ == nullptr) return;
  if (QTreeWidgetItem* shown = FindItem(nodeId)) {
    if (select) setCurrentItem(shown);
    return;
  }
  const bool wasBusy = busy_;
  busy_ = true;
  auto* item = new QTreeWidgetItem(QStringList{FromAnsi(host->GetName())});
  item->setIcon(0, host_.GetImageList().value(host->IsReachable() ? kImageHost : kImageHostGrey));
  item->setData(0, kNodeRole, nodeId);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
  rootItem_->addChild(item);
  // Has to precede PopulateHostNode, which looks the host's item up by node and returns when there
  // is none.
  items_.insert(nodeId, item);
  busy_ = wasBusy;
  PopulateHostNode(nodeId);
  if (select) {
    rootItem_->setExpanded(true);
    item->setExpanded(true);
    setCurrentItem(item);
  }
}

// Callers set busy_ first: taking out the current child makes Qt move the current item on, and
// such a stopover must not be chosen. The final sync tells the model where it came to rest.
void CTolviTreeView::RemoveChildItems(QTreeWidgetItem* hostItem) {
  while (hostItem->childCount() > 0) {
    QTreeWidgetItem* child = hostItem->takeChild(0);
    items_.remove(child->data(0, kNodeRole).toUInt());
    delete child;
  }
  SyncCurrentNode();
}

// Replaces the children instead of comparing them, so the selection is carried over by node id,
// not by pointer. Say nodes 7 and 8 are shown with 8 current, and the document now lists 8 and 9:
// both items are deleted, two are made, and the new item of 8 becomes current. Had 8 gone, the
// host's item would be.
void CTolviTreeView::PopulateHostNode(uint32_t hostNodeId) {
  CTolviDoc* document = host_.Document();
  QTreeWidgetItem* hostItem = FindItem(hostNodeId);
  ServerTreeNode node;
  if (hostItem == nullptr || !document->FindNode(hostNodeId, &node)) return;
  busy_ = true;
  selection_.SetReady(false);
  const bool hadSelectedChild = currentItem() != nullptr && currentItem()->parent() == hostItem;
  const uint32_t selectedChild = hadSelectedChild ? GetSelectedNodeId() : 0;
  RemoveChildItems(hostItem);
  for (uint32_t serverNode : document->GetGameServerNodes(node.hostId)) {
    AddGameServerItem(hostItem, serverNode);
  }
  // The game server that was selected stays selected when its host still lists it.
  if (hadSelectedChild) {
    QTreeWidgetItem* again = FindItem(selectedChild);
    // Under busy_ this syncs the model without calling Choose. Choosing refreshes the node, and a
    // finished refresh leads back here through OnRefreshDone, so the two would keep setting each
    // other off.
    setCurrentItem(again != nullptr ? again : hostItem);
  }
  selection_.SetReady(true);
  busy_ = false;
  // With nothing selected the host takes the selection; busy_ is off by now, so this one does go
  // to Choose.
  if (GetSelectedHostId() == 0 && !IsRootSelected()) {
    hostItem->setExpanded(true);
    setCurrentItem(hostItem);
  }
}

void CTolviTreeView::AddGameServerItem(QTreeWidgetItem* hostItem, uint32_t nodeId) {
  ServerTreeNode node;
  if (!host_.Document()->FindNode(nodeId, &node)) return;
  auto* item = new QTreeWidgetItem();
  item->setData(0, kNodeRole, nodeId);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  hostItem->addChild(item);
  items_.insert(nodeId, item);
  UpdateGameServerItem(item);
}

// Reads the node from the item, so the item must carry its id already. A display name Alpha with
// the no-answer text Timeout shows as "Alpha (Timeout)"; the suffix is formatted on its own, so a
// %1 inside a server's name stays as it is.
void CTolviTreeView::UpdateGameServerItem(QTreeWidgetItem* item) {
  const uint32_t nodeId = item->data(0, kNodeRole).toUInt();
  ServerTreeNode node;
  const std::shared_ptr<CGameServerItem> server = host_.Document()->GetNodeGameServer(nodeId);
  if (server == nullptr || !host_.Document()->FindNode(nodeId, &node)) return;
  const std::shared_ptr<CZentavelServer> host = host_.Document()->GetHost(node.hostId);
  if (host == nullptr) return;
  const ConsoleSettings& settings = host_.Settings();
  const bool wasBusy = busy_;
  busy_ = true;
  QSignalBlocker quiet(this);  // not a rename
  QString text = FromAnsi(server->GetDisplayName(settings.showAddresses != 0, settings.showPorts != 0));
  const QString noAnswer = FromAnsi(server->GetNoAnswerText());
  if (!noAnswer.isEmpty()) text += QString(" (%1)").arg(noAnswer);
  item->setText(0, text);
  item->setIcon(0, host_.GetImageList().value(host_.GameImages().ServerImage(*host, *server)));
  busy_ = wasBusy;
}

// Game server texts depend on the address and port settings, so they are built anew here. Updating
// an item leaves the map itself unchanged, which keeps the iterator valid.
void CTolviTreeView::Repaint() {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    ServerTreeNode node;
    if (host_.Document()->FindNode(it.key(), &node) && node.kind == NodeKind::GameServer) {
      UpdateGameServerItem(it.value());
    }
  }
  viewport()->update();
}

void CTolviTreeView::ShowHostReachability(uint64_t hostId, bool reachable, const QString& text) {
  CTolviDoc* document = host_.Document();
  if (document == nullptr) return;
  QTreeWidgetItem* item = FindItem(document->FindHostNode(hostId));
  if (item == nullptr) return;
  item->setIcon(0, host_.GetImageList().value(reachable ? kImageHost : kImageHostGrey));
  item->setToolTip(0, reachable ? QString() : text);
}

void CTolviTreeView::OnRefreshDone(uint32_t nodeId) {
  CTolviDoc* document = host_.Document();
  if (document == nullptr) return;
  ServerTreeNode node;
  // A node deleted meanwhile: the notice is dropped.
  if (!document->FindNode(nodeId, &node) || FindItem(nodeId) == nullptr) return;
  if (node.kind == NodeKind::Host) {
    const std::shared_ptr<CZentavelServer> host = document->GetHost(node.hostId);
    // Goes before PopulateHostNode, whose new items ask the same GameImages for their icons.
    if (host != nullptr) host_.GameImages().Learn(*host);
    const bool reachable = host == nullptr || host->IsReachable();
    FindItem(nodeId)->setIcon(0, host_.GetImageList().value(reachable ? kImageHost : kImageHostGrey));
    PopulateHostNode(nodeId);
  } else if (node.kind == NodeKind::GameServer) {
    UpdateGameServerItem(FindItem(nodeId));
  }
}

// The children go first so that their entries leave items_: deleting the host's item would delete
// them as well, but keep their pointers in the map.
void CTolviTreeView::RemoveHostNode(uint64_t, uint32_t hostNode) {
  QTreeWidgetItem* item = FindItem(hostNode);
  if (item == nullptr) return;
  const bool wasBusy = busy_;
  busy_ = true;
  RemoveChildItems(item);
  items_.remove(hostNode);
  delete item;
  SyncCurrentNode();
  busy_ = wasBusy;
}

bool CTolviTreeView::HasSelection() const { return selection_.HasSelection(); }

bool CTolviTreeView::IsRootSelected() const { return selection_.IsRootSelected(); }

bool CTolviTreeView::IsReady() const { return selection_.IsReady(); }

uint32_t CTolviTreeView::GetSelectedNodeId() const {
  return currentItem() != nullptr ? currentItem()->data(0, kNodeRole).toUInt() : 0;
}

void CTolviTreeView::SyncCurrentNode() { selection_.SetCurrentNode(GetSelectedNodeId()); }

uint32_t CTolviTreeView::GetSelectedGameServerNode() const {
  return selection_.GetSelectedGameServerNode();
}

std::shared_ptr<CGameServerItem> CTolviTreeView::GetSelectedGameServer() const {
  return selection_.GetSelectedGameServer();
}

uint64_t CTolviTreeView::GetSelectedHostId() const { return selection_.GetSelectedHostId(); }

std::shared_ptr<CZentavelServer> CTolviTreeView::GetSelectedHost() const {
  return selection_.GetSelectedHost();
}

// busy_ is set before Choose because the model informs others, which may move the current item in
// turn; the check above then stops a nested choice.
void CTolviTreeView::OnSelectionChanged() {
  if (busy_) return;
  busy_ = true;
  selection_.Choose(GetSelectedNodeId());
  busy_ = false;
}

// Qt sends itemChanged for icons and tooltips too, for instance from ShowHostReachability. The
// text is then still the host's name, RenameHost returns false, and the document is not marked as
// modified.
void CTolviTreeView::OnItemChanged(QTreeWidgetItem* item, int) {
  if (busy_ || item == nullptr) return;
  ServerTreeNode node;
  const uint32_t nodeId = item->data(0, kNodeRole).toUInt();
  if (!host_.Document()->FindNode(nodeId, &node) || node.kind != NodeKind::Host) return;
  if (!host_.Document()->RenameHost(node.hostId, ToAnsi(item->text(0)))) {
    // Refused or the same: the item shows the host's name.
    if (const std::shared_ptr<CZentavelServer> host = host_.Document()->GetHost(node.hostId)) {
      // Writing the name back would otherwise arrive here as another edit.
      QSignalBlocker quiet(this);
      item->setText(0, FromAnsi(host->GetName()));
    }
    return;
  }
  // The master list stores the name: a rename is a change to save.
  host_.SetModified(true);
  selection_.AnnounceRenamed();
}

// Checks and asks, then leaves the removal to DeleteNode. The root, an empty selection and a game
// server whose host's command states rule out deletion all end it without a message.
void CTolviTreeView::OnDelete() {
  const uint32_t selected = GetSelectedNodeId();
  ServerTreeNode node;
  if (selected == 0 || !host_.Document()->FindNode(selected, &node)) return;
  if (node.kind == NodeKind::Root) return;
  if (node.kind == NodeKind::Host) {
    if (host_.Settings().confirmDeletion &&
        QMessageBox::question(this, "Confirm Deletion",
                              "Delete the currently selected Zentavel master?") !=
            QMessageBox::Yes) {
      return;
    }
    // Dropping a master changes the list to be saved; a game server is deleted on its agent, so
    // that branch sets no such mark.
    host_.SetModified(true);
  } else {
    const std::shared_ptr<CZentavelServer> host = host_.Document()->GetHost(node.hostId);
    if (!GetCommandStates(host.get(), nullptr).deleteServer) return;
    if (host_.Settings().confirmDeletion &&
        QMessageBox::question(this, "Confirm Deletion",
                              "Delete the currently selected game server?") !=
            QMessageBox::Yes) {
      return;
    }
  }
  selection_.SetReady(false);
  DeleteNode(selected);
  selection_.SetReady(true);
}

void CTolviTreeView::DeleteNode(uint32_t nodeId) {
  CTolviDoc* document = host_.Document();
  ServerTreeNode node;
  if (!document->FindNode(nodeId, &node)) return;
  if (node.kind == NodeKind::GameServer) {
    // Off the window thread: the logon check, then the delete (the game server is looked
    // up again by its node after the check, which may have shown its dialog).
    CPaneCommands* commands = host_.Commands();
    if (commands == nullptr) return;
    // The function captures nothing and gets the host id and node as arguments, so it touches
    // neither this view nor its items while it runs off the UI thread.
    commands->StartCommand(
        commands->MakeUnit(node.hostId, nodeId),
        [](CDocumentCommands& core, uint64_t hostId, uint32_t server) { return core.DeleteSettings(hostId, server); },
        IDS_REMOVE_FAILED);
    return;
  }
  if (node.kind != NodeKind::Host) return;
  // The document announces the removal before it removes anything (HostRemoving): the
  // host's rows and items go while their nodes are still known.
  busy_ = true;
  // busy_ keeps items that become current during the removal from being chosen; RemoveHostNode
  // puts it back to true, and the call after the release chooses the one that remains.
  document->RemoveMaster(node.hostId);
  busy_ = false;
  OnSelectionChanged();
}

// The clicked item becomes the selection before the menu opens, because the entries trigger frame
// actions that are not told which item was clicked. The root is selected too but gets no menu.
void CTolviTreeView::contextMenuEvent(QContextMenuEvent* event) {
  QTreeWidgetItem* item = itemAt(event->pos());
  if (item == nullptr) return;
  setCurrentItem(item);
  ServerTreeNode node;
  if (!host_.Document()->FindNode(item->data(0, kNodeRole).toUInt(), &node)) return;
  QMenu menu(this);
  // An entry copies the enabled state of the frame's action as the menu is built and triggers that
  // action when picked. An id without an action gives a greyed entry.
  auto add = [&](uint32_t id, const QString& text) {
    QAction* frameAction = host_.Action(id);
    QAction* action = menu.addAction(text);
    action->setEnabled(frameAction != nullptr && frameAction->isEnabled());
    if (frameAction != nullptr) connect(action, &QAction::triggered, frameAction, &QAction::trigger);
  };
  if (node.kind == NodeKind::Host) {
    menu.setTitle("Group");
    add(ID_REFRESH, "&Refresh\tF5");
    menu.addSeparator();
    add(ID_INSERT_SERVER, "Insert Game &Server\tIns");
    add(ID_DELETE, "&Delete Zentavel Master\tDel");
    menu.addSeparator();
    add(ID_PROPERTIES, "Properties");
  } else if (node.kind == NodeKind::GameServer) {
    menu.setTitle("Server");
    add(ID_REFRESH, "&Refresh");
    QMenu* execute = menu.addMenu("Execute Command");
    host_.FillExecuteMenu(execute);
    menu.addSeparator();
    add(ID_PROPERTIES, "&Properties");
  } else {
    return;
  }
  menu.exec(event->globalPos());
}

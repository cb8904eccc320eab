/*
 * Holds the current tree node and turns document events into ordered signals. The document is
 * fetched anew through document_ in each call and node ids are looked up again, so a missing
 * document or a dropped node yields 0, null or no signal. The selection queries combine the tree's
 * node with the list's first selected server row.
 */
#include "console/app/panes/selection_model.h"

#include "console/tolvi_doc.h"

CSelectionModel::CSelectionModel(std::function<CTolviDoc*()> document, QObject* parent)
    : QObject(parent), document_(std::move(document)) {}

void CSelectionModel::Choose(uint32_t nodeId) {
  current_ = nodeId;
  // current_ is already set here because slots of SelectionChanged read it back, as the list does
  // when it refills.
  if (CTolviDoc* document = document_()) document->SelectNode(nodeId);
  emit SelectionChanged(nodeId);
  emit SelectionUpdated();
}

void CSelectionModel::NoteListSelection(bool serverRows) {
  // While the list shows players its callback returns 0, so selecting a player clears the
  // document's list server.
  if (CTolviDoc* document = document_()) document->SetListServerNode(ListSelection());
  if (serverRows) emit SelectionUpdated();
}

void CSelectionModel::DeliverRefresh(uint32_t nodeId) {
  const CTolviDoc* document = document_();
  ServerTreeNode node;
  // A node deleted meanwhile: the notice is dropped.
  if (document == nullptr || !document->FindNode(nodeId, &node)) return;
  // Must precede RefreshDone: the list notes its selected node ids and empties its rows before the
  // tree changes. A game server's row is only redrawn, so it skips this.
  if (node.kind == NodeKind::Host) emit NodesChanging(nodeId);
  emit RefreshDone(nodeId);
  AnnounceRefreshed(nodeId);
}

void CSelectionModel::DeliverHostAdded(uint64_t hostId, uint32_t hostNode) {
  emit NodesChanging(hostNode);
  emit HostAdded(hostId, hostNode);
  AnnounceRefreshed(hostNode);
}

void CSelectionModel::DeliverHostsReplaced() {
  emit NodesChanging(0);
  emit HostsReplaced();
}

void CSelectionModel::AnnounceRefreshed(uint32_t nodeId) {
  emit NodeRefreshed(nodeId);
  const CTolviDoc* document = document_();
  ServerTreeNode node;
  if (document == nullptr || !document->FindNode(nodeId, &node)) return;
  // With game server 7 selected, a refresh of server 9 stops at NodeRefreshed.
  if (node.kind == NodeKind::Host || nodeId == GetSelectedGameServerNode()) emit SelectionUpdated();
}

bool CSelectionModel::IsRootSelected() const {
  const CTolviDoc* document = document_();
  return document != nullptr && current_ != 0 && current_ == document->GetRootNode();
}

uint32_t CSelectionModel::GetSelectedGameServerNode() const {
  const CTolviDoc* document = document_();
  if (document == nullptr) return 0;
  ServerTreeNode node;
  // A root, host or dropped node falls through to the list's row.
  if (current_ != 0 && document->FindNode(current_, &node) && node.kind == NodeKind::GameServer) {
    return current_;
  }
  return ListSelection();
}

std::shared_ptr<CGameServerItem> CSelectionModel::GetSelectedGameServer() const {
  const uint32_t node = GetSelectedGameServerNode();
  return node != 0 ? document_()->GetNodeGameServer(node) : nullptr;
}

uint64_t CSelectionModel::GetSelectedHostId() const {
  const CTolviDoc* document = document_();
  ServerTreeNode node;
  if (document == nullptr || current_ == 0 || !document->FindNode(current_, &node)) return 0;
  // Only the root defers to the list; a host or game server node names its own host.
  if (node.kind != NodeKind::Root) return node.hostId;
  const uint32_t row = ListSelection();
  if (row != 0 && document->FindNode(row, &node)) return node.hostId;
  return 0;
}

std::shared_ptr<CZentavelServer> CSelectionModel::GetSelectedHost() const {
  const uint64_t id = GetSelectedHostId();
  return id != 0 ? document_()->GetHost(id) : nullptr;
}

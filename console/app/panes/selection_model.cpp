#include "console/app/panes/selection_model.h"

#include "console/tolvi_doc.h"

CSelectionModel::CSelectionModel(std::function<CTolviDoc*()> document, QObject* parent)
    : QObject(parent), document_(std::move(document)) {}

void CSelectionModel::SetShownServerNodes(uint32_t hostNode, std::vector<uint32_t> serverNodes) {
  if (hostNode == 0) {
    shown_.clear();
  } else if (serverNodes.empty()) {
    shown_.erase(hostNode);
  } else {
    shown_[hostNode] = std::move(serverNodes);
  }
}

std::vector<uint32_t> CSelectionModel::GetShownServerNodes(uint32_t hostNode) const {
  const auto found = shown_.find(hostNode);
  return found != shown_.end() ? found->second : std::vector<uint32_t>{};
}

bool CSelectionModel::IsRootSelected() const {
  const CTolviDoc* document = document_();
  return document != nullptr && current_ != 0 && current_ == document->GetRootNode();
}

uint32_t CSelectionModel::GetSelectedGameServerNode() const {
  const CTolviDoc* document = document_();
  if (document == nullptr) return 0;
  ServerTreeNode node;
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
  if (node.kind != NodeKind::Root) return node.hostId;
  const uint32_t row = ListSelection();
  if (row != 0 && document->FindNode(row, &node)) return node.hostId;
  return 0;
}

std::shared_ptr<CZentavelServer> CSelectionModel::GetSelectedHost() const {
  const uint64_t id = GetSelectedHostId();
  return id != 0 ? document_()->GetHost(id) : nullptr;
}

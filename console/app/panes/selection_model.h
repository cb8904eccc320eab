// CSelectionModel: the console's selection and the document's announcements, in one
// place. The main frame owns it and hands it to its panes; it outlives them, so a pane may
// use it until its own end. The tree sets the current node (the tree's selection is the
// console's) and the list its selected rows; every pane hears here of a new selection, of
// refreshed nodes and of hosts that come and go, never from another pane.
//
// Each announcement comes in a fixed order (the Deliver calls below): first the signals
// about the nodes (the panes that hold rows or items of them refill or redraw), then
// SelectionUpdated for the panes that show the selection (the description bars, the
// properties and console panes), which so read rows that are up to date whatever the
// order in which the panes connected.
//
// The queries follow the tree's node or, while "All Servers" (or a host) is selected, the
// list's first selected server row. They keep node ids, never records: a node that the
// document dropped is simply not found again.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGameServerItem;
class CTolviDoc;
class CZentavelServer;

class CSelectionModel : public QObject {
  Q_OBJECT

 public:
  // document gives the document of this moment (null while there is none).
  explicit CSelectionModel(std::function<CTolviDoc*()> document, QObject* parent = nullptr);

  // The tree's current node (0: none), set by the tree whenever its current item changes,
  // whether it acts on the change or not.
  void SetCurrentNode(uint32_t nodeId) { current_ = nodeId; }
  uint32_t GetCurrentNode() const { return current_; }
  // Whether the tree's items match the document's nodes.
  void SetReady(bool ready) { ready_ = ready; }
  bool IsReady() const { return ready_; }

  // The administrator chose nodeId in the tree (0: nothing): the document's selection
  // follows it (its refresh is queued), then SelectionChanged and SelectionUpdated.
  void Choose(uint32_t nodeId);
  // The list's selected rows changed: the document learns its first selected server row;
  // with serverRows (the rows are game servers, not players) SelectionUpdated follows.
  void NoteListSelection(bool serverRows);
  // The administrator renamed a host: what shows the selection shows it anew.
  void AnnounceRenamed() { emit SelectionUpdated(); }

  // The document's announcements, on the UI thread (the document's UI side calls them),
  // each in a fixed order: the rows that name nodes about to change go (NodesChanging),
  // the tree shows the change (it holds the selection, which may move with it), then the
  // panes hear of the node (NodeRefreshed) and of the selection (SelectionUpdated).
  // The refresh of a node ended; nodes the document no longer knows are ignored.
  void DeliverRefresh(uint32_t nodeId);
  void DeliverHostAdded(uint64_t hostId, uint32_t hostNode);
  void DeliverHostRemoving(uint64_t hostId, uint32_t hostNode) { emit HostRemoving(hostId, hostNode); }
  void DeliverHostsReplaced();

  // Where the list's first selected server row comes from (0 for none). The function is
  // called at every query while it is set: its owner sets null before it goes.
  void SetListSelection(std::function<uint32_t()> selectedServerRow) {
    listSelection_ = std::move(selectedServerRow);
  }

  bool HasSelection() const { return current_ != 0; }
  bool IsRootSelected() const;
  // The game server node of the selection, else of the list's first selected server row;
  // 0 for none.
  uint32_t GetSelectedGameServerNode() const;
  std::shared_ptr<CGameServerItem> GetSelectedGameServer() const;
  // The host of the selection; with the root selected, the host of the list's first
  // selected server row; else 0.
  uint64_t GetSelectedHostId() const;
  std::shared_ptr<CZentavelServer> GetSelectedHost() const;

 signals:
  // From the tree --------------------------------------------------------------------------
  // The administrator selected nodeId (acted upon: the document's selection follows it).
  void SelectionChanged(uint32_t nodeId);
  // A node's record changed: a game server to redraw, or a host whose game server nodes
  // were built again.
  void NodeRefreshed(uint32_t nodeId);
  // The game server nodes under hostNode (0: every node) are about to be replaced or
  // removed: rows that name them go.
  void NodesChanging(uint32_t hostNode);
  // What the selection shows changed (after the signals above): show it anew.
  void SelectionUpdated();

  // From the document (through the Deliver calls) -----------------------------------------
  // The refresh of a node ended: the tree rebuilds or redraws it (NodeRefreshed follows).
  void RefreshDone(uint32_t nodeId);
  // A host's agent could (not) be reached; text says why not.
  void HostReachabilityChanged(uint64_t hostId, bool reachable, const QString& text);
  // A host was added to the document; a host and its nodes are about to be removed; the
  // document holds another list of hosts.
  void HostAdded(uint64_t hostId, uint32_t hostNode);
  void HostRemoving(uint64_t hostId, uint32_t hostNode);
  void HostsReplaced();

 private:
  uint32_t ListSelection() const { return listSelection_ ? listSelection_() : 0; }
  // NodeRefreshed, then SelectionUpdated when the node is a host (its game servers were
  // built again) or the selected game server.
  void AnnounceRefreshed(uint32_t nodeId);

  std::function<CTolviDoc*()> document_;
  uint32_t current_ = 0;
  bool ready_ = false;
  std::function<uint32_t()> listSelection_;
};

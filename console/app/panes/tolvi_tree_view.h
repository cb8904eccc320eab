// CTolviTreeView: the left pane. The root "All Servers", one item per host of the
// document and, under each host, one item per game server node that the document made for
// it, in the document's order. Items carry the document's node ids, never pointers: a
// node that the document dropped (a deleted host, a game server gone from its host's
// list) is simply not found again.
//
// The tree only shows: it hears the document's announcements through the selection model
// (a refresh's end, hosts added, removed or replaced, a host's reachability) and rebuilds
// or redraws the items they name. Its current item is the console's selection: a new one
// goes to the selection model (CSelectionModel::Choose), which tells the document (that
// refreshes it) and the other panes.
//
// UI thread only.
#pragma once

#include <QMap>
#include <QTreeWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/app/panes/game_bitmap.h"
#include "console/tolvi_doc.h"

class CPaneHost;
class CSelectionModel;

class CTolviTreeView : public QTreeWidget {
  Q_OBJECT

 public:
  // host and selection must outlive the view.
  CTolviTreeView(CPaneHost& host, CSelectionModel& selection);

  // Rebuilds the whole tree from the document's hosts; the first host is selected.
  void BuildTree();
  // Shows the host's item with its game servers unless it is shown; with select it
  // becomes the selection.
  void AddHostNode(uint64_t hostId, bool select);
  // Rebuilds the game server items of a host item from the document's nodes of the host.
  void PopulateHostNode(uint32_t hostNodeId);
  void DeleteAllNodes();
  void Repaint();

  // The document's announcements, on the UI thread.
  // A host whose agent cannot be reached shows greyed, with text as its tooltip.
  void ShowHostReachability(uint64_t hostId, bool reachable, const QString& text);
  void OnRefreshDone(uint32_t nodeId);
  // The host's item and its game server items go.
  void RemoveHostNode(uint64_t hostId, uint32_t hostNode);

  // The selection (the selection model's queries).
  bool HasSelection() const;
  bool IsRootSelected() const;
  uint32_t GetSelectedNodeId() const;
  // The game server node of the selection, else of the list's first selected server row;
  // 0 for none.
  uint32_t GetSelectedGameServerNode() const;
  std::shared_ptr<CGameServerItem> GetSelectedGameServer() const;
  uint64_t GetSelectedHostId() const;
  std::shared_ptr<CZentavelServer> GetSelectedHost() const;
  // The item of a node, or null.
  QTreeWidgetItem* FindItem(uint32_t nodeId) const { return items_.value(nodeId, nullptr); }
  bool IsReady() const;

  // Delete (command 10029): the selected host or game server, after the confirmation.
  void OnDelete();
  // Removes a node: a game server on its agent (then its host is refreshed), a host from
  // the document (which announces it).
  void DeleteNode(uint32_t nodeId);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void OnSelectionChanged();
  // The selection model's current node follows the current item.
  void SyncCurrentNode();
  void OnItemChanged(QTreeWidgetItem* item, int column);
  void AddGameServerItem(QTreeWidgetItem* hostItem, uint32_t nodeId);
  void UpdateGameServerItem(QTreeWidgetItem* item);
  void RemoveChildItems(QTreeWidgetItem* hostItem);

  CPaneHost& host_;
  CSelectionModel& selection_;
  QTreeWidgetItem* rootItem_ = nullptr;
  QMap<uint32_t, QTreeWidgetItem*> items_;  // node id -> item
  bool busy_ = true;   // selection changes are not acted upon
};

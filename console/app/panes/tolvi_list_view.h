// CTolviListView: the list in the lower right pane. It lists the game servers of the
// selection (those of one host, or of every host while "All Servers" is selected) or,
// while a game server is selected, that game server's players. Server rows carry their
// game server's node id; player rows carry a copy of their player (id and name), so a
// kick names the player that the row shows even after the worker replaced the list.
//
// Column widths live in the profile sections "Server Cols" and "Player Cols" as
// "ColType %d" per column kind.
//
// The list reads the selection from the selection model and hears there of a new
// selection and of refreshed nodes; its first selected server row counts as the
// selection while "All Servers" is selected.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "widgets/list_ctrl_ex.h"
#include "console/game_server_item.h"
#include "shared/gof_document.h"
#include "console/zentavel_server.h"

class CPaneHost;
class CSelectionModel;

inline constexpr int kMinimumColumnWidth = 15;

class CTolviListView : public CListViewEx {
  Q_OBJECT

 public:
  enum class Mode { None, Servers, Players };

  // host and selection must outlive the view; the view is the selection's source of the
  // list's selected row until its end.
  CTolviListView(CPaneHost& host, CSelectionModel& selection);
  ~CTolviListView() override;

  // Refills or updates the rows from the selection; hintNode (0 for none) names a game
  // server whose row is to be redrawn, or added when it is new to the listed host.
  void OnUpdate(uint32_t hintNode);
  // A node's record changed: a host's game servers were built again (the rows are filled
  // afresh), or a game server is to be redrawn.
  void OnNodeRefreshed(uint32_t nodeId);
  Mode GetMode() const { return mode_; }
  void InvalidateIfServerMode();
  void SaveColumnWidths();
  void DeleteAllRows();
  // The listed host becomes "none yet", so the next update refills the rows.
  void ResetCurrentHost();
  // The game server nodes under hostNode (0: every node) are about to change: the rows go,
  // and the selected server rows are kept to be selected again by the refill.
  void KeepSelectionAndEmpty(uint32_t hostNode);
  // Removes the rows of a host's game servers and the row of the host node itself.
  void DeleteRowsOfHost(uint64_t hostId, uint32_t hostNode);
  // In server mode the node of the first selected row (index order); else 0.
  uint32_t GetSelectedServerNode() const;
  // Sorts the player rows by the document's player sort key and direction (read, never
  // written: only a header click changes them).
  void SortRows();

  // Delete (10029): server mode deletes the selected game servers, player mode kicks the
  // selected players; Kick (10131) is the latter.
  void OnDelete();

 signals:
  // Delete on server rows: the node of each selected row, one at a time.
  void DeleteNodeRequested(uint32_t nodeId);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void SetColumns(Mode mode);
  void LoadColumnWidths();
  void AddGameServerRow(uint32_t nodeId);
  void AddHostRows(uint64_t hostId);
  void UpdateServerRow(QTreeWidgetItem* row);
  void KickSelectedPlayers();
  void DeleteSelectedServers();
  QTreeWidgetItem* FindRowByNode(uint32_t nodeId) const;
  // The player of a player row (null when its index lies beyond the list).
  const PlayerInfo* PlayerOfRow(const QTreeWidgetItem* row) const;

  CPaneHost& host_;
  CSelectionModel& selection_;
  Mode mode_ = Mode::None;
  std::vector<int> kinds_;          // the kind of each shown column
  bool listsAllHosts_ = false;      // the rows show every host
  uint64_t currentHost_ = 0;        // the host whose rows are shown
  bool hostUnset_ = true;           // no host matches until the next update fills the rows
  std::vector<PlayerInfo> players_; // row data of player rows, by the row's index at fill
  uint32_t playersNode_ = 0;        // the game server whose players the rows show
  bool refilling_ = false;          // rows go and come back: no selection change is told
  uint32_t told_ = 0;               // the first selected server row the selection last heard of
  // The server rows selected (and the current one) when the rows went for a refresh of
  // their nodes, selected again when the refill brings them back.
  struct KeptRows {
    std::vector<uint32_t> selected;
    uint32_t current = 0;
  };
  KeptRows kept_;
};

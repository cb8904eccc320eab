// CRulesView: the properties pane. For the selected game server it lists its rules while it
// runs (from the last query) or its start-up properties while it is stopped, one row per
// property: name, value, and an image of the row's state (browser-visible, locked).
// "Modify Property" (double click, the Tools menu, the row's context menu) runs the
// property editor: for a running game server the change goes to the game's console as the
// game's own command, for a stopped one it is stored on the agent as a start-up property.
//
// The view keeps the host's id and the game server's node, never the records: each use
// looks them up again, so a refresh that replaced the host's list is harmless.
//
// Column widths: profile section "Settings", "PropView cx1" and "PropView cx2".
// Object name "rulesView".
//
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "widgets/list_ctrl_ex.h"

class CGameServerItem;
class CPaneHost;
class CZentavelServer;

class CRulesView : public CListViewEx {
  Q_OBJECT

 public:
  // host must outlive the view.
  explicit CRulesView(CPaneHost& host, QWidget* parent = nullptr);

  // Lists the properties of the game server of serverNode (0: none) of the host.
  void FillProperties(uint64_t hostId, uint32_t serverNode);
  // 1 when the selected row may be changed by the host's user.
  int CanModifyProperty() const;
  // The editor on the selected row, then the change (see above).
  void OnModifyProperty();
  void LoadColumnWidths();
  void SaveColumnWidths() const;

  // The row flags of a row (kRowBrowserVisible, kRowLocked).
  uint32_t GetRowFlags(int row) const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::shared_ptr<CZentavelServer> Host() const;
  std::shared_ptr<CGameServerItem> Server() const;

  CPaneHost& host_;
  uint64_t hostId_ = 0;
  uint32_t serverNode_ = 0;
};

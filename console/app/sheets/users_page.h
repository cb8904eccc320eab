// CPgUser "Zentavel Users": the agent's user accounts, created, changed and deleted
// through the console's connection.
//
// Object names: "usersPage", "usersList", "userNew", "userModify", "userDelete".
//
// "admin" (in any letter case) can be neither changed nor deleted here, nor can the user
// the console is logged on as be deleted; a deletion asks first.
//
// Each request is a unit of work of the sheet's host (CHostUnit), off the window thread;
// the page goes on at its end. While one runs, New, Modify and Delete are disabled.
//
// UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "widgets/list_ctrl_ex.h"
#include "console/app/sheets/host_unit.h"
#include "widgets/property_sheet.h"
#include "console/master_connection.h"
#include "console/zentavel_server.h"

class QPushButton;

inline constexpr char kConfirmDeleteUserText[] = "Delete the user %1?";
inline constexpr char kCannotDeleteOwnUserText[] = "You cannot delete the user you are logged on as.";

class CPgUser : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CPgUser(const CHostUnit& unit);

 protected:
  void OnInitDialog() override;
  bool OnSetActive() override;

 private:
  void LoadUsers();
  // Starts body as a unit of the host with the buttons disabled; at its end (while the page
  // lives) the buttons come back and then hears how it ended.
  void StartUnit(CHostUnit::HostBody body, std::function<void(const HostUnitResult& result)> then);
  void UpdateButtons();
  QString SelectedName() const;
  void OnNew();
  void OnModify();
  void OnDelete();

  const CHostUnit unit_;
  int unitsRunning_ = 0;  // units of the page that have not ended: no button starts another
  const std::shared_ptr<const CZentavelServer> host_;  // offers its addresses; its user is kept
  CListCtrlEx* list_;
  QPushButton* new_;
  QPushButton* modify_;
  QPushButton* delete_;
};

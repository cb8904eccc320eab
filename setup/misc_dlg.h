// The "General" page of the settings sheet: the folder of every game that games.ini lists,
// and the admin user's password (setup/settings_core.h reads and writes them).
#pragma once

#include <QString>

#include "platform/password_hash.h"
#include "widgets/property_sheet.h"

class CListCtrlEx;
class QLineEdit;
class QPushButton;

class CMiscDlg : public CPropertyPage {
  Q_OBJECT

 public:
  // Control ids of the dialog template, kept as the controls' "controlId" property.
  enum ControlId {
    IDC_PASSWORD = 1007,
    IDC_CONFIRM_PASSWORD = 1009,
    IDC_GAME_LIST = 1017,
    IDC_MODIFY = 1020,
  };

  explicit CMiscDlg(QWidget* parent = nullptr);

  // Fills the list from games.ini and "GameFolders" and empties both password edits. 0
  // (after its message box) when games.ini lists no game; else 1.
  int LoadSettings();
  // Writes the rows' folders and an entered password (setup/settings_core.h). On a
  // mismatch, a password too long or a failed write: a message box and 0, the input kept.
  // Otherwise clears the modified flag and returns 1.
  int SaveSettings();

  // Opens the Game Folder dialog for the first selected row (none: nothing happens).
  void OnModify();

  // The cost of the password hash written (tests that log on with it choose a quick one).
  void SetPasswordHashCost(unsigned long cost) { hashCost_ = cost; }

 protected:
  void OnInitDialog() override;
  // OK and Apply save the page (SaveSettings).
  bool OnApply() override { return SaveSettings() == 1; }

 private:
  CListCtrlEx* list_;
  QPushButton* modify_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  unsigned long hashCost_ = kDefaultPasswordHashCost;
};

// CUserAttributesDlg "Zentavel User Attributes": one agent user's name, password,
// administrator status, the game servers the user may reach and the rights.
//
// Object names: "userAttributesDialog", "userName", "userPassword", "userConfirm",
// "userAdministrator", "allGames", "onlyGames", "allowedList", "allowedNew",
// "allowedDelete", "rightsList", "userOk", "userCancel".
//
// The name and the passwords take at most 12 characters, which the credential block
// carries whole. The password edits start with a placeholder; the password reaches the
// caller only when one of them was changed and it is not the placeholder. A new user
// (empty name at the start) must be given a password.
//
// UI thread only.
#pragma once

#include <memory>
#include <string>

#include <QDialog>

#include "console/master_connection.h"
#include "console/zentavel_server.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QLabel;

inline constexpr int kUserTextLimit = 12;
inline constexpr char kPasswordPlaceholder[] = "***PWAH***";
inline constexpr uint32_t kAdministratorRights = 0xFFFFFFFFu;
inline constexpr char kNewUserNeedsPasswordText[] = "A new user needs a password.";

class CUserAttributesDlg : public QDialog {
  Q_OBJECT

 public:
  CUserAttributesDlg(const ZentavelUser& user, std::shared_ptr<const CZentavelServer> host,
                     QWidget* parent);

  // After OK: the record and the typed password ("" when the password was not changed).
  const ZentavelUser& GetUser() const { return user_; }
  const std::string& GetPassword() const { return password_; }

  void accept() override;

 private:
  void ApplyAdministrator(bool administrator);
  void ApplyAllGames(bool allGames);
  void UpdateAllowedButtons();
  void OnNewAllowed();
  void OnDeleteAllowed();

  ZentavelUser user_;
  std::shared_ptr<const CZentavelServer> host_;
  bool passwordChanged_ = false;
  std::string password_;
  QLineEdit* name_;
  QLineEdit* passwordEdit_;
  QLineEdit* confirm_;
  QCheckBox* administrator_;
  QRadioButton* allGames_;
  QRadioButton* onlyGames_;
  QListWidget* allowed_;
  QPushButton* allowedNew_;
  QPushButton* allowedDelete_;
  QLabel* rightsLabel_;
  QListWidget* rights_;
  QPushButton* ok_;
};

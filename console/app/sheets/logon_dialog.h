// CLogonDlg: "Logon Required", the user name and the password for a host's agent. With a
// user name preset it starts in the password.
// Object names: "logonDialog", "logonUser", "logonPassword", "logonOk", "logonCancel".
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>

class CLogonDlg : public QDialog {
  Q_OBJECT

 public:
  CLogonDlg(const QString& presetUser, QWidget* parent);
  QString GetUserName() const { return user_->text(); }
  QString GetPassword() const { return password_->text(); }

  // Refuses a name or password that the logon would not carry as typed (a character
  // outside Latin-1), with a message; the dialog stays open.
  void accept() override;

 private:
  QLineEdit* user_;
  QLineEdit* password_;
};

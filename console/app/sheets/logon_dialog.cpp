/*
 * Asks for a user name and password and hands them back as typed. The constructor limits the
 * length of both fields and ties the OK button to the name field. The override of accept then
 * checks the characters before the dialog may close, so a caller that sees Accepted can read both
 * texts from the fields.
 */
#include "console/app/sheets/logon_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "console/app/about/about_dialog.h"
#include "shared/credential_block.h"
#include "widgets/ansi_text.h"

CLogonDlg::CLogonDlg(const QString& presetUser, QWidget* parent)
    : QDialog(parent), user_(new QLineEdit(presetUser, this)), password_(new QLineEdit(this)) {
  setObjectName("logonDialog");
  setWindowTitle("Logon Required");
  user_->setObjectName("logonUser");
  // Only what the credential block carries whole can be typed.
  user_->setMaxLength(static_cast<int>(kMaxCredentialText));
  password_->setObjectName("logonPassword");
  password_->setMaxLength(static_cast<int>(kMaxCredentialPassword));
  password_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("logonOk");
  // textChanged reports later edits only, so the preset name has to set the button's first state
  // here. An empty password does not disable OK.
  ok->setEnabled(!user_->text().isEmpty());
  connect(user_, &QLineEdit::textChanged, ok, [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("logonCancel");
  // accept is virtual, so this connection runs the check in CLogonDlg::accept although it names
  // QDialog's.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QFormLayout(this);
  auto* text = new QLabel("In order to manage the Zentavel master, you must first logon.", this);
  text->setWordWrap(true);
  setWindowIcon(ConsoleIcon());
  layout->addRow(MakeDialogIcon(this), text);
  layout->addRow("&Username:", user_);
  layout->addRow("&Password:", password_);
  layout->addRow(buttons);
  // A name entered before needs only its password.
  (presetUser.isEmpty() ? user_ : password_)->setFocus();
}

void CLogonDlg::accept() {
  // The name is tested first: when both fields hold characters that do not fit, the message is
  // about the name, and the password's turn comes with the next OK.
  QLineEdit* refused = !FitsAnsi(user_->text())       ? user_
                       : !FitsAnsi(password_->text()) ? password_
                                                      : nullptr;
  if (refused != nullptr) {
    QMessageBox::warning(this, windowTitle(),
                         refused == user_ ? kUserNameCharactersText : kPasswordCharactersText);
    refused->setFocus();
    return;
  }
  QDialog::accept();
}

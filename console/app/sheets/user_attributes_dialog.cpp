#include "console/app/sheets/user_attributes_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "widgets/ansi_text.h"
#include "console/app/sheets/game_address_dialog.h"
#include "console/app/base/string_table.h"
#include "shared/console_protocol.h"

namespace {

struct RightEntry {
  uint32_t stringId;
  uint32_t bit;
};
constexpr RightEntry kRights[] = {
    {IDS_RIGHT_SCHEDULE, RightSchedule},         {IDS_RIGHT_SERVER_INFO, RightServerInfo},
    {IDS_RIGHT_DIAGNOSTICS, RightDiagnostics},   {IDS_RIGHT_STOP_GAMES, RightStopGames},
    {IDS_RIGHT_START_GAMES, RightStartGames},    {IDS_RIGHT_SEND_CONSOLE, RightSendConsole},
    {IDS_RIGHT_READ_CONSOLE, RightReadConsole},  {IDS_RIGHT_MODIFY_SERVERS, RightModifyServers},
    {IDS_RIGHT_DELETE_SERVERS, RightDeleteServers}, {IDS_RIGHT_MODIFY_USERS, RightModifyUsers},
};

}  // namespace

CUserAttributesDlg::CUserAttributesDlg(const ZentavelUser& user,
                                       std::shared_ptr<const CZentavelServer> host, QWidget* parent)
    : QDialog(parent),
      user_(user),
      host_(std::move(host)),
      password_(kPasswordPlaceholder),
      name_(new QLineEdit(this)),
      passwordEdit_(new QLineEdit(this)),
      confirm_(new QLineEdit(this)),
      administrator_(new QCheckBox("User is an &administrator", this)),
      allGames_(new QRadioButton("Acc&ess all games", this)),
      onlyGames_(new QRadioButton("&Only access games:", this)),
      allowed_(new QListWidget(this)),
      allowedNew_(new QPushButton("&New...", this)),
      allowedDelete_(new QPushButton("&Delete", this)),
      rightsLabel_(new QLabel("U&ser rights:", this)),
      rights_(new QListWidget(this)) {
  setObjectName("userAttributesDialog");
  setWindowTitle("Zentavel User Attributes");
  name_->setObjectName("userName");
  passwordEdit_->setObjectName("userPassword");
  confirm_->setObjectName("userConfirm");
  administrator_->setObjectName("userAdministrator");
  allGames_->setObjectName("allGames");
  onlyGames_->setObjectName("onlyGames");
  allowed_->setObjectName("allowedList");
  allowed_->setSortingEnabled(true);
  allowedNew_->setObjectName("allowedNew");
  allowedDelete_->setObjectName("allowedDelete");
  rights_->setObjectName("rightsList");
  rights_->setSortingEnabled(true);
  rightsLabel_->setBuddy(rights_);
  passwordEdit_->setEchoMode(QLineEdit::Password);
  confirm_->setEchoMode(QLineEdit::Password);
  auto* group = new QButtonGroup(this);
  group->addButton(allGames_);
  group->addButton(onlyGames_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("userOk");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("userCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &CUserAttributesDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow("&Username:", name_);
  form->addRow("&Password:", passwordEdit_);
  form->addRow("&Confirm password:", confirm_);
  auto* grid = new QGridLayout;
  grid->addWidget(allGames_, 0, 0);
  grid->addWidget(onlyGames_, 1, 0);
  grid->addWidget(allowed_, 2, 0, 3, 1);
  grid->addWidget(allowedNew_, 2, 1);
  grid->addWidget(allowedDelete_, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(administrator_);
  layout->addLayout(grid);
  layout->addWidget(rightsLabel_);
  layout->addWidget(rights_);
  layout->addWidget(buttons);

  // Load.
  const bool isNew = user_.name.empty();
  name_->setText(FromAnsi(user_.name));
  if (isNew) {
    // Only a name that the credential block carries whole can be typed.
    name_->setMaxLength(kUserTextLimit);
    ok_->setEnabled(false);
  } else {
    // An existing name is shown whole (a limit would cut it, and the cut name would name
    // another user).
    name_->setReadOnly(true);
  }
  for (const RightEntry& entry : kRights) {
    auto* item = new QListWidgetItem(LoadConsoleString(entry.stringId), rights_);
    item->setData(Qt::UserRole, entry.bit);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState((user_.rights & entry.bit) != 0 ? Qt::Checked : Qt::Unchecked);
  }
  for (const ServerId& id : user_.allowed) allowed_->addItem(FromAnsi(FormatGameServerAddr(id.address, id.port)));
  const bool administrator = user_.rights == kAdministratorRights;
  administrator_->setChecked(administrator);
  (administrator || (user_.rights & RightAllServers) != 0 ? allGames_ : onlyGames_)->setChecked(true);
  ApplyAllGames(allGames_->isChecked());
  ApplyAdministrator(administrator);
  passwordEdit_->setMaxLength(kUserTextLimit);
  confirm_->setMaxLength(kUserTextLimit);
  passwordEdit_->setText(kPasswordPlaceholder);
  confirm_->setText(kPasswordPlaceholder);

  connect(name_, &QLineEdit::textChanged, this,
          [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
  connect(passwordEdit_, &QLineEdit::textEdited, this, [this]() { passwordChanged_ = true; });
  connect(confirm_, &QLineEdit::textEdited, this, [this]() { passwordChanged_ = true; });
  connect(administrator_, &QCheckBox::clicked, this, [this](bool on) {
    if (!on) onlyGames_->setChecked(true);
    ApplyAdministrator(on);
  });
  connect(allGames_, &QRadioButton::clicked, this, [this]() { ApplyAllGames(true); });
  connect(onlyGames_, &QRadioButton::clicked, this, [this]() { ApplyAllGames(false); });
  connect(allowed_, &QListWidget::itemSelectionChanged, this, &CUserAttributesDlg::UpdateAllowedButtons);
  connect(allowedNew_, &QPushButton::clicked, this, &CUserAttributesDlg::OnNewAllowed);
  connect(allowedDelete_, &QPushButton::clicked, this, &CUserAttributesDlg::OnDeleteAllowed);
  (isNew ? name_ : passwordEdit_)->setFocus();
}

void CUserAttributesDlg::ApplyAdministrator(bool administrator) {
  if (administrator) allGames_->setChecked(true);
  for (QWidget* widget : {static_cast<QWidget*>(allGames_), static_cast<QWidget*>(onlyGames_),
                          static_cast<QWidget*>(allowed_), static_cast<QWidget*>(rightsLabel_),
                          static_cast<QWidget*>(rights_)}) {
    widget->setEnabled(!administrator);
  }
  ApplyAllGames(allGames_->isChecked());
}

void CUserAttributesDlg::ApplyAllGames(bool allGames) {
  allowed_->setEnabled(!allGames && !administrator_->isChecked());
  UpdateAllowedButtons();
}

void CUserAttributesDlg::UpdateAllowedButtons() {
  const bool only = onlyGames_->isChecked() && !administrator_->isChecked();
  allowedDelete_->setEnabled(only && !allowed_->selectedItems().isEmpty());
  allowedNew_->setEnabled(only && allowed_->count() < static_cast<int>(kMaxAllowedServers));
}

void CUserAttributesDlg::OnNewAllowed() {
  CGameAddressDlg dialog(host_, CSockAddr(), false, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const CSockAddr chosen = dialog.GetAddress();
  for (int i = 0; i < allowed_->count(); ++i) {
    uint32_t address = 0;
    uint16_t port = 0;
    if (ParseGameServerAddr(ToAnsi(allowed_->item(i)->text()), &address, &port) &&
        address == chosen.GetAddress() && port == chosen.GetPort()) {
      return;
    }
  }
  allowed_->addItem(FromAnsi(FormatGameServerAddr(chosen.GetAddress(), chosen.GetPort())));
  UpdateAllowedButtons();
}

void CUserAttributesDlg::OnDeleteAllowed() {
  const QList<QListWidgetItem*> selected = allowed_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = allowed_->row(selected.first());
  delete allowed_->takeItem(row);
  if (allowed_->count() > 0) allowed_->setCurrentRow(std::min(row, allowed_->count() - 1));
  UpdateAllowedButtons();
}

void CUserAttributesDlg::accept() {
  // The placeholder is never a password: edits that were typed back to it count as untouched.
  const bool changed = passwordChanged_ && passwordEdit_->text() != kPasswordPlaceholder;
  if (changed && passwordEdit_->text() != confirm_->text()) {
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), LoadConsoleString(IDS_PASSWORD_MISMATCH));
    return;
  }
  // A "?" in place of a character outside Latin-1 would store another name or password
  // than the one typed.
  if (!FitsAnsi(name_->text()) || (changed && !FitsAnsi(passwordEdit_->text()))) {
    QLineEdit* refused = !FitsAnsi(name_->text()) ? name_ : passwordEdit_;
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE),
                         refused == name_ ? kUserNameCharactersText : kPasswordCharactersText);
    refused->setFocus();
    return;
  }
  const std::string password = changed ? ToAnsi(passwordEdit_->text()) : std::string();
  if (user_.name.empty() && password.empty()) {
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), kNewUserNeedsPasswordText);
    return;
  }
  password_ = password;
  user_.name = ToAnsi(name_->text());
  user_.allowed.clear();
  if (administrator_->isChecked()) {
    user_.rights = kAdministratorRights;
  } else {
    user_.rights = 0;
    for (int i = 0; i < rights_->count(); ++i) {
      if (rights_->item(i)->checkState() == Qt::Checked) user_.rights |= rights_->item(i)->data(Qt::UserRole).toUInt();
    }
    if (allGames_->isChecked()) {
      user_.rights |= RightAllServers;
    } else {
      for (int i = 0; i < allowed_->count() && i < static_cast<int>(kMaxAllowedServers); ++i) {
        ServerId id;  // a text without a port gives port 0
        if (ParseGameServerAddr(ToAnsi(allowed_->item(i)->text()), &id.address, &id.port)) {
          user_.allowed.push_back(id);
        }
      }
    }
  }
  QDialog::accept();
}

#include "console/app/sheets/users_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/ansi_text.h"
#include "console/app/sheets/protocol_error.h"
#include "console/app/base/string_table.h"
#include "console/app/sheets/user_attributes_dialog.h"

namespace {

bool IsProtectedName(const QString& name) { return name.compare("admin", Qt::CaseInsensitive) == 0; }

}  // namespace

CPgUser::CPgUser(const CHostUnit& unit)
    : CPropertyPage("Zentavel Users"),
      unit_(unit),
      host_(unit.GetHost()),
      list_(new CListCtrlEx(this)),
      new_(new QPushButton("&New...", this)),
      modify_(new QPushButton("&Modify...", this)),
      delete_(new QPushButton("&Delete", this)) {
  setObjectName("usersPage");
  list_->setObjectName("usersList");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setSectionsClickable(false);
  new_->setObjectName("userNew");
  modify_->setObjectName("userModify");
  delete_->setObjectName("userDelete");
  auto* label = new QLabel("&Zentavel users:", this);
  label->setBuddy(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(new_);
  buttons->addWidget(modify_);
  buttons->addWidget(delete_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CPgUser::UpdateButtons);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this]() {
    if (modify_->isEnabled()) OnModify();
  });
  connect(new_, &QPushButton::clicked, this, &CPgUser::OnNew);
  connect(modify_, &QPushButton::clicked, this, &CPgUser::OnModify);
  connect(delete_, &QPushButton::clicked, this, &CPgUser::OnDelete);
  UpdateButtons();
}

void CPgUser::OnInitDialog() {
  list_->SetFullRowSel(true);
  list_->InsertColumn("Username", Qt::AlignLeft, std::max(list_->viewport()->width(), 200));
  list_->header()->setStretchLastSection(true);
}

bool CPgUser::OnSetActive() {
  LoadUsers();
  return true;
}

void CPgUser::LoadUsers() {
  UserList users;
  const HostUnitResult result =
      unit_.Run(this, [&users](CZentavelServer&, CHostSession& unit) { return unit.Connection().ListUsers(unit, &users); });
  if (result.Done()) {
    list_->clear();
    for (const ZentavelUser& user : users) {
      auto* item = new QTreeWidgetItem(list_);
      item->setText(0, FromAnsi(user.name));
    }
    list_->sortItems(0, Qt::AscendingOrder);
  } else {
    CHostUnit::ShowError(result);
  }
  UpdateButtons();
}

QString CPgUser::SelectedName() const {
  const int row = list_->GetFirstSelected();
  return row >= 0 ? list_->topLevelItem(row)->text(0) : QString();
}

void CPgUser::UpdateButtons() {
  const QString name = SelectedName();
  const bool changeable = list_->GetFirstSelected() >= 0 && !IsProtectedName(name);
  modify_->setEnabled(changeable);
  delete_->setEnabled(changeable);
}

void CPgUser::OnNew() {
  ZentavelUser user;
  user.rights = RightServerInfo | RightDiagnostics | RightAllServers;
  CUserAttributesDlg dialog(user, host_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const ZentavelUser added = dialog.GetUser();
  const std::string password = dialog.GetPassword();
  const HostUnitResult result = unit_.Run(this, [&](CZentavelServer&, CHostSession& unit) {
    return unit.Connection().AddUser(unit, added, password.c_str());
  });
  if (!result.Done()) {
    CHostUnit::ShowError(result);
    return;
  }
  LoadUsers();
}

void CPgUser::OnModify() {
  const QString name = SelectedName();
  if (name.isEmpty() || IsProtectedName(name)) return;
  ZentavelUser user;
  user.name = ToAnsi(name);
  const HostUnitResult read =
      unit_.Run(this, [&user](CZentavelServer&, CHostSession& unit) { return unit.Connection().GetUser(unit, &user); });
  if (!read.Done()) {
    CHostUnit::ShowError(read);
    return;
  }
  // The connection is free for other units while the dialog is open.
  CUserAttributesDlg dialog(user, host_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const ZentavelUser changed = dialog.GetUser();
  const std::string password = dialog.GetPassword();
  const HostUnitResult result = unit_.Run(this, [&](CZentavelServer&, CHostSession& unit) {
    return unit.Connection().ModifyUser(unit, changed, password.c_str(), true, true);
  });
  if (!result.Done()) CHostUnit::ShowError(result);
}

void CPgUser::OnDelete() {
  const QString name = SelectedName();
  if (name.isEmpty() || IsProtectedName(name)) return;
  if (host_ != nullptr && name.compare(FromAnsi(host_->GetUserName()), Qt::CaseInsensitive) == 0) {
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), kCannotDeleteOwnUserText);
    return;
  }
  if (QMessageBox::question(this, LoadConsoleString(IDS_APP_TITLE),
                            QString(kConfirmDeleteUserText).arg(name),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  ZentavelUser user;
  user.name = ToAnsi(name);
  const HostUnitResult result =
      unit_.Run(this, [&user](CZentavelServer&, CHostSession& unit) { return unit.Connection().DeleteUser(unit, user); });
  if (!result.Done()) {
    CHostUnit::ShowError(result);
    return;
  }
  LoadUsers();
}

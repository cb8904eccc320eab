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

void CPgUser::StartUnit(CHostUnit::HostBody body, std::function<void(const HostUnitResult& result)> then) {
  ++unitsRunning_;
  new_->setEnabled(false);
  UpdateButtons();
  unit_.Start(this, this, CHostUnit::OnHost(std::move(body)), [this, then = std::move(then)](const HostUnitResult& result) {
    --unitsRunning_;
    new_->setEnabled(unitsRunning_ == 0);
    UpdateButtons();
    then(result);
  });
}

void CPgUser::LoadUsers() {
  // Written on the unit's thread, read at its end.
  auto users = std::make_shared<UserList>();
  StartUnit([users](CZentavelServer&, CHostSession& unit) { return unit.Connection().ListUsers(unit, users.get()); },
            [this, users](const HostUnitResult& result) {
              if (!result.Done()) {
                CHostUnit::ShowError(result);
                return;
              }
              list_->clear();
              for (const ZentavelUser& user : *users) {
                auto* item = new QTreeWidgetItem(list_);
                item->setText(0, FromAnsi(user.name));
              }
              list_->sortItems(0, Qt::AscendingOrder);
              UpdateButtons();
            });
}

QString CPgUser::SelectedName() const {
  const int row = list_->GetFirstSelected();
  return row >= 0 ? list_->topLevelItem(row)->text(0) : QString();
}

void CPgUser::UpdateButtons() {
  const QString name = SelectedName();
  const bool changeable = unitsRunning_ == 0 && list_->GetFirstSelected() >= 0 && !IsProtectedName(name);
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
  StartUnit(
      [added, password](CZentavelServer&, CHostSession& unit) {
        return unit.Connection().AddUser(unit, added, password.c_str());
      },
      [this](const HostUnitResult& result) {
        if (!result.Done()) {
          CHostUnit::ShowError(result);
          return;
        }
        LoadUsers();
      });
}

void CPgUser::OnModify() {
  const QString name = SelectedName();
  if (name.isEmpty() || IsProtectedName(name)) return;
  auto user = std::make_shared<ZentavelUser>();
  user->name = ToAnsi(name);
  StartUnit([user](CZentavelServer&, CHostSession& unit) { return unit.Connection().GetUser(unit, user.get()); },
            [this, user](const HostUnitResult& read) {
              if (!read.Done()) {
                CHostUnit::ShowError(read);
                return;
              }
              // The connection is free for other units while the dialog is open.
              CUserAttributesDlg dialog(*user, host_, this);
              if (dialog.exec() != QDialog::Accepted) return;
              const ZentavelUser changed = dialog.GetUser();
              const std::string password = dialog.GetPassword();
              StartUnit(
                  [changed, password](CZentavelServer&, CHostSession& unit) {
                    return unit.Connection().ModifyUser(unit, changed, password.c_str(), true, true);
                  },
                  [](const HostUnitResult& result) {
                    if (!result.Done()) CHostUnit::ShowError(result);
                  });
            });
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
  StartUnit([user](CZentavelServer&, CHostSession& unit) { return unit.Connection().DeleteUser(unit, user); },
            [this](const HostUnitResult& result) {
              if (!result.Done()) {
                CHostUnit::ShowError(result);
                return;
              }
              LoadUsers();
            });
}

#include "setup/misc_dlg.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "setup/game_folder_dlg.h"
#include "setup/message_box.h"
#include "setup/settings_core.h"
#include "widgets/ansi_text.h"
#include "widgets/dialog_units.h"
#include "widgets/list_ctrl_ex.h"

namespace {

// Game ids are single-byte text; folders are file names in the system's encoding.
QString GameText(const std::string& text) { return QString::fromLatin1(text.c_str()); }
std::string GameBytes(const QString& text) { return text.toLatin1().toStdString(); }
QString FolderText(const std::string& folder) { return QFile::decodeName(folder.c_str()); }
std::string FolderBytes(const QString& folder) { return QFile::encodeName(folder).toStdString(); }

// The row's folder is the administrator's (stored, or chosen in the Game Folder dialog).
constexpr int kChosenRole = Qt::UserRole;

GameFolderRow RowOf(const QTreeWidgetItem& item) {
  return GameFolderRow{GameBytes(item.text(0)), FolderBytes(item.text(1)),
                       item.data(0, kChosenRole).toBool()};
}

void ShowState(QTreeWidgetItem& item) {
  item.setText(2, QString::fromLatin1(GameFolderStateText(GetGameFolderState(RowOf(item)))));
}

}  // namespace

CMiscDlg::CMiscDlg(QWidget* parent) : CPropertyPage(QStringLiteral("General"), parent) {
  setObjectName(QStringLiteral("generalPage"));
  const CDialogUnits units(font());

  auto* intro = new QLabel(
      QStringLiteral("Set the paths to the games you want Zentavel to support.  Your Zentavel "
                     "server will only support the games for which you specifiy a folder."),
      this);
  intro->setWordWrap(true);
  intro->setGeometry(units.Rect(7, 6, 236, 27));

  list_ = new CListCtrlEx(this);
  list_->setObjectName(QStringLiteral("gameList"));
  list_->setProperty("controlId", IDC_GAME_LIST);
  list_->setGeometry(units.Rect(7, 35, 236, 77));
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnModify(); });

  modify_ = new QPushButton(QStringLiteral("&Modify"), this);
  modify_->setObjectName(QStringLiteral("modifyButton"));
  modify_->setProperty("controlId", IDC_MODIFY);
  modify_->setGeometry(units.Rect(193, 116, 50, 14));
  connect(modify_, &QPushButton::clicked, this, &CMiscDlg::OnModify);

  auto* admin = new QLabel(QStringLiteral("Admin password:"), this);
  admin->setGeometry(units.Rect(7, 136, 100, 8));

  // What a logon can carry is the most a password may hold.
  const int maxPassword = static_cast<int>(MaxAdminPassword());
  auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
  passwordLabel->setGeometry(units.Rect(15, 151, 70, 8));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("passwordEdit"));
  password_->setProperty("controlId", IDC_PASSWORD);
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(maxPassword);
  password_->setGeometry(units.Rect(88, 149, 100, 12));
  passwordLabel->setBuddy(password_);

  auto* confirmLabel = new QLabel(QStringLiteral("&Confirm password:"), this);
  confirmLabel->setGeometry(units.Rect(15, 167, 70, 8));
  confirm_ = new QLineEdit(this);
  confirm_->setObjectName(QStringLiteral("confirmEdit"));
  confirm_->setProperty("controlId", IDC_CONFIRM_PASSWORD);
  confirm_->setEchoMode(QLineEdit::Password);
  confirm_->setMaxLength(maxPassword);
  confirm_->setGeometry(units.Rect(88, 165, 100, 12));
  confirmLabel->setBuddy(confirm_);

  connect(password_, &QLineEdit::textEdited, this, [this] { SetModified(); });
  connect(confirm_, &QLineEdit::textEdited, this, [this] { SetModified(); });

  setMinimumSize(units.Size(250, 185));
}

void CMiscDlg::OnInitDialog() {
  list_->SetFullRowSel(true);
  const int width = list_->viewport()->width();
  // "Status" says which games this host has installed.
  list_->InsertColumn(QStringLiteral("Game"), Qt::AlignLeft, width * 30 / 100);
  list_->InsertColumn(QStringLiteral("Folder"), Qt::AlignLeft, width * 45 / 100);
  list_->InsertColumn(QStringLiteral("Status"), Qt::AlignLeft, width - width * 30 / 100 - width * 45 / 100);
  LoadSettings();
}

int CMiscDlg::LoadSettings() {
  list_->clear();
  password_->clear();
  confirm_->clear();
  std::vector<GameFolderRow> rows;
  if (!LoadGameFolderRows(&rows)) {
    ShowSetupMessage(this, kSetupProgramName,
                     QStringLiteral("Games.ini file not found.\n\nZentavel may behave "
                                    "strangely without this file."),
                     QMessageBox::NoIcon);
    return 0;
  }
  for (const GameFolderRow& row : rows) {
    auto* item = new QTreeWidgetItem(QStringList{GameText(row.gameId), FolderText(row.folder)});
    item->setData(0, kChosenRole, row.chosen);
    ShowState(*item);
    list_->addTopLevelItem(item);
  }
  return 1;
}

int CMiscDlg::SaveSettings() {
  std::vector<GameFolderRow> rows;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) rows.push_back(RowOf(*list_->topLevelItem(i)));
  // A character outside Latin-1 would be stored as "?": not the password typed.
  if (!FitsAnsi(password_->text()) || !FitsAnsi(confirm_->text())) {
    ShowSetupMessage(this, kSetupProgramName, QString::fromLatin1(kPasswordCharactersText),
                     QMessageBox::NoIcon);
    return 0;
  }
  std::string password = password_->text().toLatin1().toStdString();
  std::string confirmation = confirm_->text().toLatin1().toStdString();
  const SaveOutcome outcome = SaveGeneralSettings(rows, password, confirmation, hashCost_);
  explicit_bzero(password.data(), password.size());
  explicit_bzero(confirmation.data(), confirmation.size());
  switch (outcome) {
    case SaveOutcome::kSaved:
      SetModified(false);
      return 1;
    case SaveOutcome::kPasswordMismatch:
      ShowSetupMessage(this, kSetupProgramName,
                       QStringLiteral("Password and confirmed passwords do not match."),
                       QMessageBox::NoIcon);
      return 0;
    case SaveOutcome::kPasswordTooLong:
      ShowSetupMessage(this, kSetupProgramName,
                       QStringLiteral("The password may have at most %1 characters.")
                           .arg(MaxAdminPassword()),
                       QMessageBox::NoIcon);
      return 0;
    case SaveOutcome::kWriteFailed:
      ShowSetupMessage(this, kSetupProgramName,
                       QStringLiteral("The settings could not be written to the registry; "
                                      "nothing more was saved."),
                       QMessageBox::Warning);
      return 0;
  }
  return 0;
}

void CMiscDlg::OnModify() {
  const int row = list_->GetFirstSelected();
  if (row < 0) return;
  QTreeWidgetItem* item = list_->topLevelItem(row);
  CGameFolderDlg dialog(item->text(0), item->text(1), this);
  if (dialog.exec() != QDialog::Accepted) return;
  item->setText(1, dialog.GetFolder());
  item->setData(0, kChosenRole, true);
  ShowState(*item);
  SetModified();
}

#include "setup/game_folder_dlg.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shared/game_ini.h"
#include "widgets/dialog_units.h"

CGameFolderDlg::CGameFolderDlg(const QString& game, const QString& folder, QWidget* parent)
    : QDialog(parent), game_(game) {
  setObjectName(QStringLiteral("gameFolderDialog"));
  setWindowTitle(QStringLiteral("Game Folder"));
  const CDialogUnits units(font());

  auto* gameLabel = new QLabel(QStringLiteral("Game:"), this);
  gameLabel->setGeometry(units.Rect(7, 9, 30, 8));
  gameName_ = new QLabel(game, this);
  gameName_->setObjectName(QStringLiteral("gameName"));
  gameName_->setProperty("controlId", IDC_GAME);
  gameName_->setTextFormat(Qt::PlainText);
  gameName_->setGeometry(units.Rect(40, 9, 173, 8));

  auto* folderLabel = new QLabel(QStringLiteral("&Folder:"), this);
  folderLabel->setGeometry(units.Rect(7, 26, 30, 8));
  folderEdit_ = new QLineEdit(folder, this);
  folderEdit_->setObjectName(QStringLiteral("folderEdit"));
  folderEdit_->setProperty("controlId", IDC_FOLDER);
  folderEdit_->setMaxLength(static_cast<int>(kMaxGameFolder));  // what the agent reads
  folderEdit_->setGeometry(units.Rect(40, 24, 153, 12));
  folderLabel->setBuddy(folderEdit_);

  browse_ = new QPushButton(QStringLiteral("..."), this);
  browse_->setObjectName(QStringLiteral("browseButton"));
  browse_->setProperty("controlId", IDC_BROWSE);
  browse_->setAutoDefault(false);
  browse_->setGeometry(units.Rect(196, 24, 17, 12));
  connect(browse_, &QPushButton::clicked, this, &CGameFolderDlg::OnBrowse);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("gameFolderOk"));
  ok->setDefault(true);
  ok->setGeometry(units.Rect(107, 46, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("gameFolderCancel"));
  cancel->setAutoDefault(false);
  cancel->setGeometry(units.Rect(163, 46, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  setFixedSize(units.Size(220, 67));
}

QString CGameFolderDlg::GetFolder() const { return folderEdit_->text(); }

void CGameFolderDlg::OnBrowse() {
  const QString title = QStringLiteral("Choose the folder where %1 is installed:").arg(game_);
  const QString chosen = QFileDialog::getExistingDirectory(this, title, QString(),
                                                           QFileDialog::ShowDirsOnly);
  // A cancelled browser changes nothing.
  if (!chosen.isEmpty()) folderEdit_->setText(chosen);
}

#include "setup/settings_sheet.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "setup/misc_dlg.h"
#include "setup/service_dlg.h"
#include "shared/text_utils.h"

namespace {

// The sheet's icon, drawn here: a host under a cog, its settings.
QIcon SettingsIcon() {
  QIcon icon;
  for (const int side : {16, 32}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 32.0, side / 32.0);
    p.setPen(QPen(QColor(30, 40, 80), 1.5));
    p.setBrush(QColor(70, 110, 190));
    p.drawRoundedRect(QRectF(3.5, 14.5, 20, 15), 3, 3);
    p.setBrush(QColor(120, 230, 120));
    p.drawEllipse(QRectF(7, 19, 4, 4));
    p.setPen(QPen(QColor(90, 90, 100), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(17, 3, 11, 11));
    for (int spoke = 0; spoke < 8; ++spoke) {
      p.save();
      p.translate(22.5, 8.5);
      p.rotate(spoke * 45.0);
      p.drawLine(QPointF(0, 6), QPointF(0, 8));
      p.restore();
    }
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

CSettingsSheet::CSettingsSheet(const AgentServiceTarget& service, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("settingsSheet"));
  setWindowTitle(QStringLiteral("Zentavel Settings"));
  setWindowIcon(SettingsIcon());

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("sheetTabs"));
  general_ = new CMiscDlg(tabs_);
  tabs_->addTab(general_, QStringLiteral("General"));
  if (IsWindowsNT()) {
    service_ = new CServiceDlg(service, tabs_);
    tabs_->addTab(service_, QStringLiteral("Service"));
  }

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("sheetOk"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("sheetCancel"));
  cancel->setAutoDefault(false);
  apply_ = new QPushButton(QStringLiteral("&Apply"), this);
  apply_->setObjectName(QStringLiteral("sheetApply"));
  apply_->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, [this] { OnApplyNow(true); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { OnApplyNow(false); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(apply_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addLayout(buttons);

  connect(general_, &CPropertyPage::ModifiedChanged, this, &CSettingsSheet::UpdateApply);
  if (service_ != nullptr) {
    connect(service_, &CPropertyPage::ModifiedChanged, this, &CSettingsSheet::UpdateApply);
  }
  UpdateApply();
}

void CSettingsSheet::UpdateApply() {
  apply_->setEnabled(general_->IsModified() || (service_ != nullptr && service_->IsModified()));
}

int CSettingsSheet::OnApplyNow(bool closeAfter) {
  if (!general_->SaveSettings()) return 0;
  if (service_ != nullptr) service_->SetModified(false);
  if (closeAfter) accept();
  return 1;
}

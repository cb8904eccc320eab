/*
 * Builds the settings window: draws its icon, then adds the General page and, where the platform
 * counts as NT, the Service page. The service target is only handed through to the Service page.
 */
#include "setup/settings_sheet.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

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
    // All coordinates below are on a 32 by 32 grid; for side 16 the scale is 0.5.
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
      // The centre of the cog's ring: 17 + 11/2 and 3 + 11/2. Each spoke is turned around it by 45
      // degrees more.
      p.translate(22.5, 8.5);
      p.rotate(spoke * 45.0);
      p.drawLine(QPointF(0, 6), QPointF(0, 8));
      p.restore();
    }
    // Painting must end before the pixmap is handed to the icon.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

CSettingsSheet::CSettingsSheet(const AgentServiceTarget& service, QWidget* parent)
    : CPropertySheet(QStringLiteral("Zentavel Settings"), parent) {
  setObjectName(QStringLiteral("settingsSheet"));
  setWindowIcon(SettingsIcon());
  general_ = new CMiscDlg;
  AddPage(general_);
  if (IsWindowsNT()) {
    service_ = new CServiceDlg(service);
    AddPage(service_);
  }
  ShowApplyButton();
}

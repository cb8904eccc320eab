#include "console/app/sheets/host_sheet.h"

#include <QMessageBox>

#include "console/app/sheets/host_pages.h"
#include "widgets/property_sheet.h"
#include "console/app/base/string_table.h"
#include "console/app/sheets/users_page.h"
#include "shared/console_protocol.h"

std::unique_ptr<CPropertySheet> MakeHostSheet(const CHostUnit& unit, uint32_t rights, QWidget* parent) {
  if ((rights & (RightDiagnostics | RightServerInfo | RightModifyUsers)) == 0) return nullptr;
  auto sheet = std::make_unique<CPropertySheet>(LoadConsoleString(IDS_MASTER_PROPERTIES), parent);
  sheet->setObjectName("hostSheet");
  if ((rights & RightDiagnostics) != 0) sheet->AddPage(new CPgVitals(unit));
  if ((rights & RightServerInfo) != 0) sheet->AddPage(new CPgSysInfo(unit));
  if ((rights & RightModifyUsers) != 0) sheet->AddPage(new CPgUser(unit));
  return sheet;
}

void RunHostSheet(const CHostUnit& unit, QWidget* parent) {
  if (unit.ShowIfHung()) return;
  const std::shared_ptr<CZentavelServer> host = unit.GetHost();
  const uint32_t rights = host != nullptr ? host->GetOwnUser().rights : 0;
  std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(unit, rights, parent);
  if (sheet == nullptr) {
    QMessageBox::information(parent, LoadConsoleString(IDS_APP_TITLE), LoadConsoleString(IDS_INSUFFICIENT_RIGHTS));
    return;
  }
  sheet->exec();
}

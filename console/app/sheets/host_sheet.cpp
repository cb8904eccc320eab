#include "console/app/sheets/host_sheet.h"

#include <QMessageBox>

#include "console/app/sheets/host_pages.h"
#include "widgets/property_sheet.h"
#include "console/app/frame/string_table.h"
#include "console/app/sheets/users_page.h"
#include "shared/console_protocol.h"

std::unique_ptr<CPropertySheet> MakeHostSheet(CMasterConnection* connection,
                                              std::shared_ptr<const CZentavelServer> host,
                                              uint32_t rights, QWidget* parent) {
  if ((rights & (RightDiagnostics | RightServerInfo | RightModifyUsers)) == 0) return nullptr;
  auto sheet = std::make_unique<CPropertySheet>(LoadConsoleString(IDS_MASTER_PROPERTIES), parent);
  sheet->setObjectName("hostSheet");
  if ((rights & RightDiagnostics) != 0) sheet->AddPage(new CPgVitals(connection, host));
  if ((rights & RightServerInfo) != 0) sheet->AddPage(new CPgSysInfo(connection, host));
  if ((rights & RightModifyUsers) != 0) sheet->AddPage(new CPgUser(connection, host));
  return sheet;
}

void RunHostSheet(CMasterConnection* connection, std::shared_ptr<const CZentavelServer> host,
                  QWidget* parent) {
  const uint32_t rights = host->GetOwnUser().rights;
  std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(connection, host, rights, parent);
  if (sheet == nullptr) {
    QMessageBox::information(parent, LoadConsoleString(IDS_APP_TITLE), LoadConsoleString(IDS_INSUFFICIENT_RIGHTS));
    return;
  }
  sheet->exec();
}

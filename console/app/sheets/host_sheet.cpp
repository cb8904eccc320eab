/*
 * Builds a host's property sheet from the pages its command states allow and runs it modally, once
 * a silent agent or a user without rights has been ruled out with a message.
 */
#include "console/app/sheets/host_sheet.h"

#include <QMessageBox>

#include "console/app/sheets/host_pages.h"
#include "widgets/property_sheet.h"
#include "console/app/base/string_table.h"
#include "console/app/sheets/users_page.h"

std::unique_ptr<CPropertySheet> MakeHostSheet(const CHostUnit& unit, const HostSheetPages& pages, QWidget* parent) {
  if (!pages.Any()) return nullptr;
  auto sheet = std::make_unique<CPropertySheet>(LoadConsoleString(IDS_MASTER_PROPERTIES), parent);
  sheet->setObjectName("hostSheet");
  if (pages.diagnostics) sheet->AddPage(new CPgVitals(unit));
  if (pages.system) sheet->AddPage(new CPgSysInfo(unit));
  if (pages.users) sheet->AddPage(new CPgUser(unit));
  return sheet;
}

void RunHostSheet(const CHostUnit& unit, QWidget* parent) {
  // ShowIfHung has already reported the silent agent when it returns true, so no page starts a
  // read that would fail at once.
  if (unit.ShowIfHung()) return;
  const std::shared_ptr<CZentavelServer> host = unit.GetHost();
  std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(unit, GetCommandStates(host.get(), nullptr).hostPages, parent);
  if (sheet == nullptr) {
    QMessageBox::information(parent, LoadConsoleString(IDS_APP_TITLE), LoadConsoleString(IDS_INSUFFICIENT_RIGHTS));
    return;
  }
  sheet->exec();
}

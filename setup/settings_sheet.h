// The settings sheet "Zentavel Settings": the General page and the Service page (Linux
// counts as Windows NT, so the Service page is always there), with OK, Cancel and Apply.
// OK and Apply save the General page (widgets/property_sheet.h: its OnApply); only when
// that succeeds does Apply clear the pages' modified state and OK close the sheet. Cancel
// writes nothing. The General page loads once the sheet is on the screen, so that its
// message box (games.ini missing) stands over the sheet.
#pragma once

#include "setup/service_core.h"
#include "widgets/property_sheet.h"

class CMiscDlg;
class CServiceDlg;

class CSettingsSheet : public CPropertySheet {
  Q_OBJECT

 public:
  explicit CSettingsSheet(const AgentServiceTarget& service, QWidget* parent = nullptr);

  CMiscDlg* GetGeneralPage() const { return general_; }
  CServiceDlg* GetServicePage() const { return service_; }  // null when not shown

 private:
  CMiscDlg* general_;
  CServiceDlg* service_ = nullptr;
};

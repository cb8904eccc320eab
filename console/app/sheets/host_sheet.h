// The host property sheet ("Zentavel Master Properties"). Each exchange of its pages is a
// unit of work of the sheet's own host (CHostUnit, sheets/host_unit.h).
//
// UI thread only.
#pragma once

#include <memory>

#include <QString>

#include "console/app/sheets/host_unit.h"

class CPropertySheet;
class QWidget;

// The sheet with the pages the user's rights allow, in this order: "Diagnostics" with
// RightDiagnostics, "System" with RightServerInfo, "Zentavel Users" with RightModifyUsers.
// Null (no sheet) without any of them. The sheet's object name is "hostSheet". Every
// request of its pages goes to unit's host, as a unit of work of its own.
std::unique_ptr<CPropertySheet> MakeHostSheet(const CHostUnit& unit, uint32_t rights, QWidget* parent);
// Runs MakeHostSheet's sheet modally with the rights of the host's user, or shows "You
// have insufficient rights to complete the requested operation." when there is none.
void RunHostSheet(const CHostUnit& unit, QWidget* parent);

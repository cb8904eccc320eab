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

// The sheet with pages, in their order (the core chooses them by the user's rights:
// GetHostSheetPages). Null (no sheet) without any. The sheet's object name is
// "hostSheet". Every request of its pages goes to unit's host, as a unit of work of its own.
std::unique_ptr<CPropertySheet> MakeHostSheet(const CHostUnit& unit, const HostSheetPages& pages, QWidget* parent);
// Runs MakeHostSheet's sheet modally with the pages of the host's command states, or
// shows "You have insufficient rights to complete the requested operation." when there
// is none.
void RunHostSheet(const CHostUnit& unit, QWidget* parent);

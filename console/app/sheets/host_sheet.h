// The host property sheet ("Zentavel Master Properties"). Its pages check the connection
// before each request (CheckHostConnection, sheets/protocol_error.h).
//
// UI thread only.
#pragma once

#include <memory>

#include <QString>

#include "console/master_connection.h"
#include "console/zentavel_server.h"

class CPropertySheet;
class QWidget;

// The sheet with the pages the user's rights allow, in this order: "Diagnostics" with
// RightDiagnostics, "System" with RightServerInfo, "Zentavel Users" with RightModifyUsers.
// Null (no sheet) without any of them. The sheet's object name is "hostSheet".
std::unique_ptr<CPropertySheet> MakeHostSheet(CMasterConnection* connection,
                                              std::shared_ptr<const CZentavelServer> host,
                                              uint32_t rights, QWidget* parent);
// Runs MakeHostSheet's sheet modally, or shows "You have insufficient rights to complete
// the requested operation." when there is none.
void RunHostSheet(CMasterConnection* connection, std::shared_ptr<const CZentavelServer> host,
                  QWidget* parent);

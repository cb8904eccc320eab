#include "console/app/sheets/host_unit.h"

#include <QMessageBox>

#include "console/app/base/string_table.h"

#include "console/app/sheets/protocol_error.h"
#include "console/app/base/ui_bridge.h"
#include "widgets/ansi_text.h"

CHostUnit::CHostUnit(CTolviDoc& document, uint64_t hostId, uint32_t serverNode)
    : document_(&document), hostId_(hostId), serverNode_(serverNode) {}

std::shared_ptr<CZentavelServer> CHostUnit::GetHost() const { return document_->GetHost(hostId_); }

HostUnitResult CHostUnit::Run(
    QWidget* owner, const std::function<int(CZentavelServer& host, CMasterConnection& connection)>& body) const {
  return RunCommand(owner, [&body](CDocumentCommands& commands, uint64_t hostId, uint32_t) {
    return commands.RunOnHost(hostId, body);
  });
}

HostUnitResult CHostUnit::RunCommand(
    QWidget* owner,
    const std::function<CommandResult(CDocumentCommands& commands, uint64_t hostId, uint32_t serverNode)>& body)
    const {
  HostUnitResult outcome;
  CTolviDoc* const document = document_;
  const uint64_t hostId = hostId_;
  const uint32_t serverNode = serverNode_;
  RunOffWindowThread(owner, [&](const std::shared_ptr<CUnitCancel>& cancel) {
    CDocumentCommands core(*document, cancel);
    outcome.result = body(core, hostId, serverNode);
    outcome.errorText = outcome.result == CommandResult::Cancelled ? std::string() : core.GetErrorText();
    return 0;
  });
  return outcome;
}

void CHostUnit::ShowError(const HostUnitResult& result) {
  if (!result.errorText.empty()) ShowProtocolErrorText("Error: " + FromAnsi(result.errorText));
}

void CHostUnit::Report(QWidget* owner, const HostUnitResult& result, uint32_t failureString) {
  const bool failed = result.result == CommandResult::Failed || result.result == CommandResult::Gone;
  if (!failed || failureString == 0) {
    if (result.result != CommandResult::Done && result.result != CommandResult::Cancelled) ShowError(result);
    return;
  }
  QString text = LoadConsoleString(failureString);
  if (!result.errorText.empty()) text += "\n\n" + FromAnsi(result.errorText);
  QMessageBox::warning(owner, LoadConsoleString(IDS_APP_TITLE), text);
}

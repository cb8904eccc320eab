#include "console/app/sheets/host_unit.h"

#include "console/app/sheets/protocol_error.h"
#include "console/app/base/ui_bridge.h"
#include "widgets/ansi_text.h"

CHostUnit::CHostUnit(CTolviDoc& document, CMasterConnection& connection, uint64_t hostId)
    : document_(&document), connection_(&connection), hostId_(hostId) {}

std::shared_ptr<CZentavelServer> CHostUnit::GetHost() const { return document_->GetHost(hostId_); }

HostUnitResult CHostUnit::Run(
    QWidget* owner, const std::function<int(CZentavelServer& host, CMasterConnection& connection)>& body) const {
  HostUnitResult outcome;
  CTolviDoc* const document = document_;
  CMasterConnection* const connection = connection_;
  const uint64_t hostId = hostId_;
  RunOffWindowThread(owner, [&](const std::shared_ptr<CUnitCancel>& cancel) {
    CDocumentCommands core(*document, *connection, cancel);
    outcome.result = core.RunOnHost(hostId, body);
    outcome.errorText = outcome.result == CommandResult::Cancelled ? std::string() : core.GetErrorText();
    return 0;
  });
  return outcome;
}

void CHostUnit::ShowError(const HostUnitResult& result) {
  if (!result.errorText.empty()) ShowProtocolErrorText("Error: " + FromAnsi(result.errorText));
}

#include "console/app/sheets/host_unit.h"

#include <QMessageBox>

#include "console/app/base/string_table.h"

#include "console/app/sheets/protocol_error.h"
#include "console/app/base/ui_bridge.h"
#include "widgets/ansi_text.h"

CHostUnit::CHostUnit(CTolviDoc& document, uint64_t hostId, uint32_t serverNode)
    : document_(&document), hostId_(hostId), serverNode_(serverNode) {}

std::shared_ptr<CZentavelServer> CHostUnit::GetHost() const { return document_->GetHost(hostId_); }

namespace {

// body on its target, on the unit's thread.
HostUnitResult RunBody(CTolviDoc& document, uint64_t hostId, uint32_t serverNode, const CHostUnit::CommandBody& body,
                       const std::shared_ptr<CUnitCancel>& cancel) {
  CDocumentCommands core(document, cancel);
  HostUnitResult outcome;
  outcome.result = body(core, hostId, serverNode);
  outcome.errorText = outcome.result == CommandResult::Cancelled ? std::string() : core.GetErrorText();
  if (core.NamedHostHung() && !outcome.errorText.empty()) outcome.hungHost = hostId;
  return outcome;
}

}  // namespace

void CHostUnit::Start(QObject* context, QWidget* owner, CommandBody body, EndHandler onEnd) const {
  // Written on the unit's thread, read on the window thread after that thread ended.
  auto outcome = std::make_shared<HostUnitResult>();
  CTolviDoc* const document = document_;
  const uint64_t hostId = hostId_;
  const uint32_t serverNode = serverNode_;
  StartOffWindowThread(
      context, owner,
      [outcome, document, hostId, serverNode, body = std::move(body)](const std::shared_ptr<CUnitCancel>& cancel) {
        *outcome = RunBody(*document, hostId, serverNode, body, cancel);
        return 0;
      },
      [outcome, onEnd = std::move(onEnd)](int) {
        if (onEnd) onEnd(*outcome);
      });
}

CHostUnit::CommandBody CHostUnit::OnHost(HostBody body) {
  return [body = std::move(body)](CDocumentCommands& commands, uint64_t hostId, uint32_t) {
    return commands.RunOnHost(hostId, body);
  };
}

bool CHostUnit::ShowIfHung() const {
  const std::shared_ptr<CZentavelServer> host = GetHost();
  if (host == nullptr || !host->IsAgentSilent()) return false;
  ShowError(HostUnitResult{CommandResult::NoLogon, HungHostText(host->GetAddress()), GetHostId()});
  return true;
}

void CHostUnit::ShowError(const HostUnitResult& result) {
  if (result.errorText.empty()) return;
  // One box says it: the host's own box of the same outage goes.
  if (result.hungHost != 0) CloseUnreachableBoxes(result.hungHost);
  ShowProtocolErrorText("Error: " + FromAnsi(result.errorText));
}

void CHostUnit::Report(QWidget* owner, const HostUnitResult& result, uint32_t failureString) {
  Report(owner, result, failureString != 0 ? LoadConsoleString(failureString) : QString());
}

void CHostUnit::Report(QWidget* owner, const HostUnitResult& result, const QString& failureText) {
  const bool failed = result.result == CommandResult::Failed || result.result == CommandResult::Gone;
  if (!failed || failureText.isEmpty()) {
    if (result.result != CommandResult::Done && result.result != CommandResult::Cancelled) ShowError(result);
    return;
  }
  QString text = failureText;
  if (!result.errorText.empty()) text += "\n\n" + FromAnsi(result.errorText);
  if (result.hungHost != 0) CloseUnreachableBoxes(result.hungHost);
  QMessageBox::warning(owner, LoadConsoleString(IDS_APP_TITLE), text);
}

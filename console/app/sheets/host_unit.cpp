#include "console/app/sheets/host_unit.h"

#include <QMessageBox>

#include "console/app/base/string_table.h"

#include "console/app/sheets/protocol_error.h"
#include "console/app/base/ui_bridge.h"
#include "widgets/ansi_text.h"

CHostUnit::CHostUnit(CTolviDoc& document, uint64_t hostId, uint32_t serverNode)
    : document_(&document), hostId_(hostId), serverNode_(serverNode) {}

std::shared_ptr<CZentavelServer> CHostUnit::GetHost() const { return document_->GetHost(hostId_); }

void CHostUnit::Start(QObject* context, QWidget* owner, CommandBody body, EndHandler onEnd) const {
  // Written where the unit ends, and read on the window thread after its end.
  auto outcome = std::make_shared<HostUnitResult>();
  auto cancel = std::make_shared<CUnitCancel>();
  const std::function<void()> end = StartWindowUnit(context, owner, cancel, [outcome, onEnd = std::move(onEnd)]() {
    if (onEnd) onEnd(*outcome);
  });
  const std::shared_ptr<CZentavelServer> host = GetHost();
  if (host != nullptr && host->IsAgentSilent()) {
    // A hung agent is not waited for, not even behind its host's other units: the
    // command ends at once with the words that name it, as in its unit.
    *outcome = HostUnitResult{CommandResult::NoLogon, HungHostText(host->GetAddress()), hostId_};
    end();
    return;
  }
  // body runs on its target, in the unit's session, on the thread of the scheduler that runs it.
  const bool started = document_->StartUnit(
      hostId_, std::move(cancel),
      [document = document_, hostId = hostId_, serverNode = serverNode_, body = std::move(body), outcome,
       end](CHostSession& session) {
        CDocumentCommands core(*document, session);
        outcome->result = body(core, hostId, serverNode);
        if (outcome->result != CommandResult::Cancelled) outcome->errorText = core.GetErrorText();
        if (core.NamedHostHung() && !outcome->errorText.empty()) outcome->hungHost = hostId;
        end();
      });
  if (!started) {
    // The host was removed: nothing to do, and nothing waits.
    outcome->result = CommandResult::NoLogon;
    end();
  }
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

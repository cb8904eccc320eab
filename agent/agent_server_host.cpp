// CAgentServer: the host information requests (diagnostics and system information). Not
// built yet: the dispatcher's logon, signature, length and rights checks have passed, and
// each answers result 0, StatusUnsupported, until the host information replaces it.

#include "agent/agent_server.h"

void CAgentServer::OnDiagnostics(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Reply(request, connection, 0, StatusUnsupported);
}

void CAgentServer::OnSystemInfo(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Reply(request, connection, 0, StatusUnsupported);
}

// CAgentServer: handlers of the services that are not built yet (host information, the
// schedule). The dispatcher's logon, signature, length, rights and access checks have
// passed; each answers result 0, StatusUnsupported, until its service replaces it.

#include "agent/agent_server.h"

namespace {

void Unsupported(const AgentRequest& request, CTcpSocket& connection) {
  CAgentServer::Reply(request, connection, 0, StatusUnsupported);
}

}  // namespace

void CAgentServer::OnDiagnostics(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnSystemInfo(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnListSchedule(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnGetEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnSaveEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnDeleteEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnRunEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

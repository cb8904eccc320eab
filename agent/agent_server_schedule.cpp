// CAgentServer: the schedule requests. The scheduler is not built yet: the dispatcher's
// logon, signature, length and rights checks have passed, and each answers result 0,
// StatusUnsupported, until the scheduler replaces it.

#include "agent/agent_server.h"

void CAgentServer::OnListSchedule(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Reply(request, connection, 0, StatusUnsupported);
}

void CAgentServer::OnGetEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Reply(request, connection, 0, StatusUnsupported);
}

void CAgentServer::OnSaveEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Reply(request, connection, 0, StatusUnsupported);
}

void CAgentServer::OnDeleteEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Reply(request, connection, 0, StatusUnsupported);
}

void CAgentServer::OnRunEvent(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Reply(request, connection, 0, StatusUnsupported);
}

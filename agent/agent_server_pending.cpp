// CAgentServer: handlers of the services that are not built yet (running game servers,
// host information, the game list and ping, the schedule). The dispatcher's logon, signature,
// length, rights and access checks have passed; each answers result 0, StatusUnsupported,
// until its service replaces it.

#include "agent/agent_server.h"

namespace {

void Unsupported(const AgentRequest& request, CTcpSocket& connection) {
  CAgentServer::Reply(request, connection, 0, StatusUnsupported);
}

}  // namespace

void CAgentServer::OnGameConsoleCommand(CTcpSocket& connection, const AgentRequest& request,
                                        CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnGameReadConsole(CTcpSocket& connection, const AgentRequest& request,
                                     CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnStopServer(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnStartServer(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnIsServerRunning(CTcpSocket& connection, const AgentRequest& request,
                                     CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnDiagnostics(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnSystemInfo(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnListGames(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  Unsupported(request, connection);
}

void CAgentServer::OnPingServer(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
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

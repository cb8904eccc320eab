// CAgentServer: the request dispatcher, its route table with the checks before every
// handler, the reply helpers, and ReqPeerAddress, which any connection may send.

#include <cstring>
#include <string>
#include <strings.h>

#include "agent/agent_server.h"
#include "agent/exit_command.h"
#include "shared/user_store.h"
#include "shared/protocol_records.h"

// Codes that a logged-on connection may send, with the length below which the request
// cannot hold its record, and the check before the handler.
const CAgentServer::RequestRoute CAgentServer::kRoutes[] = {
    {ReqConsoleCommand, kConsoleCommandRequestSize, &CAgentServer::CheckConsoleCommand, 0,
     &CAgentServer::OnConsoleCommand},
    {ReqReadConsole, kServerRequestSize, &CAgentServer::CheckReadConsole, 0,
     &CAgentServer::OnReadConsole},
    {ReqStopServer, kServerRequestSize, &CAgentServer::CheckServerAccess, RightStopGames,
     &CAgentServer::OnStopServer},
    {ReqStartServer, kServerRequestSize, &CAgentServer::CheckServerAccess, RightStartGames,
     &CAgentServer::OnStartServer},
    {ReqIsServerRunning, kServerRequestSize, &CAgentServer::CheckNothing, 0,
     &CAgentServer::OnIsServerRunning},
    {ReqListServers, kMessageHeaderSize, &CAgentServer::CheckNothing, 0, &CAgentServer::OnListServers},
    {ReqDiagnostics, kMessageHeaderSize, &CAgentServer::CheckRight, RightDiagnostics,
     &CAgentServer::OnDiagnostics},
    {ReqSystemInfo, kMessageHeaderSize, &CAgentServer::CheckRight, RightServerInfo,
     &CAgentServer::OnSystemInfo},
    {ReqServerSettings, kServerRequestSize + 4, &CAgentServer::CheckServerSettings, 0,
     &CAgentServer::OnServerSettings},
    {ReqSetUser, kSetUserRequestSize, &CAgentServer::CheckRight, RightModifyUsers,
     &CAgentServer::OnSetUser},
    {ReqGetUser, kMessageHeaderSize + 1, &CAgentServer::CheckGetUser, 0, &CAgentServer::OnGetUser},
    {ReqListUsers, kMessageHeaderSize, &CAgentServer::CheckRight, RightModifyUsers,
     &CAgentServer::OnListUsers},
    {ReqListGames, kListGamesRequestSize, &CAgentServer::CheckNothing, 0, &CAgentServer::OnListGames},
    {ReqPingServer, kServerRequestSize, &CAgentServer::CheckServerAccess, 0,
     &CAgentServer::OnPingServer},
    {ReqListSchedule, kMessageHeaderSize, &CAgentServer::CheckRight, RightSchedule,
     &CAgentServer::OnListSchedule},
    {ReqGetEvent, kEventIdRequestSize, &CAgentServer::CheckRight, RightSchedule,
     &CAgentServer::OnGetEvent},
    {ReqSaveEvent, kMessageHeaderSize + 1, &CAgentServer::CheckRight, RightSchedule,
     &CAgentServer::OnSaveEvent},
    {ReqDeleteEvent, kEventIdRequestSize, &CAgentServer::CheckRight, RightSchedule,
     &CAgentServer::OnDeleteEvent},
    {ReqRunEvent, kEventIdRequestSize, &CAgentServer::CheckRight, RightSchedule,
     &CAgentServer::OnRunEvent},
    {ReqLogoff, kMessageHeaderSize, &CAgentServer::CheckNothing, 0, &CAgentServer::OnLogoff},
};

void CAgentServer::Dispatch(const AgentRequest& request, CTcpSocket& connection, CConsoleUser& user) {
  const uint32_t code = request.header.code;
  if (code == ReqPeerAddress) {
    OnPeerAddress(connection, request, user);
    return;
  }
  if (code == ReqLogon) {
    const int loggedOn = Logon(connection, request, user);
    Reply(request, connection, loggedOn ? 1 : 0, loggedOn ? StatusOk : StatusAccessDenied);
    return;
  }
  if (!user.IsLoggedOn()) {
    Reply(request, connection, 0, StatusNotLoggedOn);
    return;
  }
  if (!CheckSignature(request.bytes, request.length)) {
    Reply(request, connection, 0, StatusProtocolMismatch);
    return;
  }
  // Rights are the store's, not those of the logon: a change, or the user's deletion,
  // holds for its open sessions from their next request.
  uint32_t rights = 0;
  if (!ReadUserRights(user.GetName(), &rights)) {
    Reply(request, connection, 0, StatusNotLoggedOn);
    LogOffUser(user);
    return;
  }
  if (rights != user.GetRights()) {
    MutexLock guard(usersLock_);
    user.SetRights(rights);
  }
  for (const RequestRoute& route : kRoutes) {
    if (route.code != code) continue;
    if (request.length < route.minimumLength) {
      Reply(request, connection, 0, StatusIncomplete);
      return;
    }
    const uint32_t status = (this->*route.check)(request, user, route.right);
    if (status != StatusOk) {
      Reply(request, connection, 0, status);
      return;
    }
    (this->*route.handler)(connection, request, user);
    return;
  }
  Reply(request, connection, 0, StatusUnknownRequest);
}

int CAgentServer::Reply(const AgentRequest& request, CTcpSocket& connection, uint32_t result,
                        uint32_t status) {
  uint8_t bytes[kMessageHeaderSize];
  CMessageBuffer out(bytes, sizeof bytes);
  if (!BuildHeaderReply(request.header, result, status, out)) return 0;
  return SendProtocolMessage(connection, out.GetBase(), out.GetUsed());
}

int CAgentServer::ReplyBuilt(int built, CMessageBuffer& out, const AgentRequest& request,
                             CTcpSocket& connection) {
  if (!built) return Reply(request, connection, 0, StatusFailed);
  return SendProtocolMessage(connection, out.GetBase(), out.GetUsed());
}

// Checks ------------------------------------------------------------------------------------

uint32_t CAgentServer::CheckNothing(const AgentRequest&, const CConsoleUser&, uint32_t) {
  return StatusOk;
}

uint32_t CAgentServer::CheckRight(const AgentRequest&, const CConsoleUser& user, uint32_t right) {
  return user.HasRight(right) ? StatusOk : StatusAccessDenied;
}

uint32_t CAgentServer::CheckServerAccess(const AgentRequest& request, const CConsoleUser& user,
                                         uint32_t right) {
  ServerId server;
  if (!ReadServerRequest(request.bytes, request.length, &server)) return StatusIncomplete;
  return CanAccessServer(user, server) && user.HasRight(right) ? StatusOk : StatusAccessDenied;
}

uint32_t CAgentServer::CheckConsoleCommand(const AgentRequest& request, const CConsoleUser& user,
                                           uint32_t) {
  ServerId server;
  char text[kMaxConsoleCommandText + 1];
  if (!ReadConsoleCommandRequest(request.bytes, request.length, &server, text)) return StatusIncomplete;
  if (!CanAccessServer(user, server) || !user.HasRight(RightSendConsole)) return StatusAccessDenied;
  // Typing the exit command stops the game server, however it is spelt or surrounded.
  if (!user.HasRight(RightStopGames) && TypesServerExitCommand(server, text)) return StatusAccessDenied;
  return StatusOk;
}

uint32_t CAgentServer::CheckReadConsole(const AgentRequest& request, const CConsoleUser& user,
                                        uint32_t) {
  ServerId server;
  if (!ReadServerRequest(request.bytes, request.length, &server)) return StatusIncomplete;
  if (server.address == kAgentServerAddress) return StatusOk;  // the agent log is open to all
  return CanAccessServer(user, server) && user.HasRight(RightReadConsole) ? StatusOk
                                                                          : StatusAccessDenied;
}

uint32_t CAgentServer::CheckServerSettings(const AgentRequest& request, const CConsoleUser& user,
                                           uint32_t) {
  ServerSettingsRequest settings;
  if (!ReadServerSettingsRequest(request.bytes, request.length, &settings)) return StatusIncomplete;
  if (!CanAccessServer(user, settings.server)) return StatusAccessDenied;
  if (settings.operation == SettingsWrite && !user.HasRight(RightModifyServers)) return StatusAccessDenied;
  if (settings.operation == SettingsDelete && !user.HasRight(RightDeleteServers)) return StatusAccessDenied;
  return StatusOk;
}

uint32_t CAgentServer::CheckGetUser(const AgentRequest& request, const CConsoleUser& user, uint32_t) {
  std::string name;
  if (!ReadGetUserRequest(request.bytes, request.length, &name)) return StatusIncomplete;
  // Everyone may read their own record; the name is the key's, so letter case is ignored.
  if (strcasecmp(name.c_str(), user.GetName()) == 0) return StatusOk;
  return user.HasRight(RightModifyUsers) ? StatusOk : StatusAccessDenied;
}

// Handlers -----------------------------------------------------------------------------------

void CAgentServer::OnPeerAddress(CTcpSocket& connection, const AgentRequest& request, CConsoleUser&) {
  if (!ReadPeerAddressRequest(request.bytes, request.length)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  uint8_t bytes[kPeerAddressMessageSize];
  CMessageBuffer out(bytes, sizeof bytes);
  ReplyBuilt(BuildPeerAddressReply(request.header, connection.GetPeerAddress(), out), out, request,
            connection);
}

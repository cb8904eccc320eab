// CAgentServer: the request dispatcher, its route table, which decodes each request once
// and hands the record to the check and the handler, the checks, the reply helpers, and
// ReqPeerAddress, which any connection may send.

#include <cstring>
#include <string>
#include <strings.h>
#include <type_traits>

#include "agent/agent_server.h"
#include "agent/exit_command.h"
#include "shared/user_store.h"
#include "shared/protocol_records.h"

namespace {

// The record type that a handler reads: Record of its Record& or const Record& parameter.
template <typename Handle>
struct HandlerRecord;
template <typename Record>
struct HandlerRecord<void (CAgentServer::*)(CTcpSocket&, const AgentRequest&, Record&, CConsoleUser&)> {
  using Type = std::remove_const_t<Record>;
};

}  // namespace

// Serve: decodes the request's record once and hands it to the check and the handler.
template <auto Check, auto Handle>
void CAgentServer::Serve(const RequestRoute& route, CTcpSocket& connection,
                         const AgentRequest& request, CConsoleUser& user) {
  using Record = typename HandlerRecord<decltype(Handle)>::Type;
  constexpr bool kChecksUserOnly =
      std::is_same_v<decltype(Check), uint32_t (CAgentServer::*)(const CConsoleUser&, uint32_t)>;
  // A check of the user alone refuses before anything of the record is looked at, so a
  // user without the right learns nothing of the record's form.
  if constexpr (kChecksUserOnly) {
    const uint32_t status = (this->*Check)(user, route.right);
    if (status != StatusOk) {
      Reply(request, connection, 0, status);
      return;
    }
  }
  Record record{};
  if (!DecodeRequest(request, &record)) {
    Reply(request, connection, 0, StatusProtocolMismatch);
    return;
  }
  if constexpr (!kChecksUserOnly) {
    const uint32_t status = (this->*Check)(record, user, route.right);
    if (status != StatusOk) {
      Reply(request, connection, 0, status);
      return;
    }
  }
  (this->*Handle)(connection, request, record, user);
}

namespace {
using A = CAgentServer;
}  // namespace

// Codes that a logged-on connection may send, with the length below which the request
// cannot hold its record, the right that the check asks for, and the check and handler,
// which both read the record decoded once.
const CAgentServer::RequestRoute CAgentServer::kRoutes[] = {
    {ReqConsoleCommand, kConsoleCommandRequestSize, 0,
     &A::Serve<&A::CheckConsoleCommand, &A::OnConsoleCommand>},
    {ReqReadConsole, kServerRequestSize, 0, &A::Serve<&A::CheckReadConsole, &A::OnReadConsole>},
    {ReqStopServer, kServerRequestSize, RightStopGames,
     &A::Serve<&A::CheckServerAccess, &A::OnStopServer>},
    {ReqStartServer, kServerRequestSize, RightStartGames,
     &A::Serve<&A::CheckServerAccess, &A::OnStartServer>},
    {ReqIsServerRunning, kServerRequestSize, 0, &A::Serve<&A::CheckNothing, &A::OnIsServerRunning>},
    {ReqListServers, kMessageHeaderSize, 0, &A::Serve<&A::CheckNothing, &A::OnListServers>},
    {ReqDiagnostics, kMessageHeaderSize, RightDiagnostics,
     &A::Serve<&A::CheckRight, &A::OnDiagnostics>},
    {ReqSystemInfo, kMessageHeaderSize, RightServerInfo, &A::Serve<&A::CheckRight, &A::OnSystemInfo>},
    {ReqServerSettings, kServerRequestSize + 4, 0,
     &A::Serve<&A::CheckServerSettings, &A::OnServerSettings>},
    {ReqSetUser, kSetUserRequestSize, RightModifyUsers, &A::Serve<&A::CheckRight, &A::OnSetUser>},
    {ReqGetUser, kMessageHeaderSize + 1, 0, &A::Serve<&A::CheckGetUser, &A::OnGetUser>},
    {ReqListUsers, kMessageHeaderSize, RightModifyUsers, &A::Serve<&A::CheckRight, &A::OnListUsers>},
    {ReqListGames, kListGamesRequestSize, 0, &A::Serve<&A::CheckNothing, &A::OnListGames>},
    {ReqPingServer, kServerRequestSize, 0, &A::Serve<&A::CheckServerAccess, &A::OnPingServer>},
    {ReqListSchedule, kMessageHeaderSize, RightSchedule,
     &A::Serve<&A::CheckRight, &A::OnListSchedule>},
    {ReqGetEvent, kEventIdRequestSize, RightSchedule, &A::Serve<&A::CheckRight, &A::OnGetEvent>},
    {ReqSaveEvent, kMessageHeaderSize + 1, RightSchedule, &A::Serve<&A::CheckRight, &A::OnSaveEvent>},
    {ReqDeleteEvent, kEventIdRequestSize, RightSchedule,
     &A::Serve<&A::CheckRight, &A::OnDeleteEvent>},
    {ReqRunEvent, kEventIdRequestSize, RightSchedule, &A::Serve<&A::CheckRight, &A::OnRunEvent>},
    {ReqLogoff, kMessageHeaderSize, 0, &A::Serve<&A::CheckNothing, &A::OnLogoff>},
};

void CAgentServer::Dispatch(const AgentRequest& request, CTcpSocket& connection, CConsoleUser& user) {
  const uint32_t code = request.header.code;
  if (code == ReqPeerAddress) {
    OnPeerAddress(connection, request);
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
  // holds for its open sessions from their next request. They are read again whenever
  // the store changed since their last read (every commit of any process moves its mark).
  RegStoreMark mark;
  RegGetStoreMark(HKEY_LOCAL_MACHINE, &mark);
  if (!(mark == user.GetRightsMark())) {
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
    user.SetRightsMark(mark);
  }
  for (const RequestRoute& route : kRoutes) {
    if (route.code != code) continue;
    // A request too short for its own record is not of this protocol's layout.
    if (request.length < route.minimumLength) {
      Reply(request, connection, 0, StatusProtocolMismatch);
      return;
    }
    (this->*route.serve)(route, connection, request, user);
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

uint32_t CAgentServer::CheckNothing(const CConsoleUser&, uint32_t) { return StatusOk; }

uint32_t CAgentServer::CheckRight(const CConsoleUser& user, uint32_t right) {
  return user.HasRight(right) ? StatusOk : StatusAccessDenied;
}

uint32_t CAgentServer::CheckServerAccess(const ServerId& server, const CConsoleUser& user,
                                         uint32_t right) {
  return CanAccessServer(user, server) && user.HasRight(right) ? StatusOk : StatusAccessDenied;
}

uint32_t CAgentServer::CheckConsoleCommand(const ConsoleCommandRecord& command,
                                           const CConsoleUser& user, uint32_t) {
  if (!CanAccessServer(user, command.server) || !user.HasRight(RightSendConsole)) {
    return StatusAccessDenied;
  }
  // Typing the exit command stops the game server, however it is spelt or surrounded, and
  // so does text that keeps it for later or runs what was kept.
  if (!user.HasRight(RightStopGames) && TypesServerExitCommand(command.server, command.text)) {
    return StatusAccessDenied;
  }
  return StatusOk;
}

uint32_t CAgentServer::CheckReadConsole(const ServerId& server, const CConsoleUser& user, uint32_t) {
  if (server.address == kAgentServerAddress) return StatusOk;  // the agent log is open to all
  return CanAccessServer(user, server) && user.HasRight(RightReadConsole) ? StatusOk
                                                                          : StatusAccessDenied;
}

uint32_t CAgentServer::CheckServerSettings(const ServerSettingsRequest& settings,
                                           const CConsoleUser& user, uint32_t) {
  if (!CanAccessServer(user, settings.server)) return StatusAccessDenied;
  if (settings.operation == SettingsWrite && !user.HasRight(RightModifyServers)) return StatusAccessDenied;
  if (settings.operation == SettingsDelete && !user.HasRight(RightDeleteServers)) return StatusAccessDenied;
  return StatusOk;
}

uint32_t CAgentServer::CheckGetUser(const GetUserRecord& get, const CConsoleUser& user, uint32_t) {
  // Everyone may read their own record; the name is the key's, so letter case is ignored.
  if (strcasecmp(get.name.c_str(), user.GetName()) == 0) return StatusOk;
  return user.HasRight(RightModifyUsers) ? StatusOk : StatusAccessDenied;
}

// Handlers -----------------------------------------------------------------------------------

void CAgentServer::OnPeerAddress(CTcpSocket& connection, const AgentRequest& request) {
  if (!ReadPeerAddressRequest(request.bytes, request.length)) {
    Reply(request, connection, 0, StatusProtocolMismatch);
    return;
  }
  uint8_t bytes[kPeerAddressMessageSize];
  CMessageBuffer out(bytes, sizeof bytes);
  ReplyBuilt(BuildPeerAddressReply(request.header, connection.GetPeerAddress(), out), out, request,
            connection);
}

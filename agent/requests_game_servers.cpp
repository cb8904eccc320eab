// CAgentServer: the requests on stored game server records, ReqServerSettings (read,
// write or delete one record) and ReqListServers (the records a user may see). The
// records themselves are game_server_record.h's; every request reads them anew.

#include <vector>

#include "agent/agent_server.h"
#include "agent/game_server_record.h"
#include "shared/user_store.h"
#include "shared/protocol_records.h"

int CAgentServer::FillServerSettingsReply(uint32_t address, uint16_t port,
                                          ServerSettingsReply* reply) {
  reply->running = static_cast<uint32_t>(IsServerRunning(address, port));
  return LoadServerSettings(ServerId{address, port}, reply);
}

// The dispatcher has checked the access to the server and, for a write or a delete, the
// right it needs (CheckServerSettings).
void CAgentServer::OnServerSettings(CTcpSocket& connection, const AgentRequest& request,
                                    CConsoleUser& user) {
  ServerSettingsRequest settings;
  if (!ReadServerSettingsRequest(request.bytes, request.length, &settings)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  const ServerId& id = settings.server;
  char name[kServerAddressTextSize];
  id.FormatDisplay(name, sizeof name);

  if (settings.operation == SettingsDelete) {
    // A running server goes first, so that nothing it does on its way out outlives the
    // record.
    StopServer(id.address, id.port, user);
    if (!DeleteServerSettings(id)) {
      Reply(request, connection, 0, StatusRegistryFailed);
      return;
    }
    Log("'%s' deleted %s", user.GetName(), name);
    ReplyResult(request, connection, 1);
    return;
  }

  if (settings.operation == SettingsWrite) {
    // The automatic start is a scheduling matter: without that right it stays as stored.
    if (!SaveServerSettings(id, settings, user.HasRight(RightSchedule) ? 1 : 0)) {
      Reply(request, connection, 0, StatusRegistryFailed);
      return;
    }
  }
  // Every operation but a read is logged as a change, also one this agent does not know
  // (it stores nothing).
  if (settings.operation != SettingsRead) Log("'%s' modified %s", user.GetName(), name);
  // The record as it now stands.
  ServerSettingsReply reply;
  CMessageBuffer out(kServerSettingsReplyTextOffset + kServerSettingsTextRoom);
  const int built = FillServerSettingsReply(id.address, id.port, &reply)
                        ? BuildServerSettingsReply(request.header, reply, out)
                        : BuildServerSettingsNotFoundReply(request.header, out);
  ReplyBuilt(built, out, request, connection);
}

// Needs nothing beyond the logon: a user sees every stored game server with
// RightAllServers, else the game servers of its "Ports Allowed".
void CAgentServer::OnListServers(CTcpSocket& connection, const AgentRequest& request,
                                 CConsoleUser& user) {
  std::vector<ServerId> servers;
  if (user.HasRight(RightAllServers)) {
    ListStoredServers(kMaxListedServers, &servers);  // an unlisted key gives no servers
  } else {
    ReadAllowedServers(user.GetName(), kMaxListedServers, &servers);
  }
  CMessageBuffer out(kMessageHeaderSize + 4 + kMaxListedServers * kServerIdSize);
  ReplyBuilt(BuildListServersReply(request.header, servers, out), out, request, connection);
}

// CAgentServer: the game server requests. ReqStartServer, ReqStopServer and
// ReqIsServerRunning, which the running game servers (CRunningServers) carry out, and the
// requests on stored game server records, ReqServerSettings (read, write or delete one
// record) and ReqListServers (the records a user may see). The records themselves are
// game_server_record.h's; every request reads them anew (a list read while the store is
// unchanged is kept). A write whose start-up values
// every start would refuse is refused (CheckSettingsText), and nothing of it is stored.

#include <algorithm>
#include <string>
#include <vector>

#include "agent/agent_log.h"
#include "agent/agent_server.h"
#include "agent/game_server_record.h"
#include "shared/user_store.h"
#include "shared/game_ini.h"
#include "shared/gof_document.h"
#include "shared/protocol_records.h"

namespace {

struct ServerName {
  explicit ServerName(const ServerId& id) { id.FormatDisplay(text, sizeof text); }
  char text[kServerAddressTextSize];
};

// Whether a ReqServerSettings write's text (the game id and a line feed, then the start-up
// properties; without a line feed, all properties of the stored game) may be stored: the
// values every start would refuse are refused now, with *refusal saying which. A game
// that cannot be selected, or whose GOF file cannot be loaded, is judged by the rule of
// every game: no value with a double quote or a backslash.
int CheckSettingsText(const ServerId& id, const std::string& text, std::string* refusal) {
  const size_t lineFeed = text.find('\n');
  char storedGame[kGameNameSize];
  std::string properties;
  if (lineFeed == std::string::npos) {
    LoadServerGameId(id, storedGame, sizeof storedGame);
    properties = std::string(storedGame) + "\n" + text;
  } else {
    properties = text;
  }
  const std::string gameId = properties.substr(0, properties.find('\n'));
  CGameIni game;
  CGofDocument gof;
  const int known = game.SelectGame(gameId.c_str()) && game.LoadGof(gof);
  return CGameIni::CheckServerProperties(gof, properties, known ? game.UsesTemplate() : 1, refusal);
}

}  // namespace

// Running game servers ----------------------------------------------------------------------

// The dispatcher has checked the access to the server and RightStartGames.
void CAgentServer::OnStartServer(CTcpSocket& connection, const AgentRequest& request,
                                 const ServerId& server, CConsoleUser& user) {
  switch (servers_.TryStartServer(server.address, server.port, user)) {
    case CRunningServers::StartOutcome::kStarted:
      ReplyResult(request, connection, 1);
      return;
    case CRunningServers::StartOutcome::kAlreadyRunning: {
      const ServerName name(server);
      Log("'%s' attempted to start %s but the server was alrady started.", user.GetName(), name.text);
      Reply(request, connection, 0, StatusAlreadyRunning);
      return;
    }
    case CRunningServers::StartOutcome::kFailed:
      break;
  }
  Reply(request, connection, 0, StatusStartFailed);
}

// The dispatcher has checked the access to the server and RightStopGames.
void CAgentServer::OnStopServer(CTcpSocket& connection, const AgentRequest& request,
                                const ServerId& server, CConsoleUser& user) {
  const ServerName name(server);
  Log("Stopping %s for '%s'...", name.text, user.GetName());
  // The look and the stop are one step: no other stop comes in between.
  if (servers_.TryStopServer(server.address, server.port, user)) {
    ReplyResult(request, connection, 1);
    return;
  }
  Log("%s not started.", name.text);
  Reply(request, connection, 0, StatusServerNotFound);
}

// Needs nothing beyond the logon.
void CAgentServer::OnIsServerRunning(CTcpSocket& connection, const AgentRequest& request,
                                     const ServerId& server, CConsoleUser&) {
  ReplyResult(request, connection,
              static_cast<uint32_t>(servers_.IsServerRunning(server.address, server.port)));
}

// Stored records --------------------------------------------------------------------------------

int CAgentServer::FillServerSettingsReply(uint32_t address, uint16_t port,
                                          ServerSettingsReply* reply) {
  reply->running = static_cast<uint32_t>(servers_.IsServerRunning(address, port));
  return LoadServerSettings(ServerId{address, port}, reply);
}

// The dispatcher has checked the access to the server and, for a write or a delete, the
// right it needs (CheckServerSettings).
void CAgentServer::OnServerSettings(CTcpSocket& connection, const AgentRequest& request,
                                    const ServerSettingsRequest& settings, CConsoleUser& user) {
  const ServerId& id = settings.server;
  char name[kServerAddressTextSize];
  id.FormatDisplay(name, sizeof name);

  if (settings.operation == SettingsDelete) {
    // A running server goes first, so that nothing it does on its way out outlives the
    // record.
    servers_.StopServer(id.address, id.port, user);
    if (!DeleteServerSettings(id)) {
      Reply(request, connection, 0, StatusRegistryFailed);
      return;
    }
    Log("'%s' deleted %s", user.GetName(), name);
    ReplyResult(request, connection, 1);
    return;
  }

  if (settings.operation == SettingsWrite) {
    std::string refusal;
    if (!CheckSettingsText(id, settings.text, &refusal)) {
      Log("Failed to modify %s for '%s': %s.", name, user.GetName(), EscapeLogText(refusal.c_str()).c_str());
      Reply(request, connection, 0, StatusFailed);
      return;
    }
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
                                 const NoRecord&, CConsoleUser& user) {
  std::vector<ServerId> servers;
  if (user.HasRight(RightAllServers)) {
    ListStoredServers(kMaxListedServers, &servers);  // an unlisted key gives no servers
  } else {
    ReadAllowedServers(user.GetName(), kMaxListedServers, &servers);
  }
  CMessageBuffer out(kMessageHeaderSize + 4 + std::min(servers.size(), kMaxListedServers) * kServerIdSize);
  ReplyBuilt(BuildListServersReply(request.header, servers, out), out, request, connection);
}

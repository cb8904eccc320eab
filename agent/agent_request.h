// A request as a connection thread of the agent received it, and the records that the
// dispatcher decodes from it (agent_server_dispatch.cpp). Each route decodes its request
// once, with the DecodeRequest of its handler's record type, before its check and handler
// read the record; nothing after the decode reads the request's bytes again. The readers
// behind them are shared/protocol_records.h's, which check every length and field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win_types.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/scheduled_event.h"

// One complete request as received. bytes holds length bytes (more may follow in the
// receive area; they mean nothing); header is decoded from them.
struct AgentRequest {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  MessageHeader header;
};

// The request that bytes (length of them, at least a header's) hold.
// REQUIRES: bytes outlive the request.
inline AgentRequest RequestOver(const uint8_t* bytes, size_t length) {
  AgentRequest request;
  request.bytes = bytes;
  request.length = length;
  ReadMessageHeader(bytes, length, &request.header);
  return request;
}

// The records. A request that carries nothing beyond its header has NoRecord; one that
// names a game server (ReqReadConsole, ReqStopServer, ReqStartServer, ReqIsServerRunning,
// ReqPingServer) a ServerId; ReqServerSettings a ServerSettingsRequest and ReqSetUser a
// SetUserRequest (protocol_records.h).
struct NoRecord {};

// ReqConsoleCommand: the game server (or the agent's own address) and the text to type.
struct ConsoleCommandRecord {
  ServerId server;
  char text[kMaxConsoleCommandText + 1] = {};
};

// ReqListGames: the time of games.ini that the console knows.
struct ListGamesRecord {
  FILETIME knownIniTime{};
};

// ReqGetUser: the name asked for, cut to the field; tooLong when the request's name was
// longer than a user name can be (it then names no user).
struct GetUserRecord {
  std::string name;
  bool tooLong = false;
};

// ReqGetEvent, ReqDeleteEvent, ReqRunEvent: the event's id.
struct EventIdRecord {
  uint32_t id = 0;
};

// ReqSaveEvent: the event when complete; otherwise (a record cut short, or an event with
// no occurrence the stepping can reach) not complete, with the event's name as far as
// the record got, for the log line that refuses it.
struct SaveEventRecord {
  bool complete = false;
  CScheduledEvent event;
  char name[kEventNameSize] = {};
};

// Each fills *record from request: 1, or 0 when the request is too short for its record
// or the record cannot be read (the dispatcher then answers StatusProtocolMismatch).
// REQUIRES: request.bytes holds request.length bytes.
int DecodeRequest(const AgentRequest& request, NoRecord* record);
int DecodeRequest(const AgentRequest& request, ServerId* record);
int DecodeRequest(const AgentRequest& request, ConsoleCommandRecord* record);
int DecodeRequest(const AgentRequest& request, ListGamesRecord* record);
int DecodeRequest(const AgentRequest& request, ServerSettingsRequest* record);
int DecodeRequest(const AgentRequest& request, SetUserRequest* record);
int DecodeRequest(const AgentRequest& request, GetUserRecord* record);
int DecodeRequest(const AgentRequest& request, EventIdRecord* record);
// Always 1: an event that cannot be read is the handler's to refuse, with its own reply.
int DecodeRequest(const AgentRequest& request, SaveEventRecord* record);

/*
 * Turns a received request into the record its handler takes, the overload being chosen by the
 * record's type. Most overloads hand the bytes and their length to a shared reader and pass on its
 * result, so 0 means the record could not be read. The user name and saved event overloads also
 * note what the reader's result alone does not tell.
 */
#include "agent/agent_request.h"

#include <cstring>

#include "shared/message_buffer.h"

int DecodeRequest(const AgentRequest&, NoRecord*) { return 1; }

int DecodeRequest(const AgentRequest& request, ServerId* record) {
  return ReadServerRequest(request.bytes, request.length, record);
}

int DecodeRequest(const AgentRequest& request, ConsoleCommandRecord* record) {
  return ReadConsoleCommandRequest(request.bytes, request.length, &record->server, record->text);
}

int DecodeRequest(const AgentRequest& request, ListGamesRecord* record) {
  return ReadListGamesRequest(request.bytes, request.length, &record->knownIniTime);
}

int DecodeRequest(const AgentRequest& request, ServerSettingsRequest* record) {
  return ReadServerSettingsRequest(request.bytes, request.length, record);
}

int DecodeRequest(const AgentRequest& request, SetUserRequest* record) {
  return ReadSetUserRequest(request.bytes, request.length, record);
}

int DecodeRequest(const AgentRequest& request, GetUserRecord* record) {
  if (!ReadGetUserRequest(request.bytes, request.length, &record->name)) return 0;
  // The reader cuts a name to the field; a longer one names no user.
  const char* const requested = reinterpret_cast<const char*>(request.bytes) + kMessageHeaderSize;
  // Measured only after the reader accepted the request, and bounded by its length, since the name
  // may lack a NUL.
  record->tooLong = strnlen(requested, request.length - kMessageHeaderSize) > kMaxUserNameText;
  return 1;
}

int DecodeRequest(const AgentRequest& request, EventIdRecord* record) {
  return ReadEventIdRequest(request.bytes, request.length, &record->id);
}

int DecodeRequest(const AgentRequest& request, SaveEventRecord* record) {
  record->complete = ReadSaveEventRequest(request.bytes, request.length, &record->event) != 0;
  // Emptied first, so the name is a valid string even when the record ends before it.
  record->name[0] = '\0';
  if (!record->complete) {
    // Its name, when the record got that far, is for the log line only.
    CMessageBuffer in(const_cast<uint8_t*>(request.bytes), request.length);  // only read
    if (in.SetCursor(kMessageHeaderSize + 4)) in.GetString(record->name, sizeof record->name);
  }
  return 1;
}

// CAgentServer: the log and console requests: event lines of the agent log, the agent's
// own console commands, and ReqConsoleCommand and ReqReadConsole, which reach a game
// server's console (running_servers.cpp) or, for the agent's address, the agent's.

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <strings.h>

#include "agent/agent_server.h"
#include "platform/system_time.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

namespace {

constexpr size_t kEventMessageRoom = 1023;  // characters of one event line's message

// The local date in the short form and the local time, with or without seconds, in the
// user's locale. A part that cannot be formatted is "".
void FormatNow(char* date, size_t dateSize, char* time, size_t timeSize, bool noSeconds) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (!FormatDateText(now, date, dateSize, true)) date[0] = '\0';
  if (!FormatTimeText(now, time, timeSize, noSeconds)) time[0] = '\0';
}

}  // namespace

void CAgentServer::Log(const char* format, ...) {
  char message[kEventMessageRoom + 1];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (written < 0) return;
  char date[128];
  char time[128];
  FormatNow(date, sizeof date, time, sizeof time, true);
  log_.Printf("%s %s: %s\n", date, time, message);
}

int CAgentServer::RunAgentCommand(const char* text) {
  if (text == nullptr) text = "";
  log_.Append(text);  // the echo

  const char* command = text;
  while (*command != '\0' && std::isspace(static_cast<unsigned char>(*command))) {
    if (*command == '\n') return 1;  // an empty line
    ++command;
  }

  // A command counts only when its line ends right after it.
  if (strcasecmp(command, "clr\n") == 0 || strcasecmp(command, "cls\n") == 0 ||
      strcasecmp(command, "clear\n") == 0) {
    log_.Clear();
  } else if (strcasecmp(command, "logons\n") == 0) {
    MutexLock guard(usersLock_);
    for (PointerListNode* node = loggedOn_.GetHead(); node != nullptr; node = CPointerList::GetNext(node)) {
      const CConsoleUser* const user = static_cast<const CConsoleUser*>(node->data);
      const CTcpSocket* const connection = user->GetConnection();
      char address[kServerAddressTextSize];
      FormatServerAddress(connection != nullptr ? connection->GetPeerAddress() : 0, 0, address,
                          sizeof address);
      log_.Printf("user:    %s\naddress: %s\n\n", user->GetName(), address);
    }
  } else if (strcasecmp(command, "time\n") == 0 || strcasecmp(command, "date\n") == 0) {
    char date[128];
    char time[128];
    FormatNow(date, sizeof date, time, sizeof time, false);
    log_.Printf("Current time and date is: %s %s\n", date, time);
  } else {
    log_.Append("Unknown command.\n");
  }
  return 1;
}

void CAgentServer::OnConsoleCommand(CTcpSocket& connection, const AgentRequest& request,
                                    CConsoleUser& user) {
  ServerId server;
  char text[kMaxConsoleCommandText + 1];
  if (!ReadConsoleCommandRequest(request.bytes, request.length, &server, text)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  if (server.address != kAgentServerAddress) {
    OnGameConsoleCommand(connection, request, user);
    return;
  }
  const int result = RunAgentCommand(text);
  Reply(request, connection, static_cast<uint32_t>(result), result > 0 ? StatusOk : StatusFailed);
}

void CAgentServer::OnReadConsole(CTcpSocket& connection, const AgentRequest& request, CConsoleUser& user) {
  ServerId server;
  if (!ReadServerRequest(request.bytes, request.length, &server)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  if (server.address != kAgentServerAddress) {
    OnGameReadConsole(connection, request, user);
    return;
  }
  const std::string text = log_.GetText();
  CMessageBuffer out(kReadConsoleTextOffset + text.size() + 2);
  ReplyBuilt(BuildReadConsoleReply(request.header, text.c_str(), out), out, request, connection);
}

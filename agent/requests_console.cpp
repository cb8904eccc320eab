// CAgentServer: the console requests, ReqConsoleCommand and ReqReadConsole, which reach a
// running game server's console (through CRunningServers) or, for the agent's address,
// the agent's own: its commands and its log, with the log's event lines.

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <strings.h>

#include "agent/agent_server.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

void CAgentServer::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_.EventV(format, args);
  va_end(args);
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
    FormatLocalNow(date, sizeof date, time, sizeof time, false);
    log_.Printf("Current time and date is: %s %s\n", date, time);
  } else {
    log_.Append("Unknown command.\n");
  }
  return 1;
}

int CAgentServer::SendConsoleText(uint32_t address, uint16_t port, const char* text) {
  if (address == kAgentServerAddress) return RunAgentCommand(text);
  return servers_.SendConsoleText(address, port, text);
}

void CAgentServer::OnConsoleCommand(CTcpSocket& connection, const AgentRequest& request,
                                    const ConsoleCommandRecord& command, CConsoleUser&) {
  const int sent = SendConsoleText(command.server.address, command.server.port, command.text);
  Reply(request, connection, sent ? 1 : 0, sent ? StatusOk : StatusFailed);
}

void CAgentServer::OnReadConsole(CTcpSocket& connection, const AgentRequest& request,
                                 const ServerId& server, CConsoleUser&) {
  std::string text;
  if (server.address == kAgentServerAddress) {
    text = log_.GetText();
  } else {
    switch (servers_.ReadConsoleText(server.address, server.port, &text)) {
      case CRunningServers::ConsoleRead::kRead:
        break;
      case CRunningServers::ConsoleRead::kNotRunning:
        Reply(request, connection, 0, StatusServerNotFound);
        return;
      case CRunningServers::ConsoleRead::kFailed:
        Reply(request, connection, 0, StatusFailed);
        return;
    }
    // The reply's 16-bit length holds the newest part of a longer text; a NUL would end
    // the text on the wire early.
    if (text.size() > kMaxReadConsoleText) text.erase(0, text.size() - kMaxReadConsoleText);
    std::replace(text.begin(), text.end(), '\0', ' ');
  }
  CMessageBuffer out(kReadConsoleTextOffset + text.size() + 2);
  ReplyBuilt(BuildReadConsoleReply(request.header, text.c_str(), out), out, request, connection);
}

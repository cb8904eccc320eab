#include "console/document_commands.h"

#include "console/game_type_entry.h"
#include "shared/gof_values.h"
#include "shared/protocol_records.h"

namespace {

bool HasRight(const CZentavelServer& host, uint32_t right) {
  return (host.GetOwnUser().rights & right) != 0;
}

bool IsConnectionStatus(uint32_t status) {
  return status == StatusConnectionFailed || status == StatusProtocolMismatch;
}

constexpr size_t kKickCommandRoom = 256;
constexpr size_t kMaxKickArgument = 255;

// A player name that would end the kick command early and start another one.
bool IsUnsafeConsoleArgument(const std::string& text) {
  return text.find_first_of("\r\n;\"") != std::string::npos;
}

}  // namespace

HostSheetPages GetHostSheetPages(uint32_t rights) {
  HostSheetPages pages;
  pages.diagnostics = (rights & RightDiagnostics) != 0;
  pages.system = (rights & RightServerInfo) != 0;
  pages.users = (rights & RightModifyUsers) != 0;
  return pages;
}

CommandStates GetCommandStates(const CZentavelServer* host, const CGameServerItem* server,
                               const PaneSelection& panes) {
  CommandStates states;
  // The agent takes a kick only from a user who may type into the game's console.
  states.kick = host != nullptr && panes.listPlayers && panes.listRows && host->IsReachable() &&
                HasRight(*host, RightSendConsole);
  // With the list's focus its rows go (it asks, and checks each), its players by a kick;
  // else what the tree holds.
  states.storeServer = host != nullptr && HasRight(*host, RightModifyServers);
  states.deleteServer = host != nullptr && HasRight(*host, RightDeleteServers);
  states.deleteItem = panes.listFocus ? (panes.listPlayers ? states.kick : panes.listRows)
                                      : host != nullptr && (server == nullptr || states.deleteServer);
  if (host == nullptr) return states;
  states.hostPages = GetHostSheetPages(host->GetOwnUser().rights);
  states.insertServer = true;
  states.logon = true;
  states.scheduler = HasRight(*host, RightSchedule);
  if (server == nullptr) {
    states.properties = true;
    return states;
  }
  const bool running = server->GetState() != 0;
  states.properties = states.storeServer;
  // Without its agent the game server's state is not known: what it needs stays off.
  const bool known = host->IsReachable();
  states.start = known && !running && HasRight(*host, RightStartGames) && !server->IsStartPending();
  states.stop = known && running && HasRight(*host, RightStopGames);
  states.execute = known && running && HasRight(*host, RightSendConsole);
  return states;
}

void NoteStartChosen(CTolviDoc& document, uint32_t serverNode) {
  if (const std::shared_ptr<CGameServerItem> server = document.GetNodeGameServer(serverNode)) {
    server->SetStartPending(true);
  }
}

int BuildKickCommand(const CGofMethod& method, bool byNumber, const PlayerInfo& player,
                     std::string* command) {
  const std::string argument =
      byNumber ? std::to_string(player.id) : player.name.substr(0, kMaxKickArgument);
  if (IsUnsafeConsoleArgument(argument)) return 0;
  char text[kKickCommandRoom] = {};
  FormatCall(method, text, sizeof text, {argument});
  *command = text;
  return 1;
}

std::string KickRefusedText(const std::vector<std::string>& names) {
  std::string text =
      "These players were not kicked: their names hold a double quote, a semicolon, a "
      "carriage return or a line feed, which would end the kick command and start another "
      "one.\n";
  for (const std::string& name : names) {
    text += '\n';
    for (const char c : name) {
      text += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
  }
  return text;
}

KickCommands BuildKickCommands(const CGofDocument& game, const std::vector<PlayerInfo>& players) {
  KickCommands kick;
  CGofMethod method;
  const bool byNumber = game.FindMethod("KickPlayerByNumber", &method) != 0;
  kick.hasMethod = byNumber || game.FindMethod("KickPlayerByName", &method) != 0;
  if (!kick.hasMethod) return kick;
  for (const PlayerInfo& player : players) {
    std::string command;
    // A name that would close the command and start another one is not sent.
    if (BuildKickCommand(method, byNumber, player, &command)) {
      kick.commands.push_back(std::move(command));
    } else {
      kick.refused.push_back(player.name);
    }
  }
  if (!kick.refused.empty()) kick.refusedText = KickRefusedText(kick.refused);
  return kick;
}

int CanModifyPropertyRow(const CZentavelServer& host, const CGameServerItem& server,
                         uint32_t rowFlags) {
  if ((rowFlags & kRowLocked) != 0 || !host.IsReachable()) return 0;
  const uint32_t right = server.GetState() != 0 ? RightSendConsole : RightModifyServers;
  return HasRight(host, right) ? 1 : 0;
}

std::vector<PropertyRow> GetPropertyRows(const CGameServerItem& server) {
  std::vector<PropertyRow> rows;
  const bool running = server.GetState() != 0;
  if (!running && server.GetUseUserCommandLine() != 0) return rows;
  const std::shared_ptr<const GameTypeEntry> game = server.GetGameType();
  // A game that the host does not list: nothing is known of its properties.
  if (game == EmptyGameType()) return rows;
  const std::vector<PropertyEntry> entries = running ? server.GetRules() : server.GetProperties();
  for (const PropertyEntry& entry : entries) {
    if (entry.name.rfind("__", 0) == 0) continue;
    PropertyRow row{entry.name, entry.value, kRowBrowserVisible};
    if (!running) row.flags = (entry.flags & kBrowserVisibleFlag) != 0 ? kRowBrowserVisible : 0;
    CGofProperty property;
    if (game->gof.FindPropertyByDisplay(entry.name, &property)) {
      const bool locked = (property.flags & GofReadonly) != 0 ||
                          (running && (property.flags & GofCommandLineOnly) != 0);
      if (locked) row.flags |= kRowLocked;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int BuildRuleCommand(const CGofDocument& document, const CGofProperty& property,
                     const std::string& displayValue, uint32_t flags, std::string* command) {
  std::string stored;
  ToStoredValue(property, displayValue, &stored);
  if (stored.size() > kMaxConsoleCommandText) return 0;
  const uint32_t browser =
      (flags & kRowBrowserVisible) != 0 && (property.flags & GofAlwaysBrowserVisible) == 0 ? 1 : 0;
  // One character more than the protocol carries shows that the command was cut.
  char text[kMaxConsoleCommandText + 3] = {};
  // A name or value that could close its quotes or start another command is not sent.
  if (!FormatSetProperty(document, property.name, stored, browser, text, sizeof text)) return 0;
  std::string built = text;
  if (built.size() > kMaxConsoleCommandText) return 0;
  *command = std::move(built);
  return 1;
}

int BuildMethodCommand(const CGofMethod& method, const std::vector<std::string>& storedArgs,
                       std::string* command) {
  for (const std::string& arg : storedArgs) {
    if (arg.size() > kMaxConsoleCommandText) return 0;
  }
  char text[kMaxConsoleCommandText + 3] = {};
  FormatCallWithArgs(method, text, sizeof text, storedArgs);
  std::string built = text;
  if (built.size() > kMaxConsoleCommandText) return 0;
  *command = std::move(built);
  return 1;
}

CDocumentCommands::CDocumentCommands(CTolviDoc& document, std::shared_ptr<CUnitCancel> cancel)
    : document_(document), cancel_(std::move(cancel)) {}

CDocumentCommands::CDocumentCommands(CTolviDoc& document, CHostSession& session)
    : document_(document), cancel_(session.GetCancel()), session_(&session) {}

CommandResult CDocumentCommands::InUnit(uint64_t hostId, LogonCheck check, const Work& work) {
  errorText_.clear();
  hostHung_ = false;
  const std::shared_ptr<CZentavelServer> host = document_.GetHost(hostId);
  if (host == nullptr) return CommandResult::NoLogon;
  // A hung agent is not waited for again: the unit fails at once, naming the host.
  if (host->IsAgentSilent()) {
    errorText_ = HungText(host->GetAddress());
    return CommandResult::NoLogon;
  }
  const auto inSession = [&](CHostSession& session) {
    const Unit unit{session, *host};
    if (check == LogonCheck::None) return work(unit);
    // Looked up again: the host may have been removed while its unit waited for its turn.
    if (document_.GetHost(hostId) == nullptr) return CommandResult::NoLogon;
    if (session.IsHeld() && document_.EnsureLogon(session, hostId)) return work(unit);
    const CommandResult result = Finish(unit, CommandResult::NoLogon);
    // Found hung by the unit that had the host before this one.
    if (result != CommandResult::Cancelled && errorText_.empty() && host->IsAgentSilent()) {
      errorText_ = HungText(host->GetAddress());
    }
    return result;
  };
  if (session_ != nullptr) {
    // Already in a unit (CHostUnit::Start's): its requests go there, for its host alone.
    return session_->GetHost().IsEqual(host->GetAddress()) ? inSession(*session_) : CommandResult::NoLogon;
  }
  CommandResult result = CommandResult::NoLogon;
  if (!document_.RunUnit(hostId, cancel_, [&](CHostSession& session) { result = inSession(session); })) {
    return CommandResult::NoLogon;
  }
  return result;
}

CommandResult CDocumentCommands::Finish(const Unit& unit, CommandResult result) {
  if (result != CommandResult::Done && WasCancelled()) return CommandResult::Cancelled;
  if (result == CommandResult::Done || unit.session.FailureShown()) return result;
  // A failed connection is said in the connection's words (no answer in time, a host
  // that cannot be reached); an agent's refusal in the text of its status.
  if (unit.session.NoAnswer()) {
    // A hung agent: named in this command's box alone, and its host shown as one that
    // cannot be reached before the unit lets it go.
    document_.NoteAgentSilent(unit.session.GetHost(), false);
    errorText_ = HungText(unit.session.GetHost());
  } else if (unit.session.ConnectFailed()) {
    errorText_ = UnreachableText(unit.session.GetHost());
  } else if (result != CommandResult::NoLogon || IsConnectionStatus(unit.session.GetLastStatus())) {
    // A failed logon check said why itself, unless its connection failed.
    errorText_ = unit.session.GetLastErrorText();
  }
  return result;
}

CommandResult CDocumentCommands::Logon(uint64_t hostId) {
  bool tried = false;
  // A host known hung is left to the probe: a logon would only wait out the reply bound.
  const CommandResult result = InUnit(hostId, LogonCheck::None, [&](const Unit& unit) {
    tried = true;
    const bool loggedOn = unit.session.IsHeld() && document_.Logon(unit.session, unit.host);
    return loggedOn ? CommandResult::Done : Finish(unit, CommandResult::NoLogon);
  });
  if (tried) QueueRefreshAfter(document_.FindHostNode(hostId));
  return result;
}

CommandResult CDocumentCommands::RunOnHost(
    uint64_t hostId, const std::function<int(CZentavelServer& host, CHostSession& unit)>& body) {
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    return Finish(unit, body(unit.host, unit.session) ? CommandResult::Done : CommandResult::Failed);
  });
}

CommandResult CDocumentCommands::EnsureLogon(uint64_t hostId) {
  return InUnit(hostId, LogonCheck::First, [](const Unit&) { return CommandResult::Done; });
}

CommandResult CDocumentCommands::WriteConsole(uint64_t hostId, uint32_t serverNode,
                                              const std::string& text) {
  return WriteConsole(hostId, serverNode, std::vector<std::string>{text});
}

CommandResult CDocumentCommands::WriteConsole(uint64_t hostId, uint32_t serverNode,
                                              const std::vector<std::string>& texts) {
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    std::shared_ptr<CGameServerItem> server;
    if (serverNode != 0) {
      // Looked up after the logon check, which may have run a dialog and a refresh.
      server = document_.GetNodeGameServer(serverNode);
      if (server == nullptr) return CommandResult::Gone;
    }
    CommandResult result = CommandResult::Done;
    for (const std::string& text : texts) {
      if (!unit.host.ConsoleCommand(unit.session, server.get(), text.c_str())) {
        result = CommandResult::Failed;
        break;
      }
    }
    QueueRefreshAfter(serverNode != 0 ? serverNode : document_.FindHostNode(hostId));
    return Finish(unit, result);
  });
}

CommandResult CDocumentCommands::StartGameServer(uint64_t hostId, uint32_t serverNode) {
  // A start chosen (NoteStartChosen) that did not happen: its Start comes back at once.
  // One that did stays pending until the refresh it queues shows the game server.
  const std::shared_ptr<CGameServerItem> chosen = document_.GetNodeGameServer(serverNode);
  const CommandResult result = Start(hostId, serverNode);
  if (result != CommandResult::Done && chosen != nullptr) chosen->SetStartPending(false);
  return result;
}

CommandResult CDocumentCommands::Start(uint64_t hostId, uint32_t serverNode) {
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    const std::shared_ptr<CGameServerItem> server = document_.GetNodeGameServer(serverNode);
    if (server == nullptr) return CommandResult::Gone;
    const CommandResult result =
        Finish(unit, unit.host.StartGameServer(unit.session, *server) ? CommandResult::Done : CommandResult::Failed);
    if (result == CommandResult::Done) {
      // Shown starting, not silent, while the game loads its map; asked again until it answers.
      server->SetStarting();
      document_.FollowStart(hostId, server->GetServerId());
      QueueRefreshAfter(serverNode);
    }
    const uint32_t status = unit.session.GetLastStatus();
    if (result == CommandResult::Failed && !unit.session.ConnectFailed() && !IsConnectionStatus(status) &&
        (status == StatusStartFailed || status == StatusFailed || status == StatusOk)) {
      errorText_ = kStartFailedSeeLogText;
    }
    return result;
  });
}

CommandResult CDocumentCommands::StopGameServer(uint64_t hostId, uint32_t serverNode) {
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    const std::shared_ptr<CGameServerItem> server = document_.GetNodeGameServer(serverNode);
    if (server == nullptr) return CommandResult::Gone;
    if (!unit.host.StopGameServer(unit.session, *server)) return Finish(unit, CommandResult::Failed);
    // The agent answers once the game has ended: shown stopped at its answer, not at the
    // refresh's, and no longer asked as a start.
    server->SetStopped();
    unit.host.EndStartGrace(server->GetServerId());
    QueueRefreshAfter(serverNode);
    return CommandResult::Done;
  });
}

CommandResult CDocumentCommands::SetStartupProperty(uint64_t hostId, uint32_t serverNode,
                                                    const std::string& name,
                                                    const std::string& value, uint32_t flags) {
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    const std::shared_ptr<CGameServerItem> server = document_.GetNodeGameServer(serverNode);
    if (server == nullptr) return CommandResult::Gone;
    // The record changes only when the agent stored the change: a copy goes out first, so
    // a refused write leaves the console showing what the agent holds.
    CGameServerItem changed(*server);
    changed.SetProperty(name, value, flags);
    if (!unit.host.WriteSettings(unit.session, changed)) return Finish(unit, CommandResult::Failed);
    server->SetProperty(name, value, flags);
    QueueRefreshAfter(serverNode);
    return CommandResult::Done;
  });
}

CommandResult CDocumentCommands::WriteSettings(uint64_t hostId, uint32_t serverNode, const CGameServerItem& record) {
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    const CommandResult result =
        unit.host.WriteSettings(unit.session, record) ? CommandResult::Done : CommandResult::Failed;
    QueueRefreshAfter(serverNode);
    return Finish(unit, result);
  });
}

CommandResult CDocumentCommands::AddGameServer(uint64_t hostId, const CGameServerItem& record,
                                               CZentavelServer::AddResult* added, CGameServerItem* existing) {
  *added = CZentavelServer::AddResult::Failed;
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    *added = unit.host.AddNewGameServer(unit.session, record, existing);
    if (*added == CZentavelServer::AddResult::Failed) return Finish(unit, CommandResult::Failed);
    if (*added == CZentavelServer::AddResult::Added) QueueRefreshAfter(document_.FindHostNode(hostId));
    return CommandResult::Done;
  });
}

CommandResult CDocumentCommands::DeleteSettings(uint64_t hostId, uint32_t serverNode) {
  return InUnit(hostId, LogonCheck::First, [&](const Unit& unit) {
    // Looked up after the logon check, during which a refresh may have rebuilt the list.
    const std::shared_ptr<CGameServerItem> server = document_.GetNodeGameServer(serverNode);
    if (server == nullptr) return CommandResult::Gone;
    if (!unit.host.DeleteSettings(unit.session, *server)) return Finish(unit, CommandResult::Failed);
    QueueRefreshAfter(document_.FindHostNode(hostId));
    return CommandResult::Done;
  });
}

std::string CDocumentCommands::HungText(const CSockAddr& host) {
  hostHung_ = true;
  return HungHostText(host);
}

void CDocumentCommands::QueueRefreshAfter(uint32_t node) {
  if (node != 0) document_.QueueRefresh(node);
}

// CAgentServer: the running game servers. The running list with its starts and stops, the
// watch threads and their restarts, the automatic start, console text to and from game
// servers, and the requests ReqStartServer, ReqStopServer, ReqIsServerRunning,
// ReqConsoleCommand and ReqReadConsole for game servers.
//
// A start reserves its address and port in startingServers_ under the servers lock before
// it launches (without the lock), so that two starts of one game server never launch two
// processes. A stop takes its game server out of the list and marks it in stoppingServers_
// under the lock, then waits for the game without it: a stop can take seconds, and the
// running checks of every other game server must not wait for it. Another stop or start of
// that game server waits until the mark goes, so they keep their order and a new process
// never meets the old one. A console operation borrows the listed object (counted in
// serversInUse_ under the lock) and types or reads under the object's own lock alone, so
// a long console text read holds up no other request; a stop that took the object out
// waits until it is no longer borrowed before it ends the game. A watch thread knows its
// game server's object by its serial, so that it never stops a later object of the same
// address and port.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "agent/agent_server.h"
#include "shared/game_ini.h"
#include "agent/game_process_notes.h"
#include "agent/game_server.h"
#include "agent/game_server_record.h"
#include "platform/tick_count.h"
#include "shared/gof_document.h"
#include "shared/gof_values.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

namespace {

// How often a watch thread looks whether the agent is ending while its game runs on.
constexpr uint32_t kWatchSliceMs = 500;
// The longest command SetServerProperty types.
constexpr size_t kPropertyCommandSize = 1024;

struct ServerName {
  explicit ServerName(uint32_t address, uint16_t port) {
    ServerId{address, port}.FormatDisplay(text, sizeof text);
  }
  char text[kServerAddressTextSize];
};

}  // namespace

// The running list ---------------------------------------------------------------------------

CGameServer* CAgentServer::FindRunningServerLocked(uint32_t address, uint16_t port) {
  for (PointerListNode* node = runningServers_.GetHead(); node != nullptr;
       node = CPointerList::GetNext(node)) {
    CGameServer* const server = static_cast<CGameServer*>(node->data);
    const ServerId id = server->GetId();
    if (id.address == address && id.port == port) return server;
  }
  return nullptr;
}

int CAgentServer::AddRunningServer(CGameServer* server) {
  return runningServers_.AddTail(server) != nullptr ? 1 : 0;
}

std::unique_ptr<CGameServer> CAgentServer::TakeRunningServer(uint32_t address, uint16_t port) {
  for (PointerListNode* node = runningServers_.GetHead(); node != nullptr;
       node = CPointerList::GetNext(node)) {
    CGameServer* const server = static_cast<CGameServer*>(node->data);
    const ServerId id = server->GetId();
    if (id.address == address && id.port == port) {
      runningServers_.RemoveNode(node);
      return std::unique_ptr<CGameServer>(server);
    }
  }
  return nullptr;
}

std::vector<CAgentServer::StoppingServer>::iterator CAgentServer::FindStoppingLocked(
    const ServerId& id, bool watchedOnly) {
  return std::find_if(stoppingServers_.begin(), stoppingServers_.end(),
                      [&](const StoppingServer& stopping) {
                        return stopping.id == id && (stopping.watched || !watchedOnly);
                      });
}

CGameServer* CAgentServer::BorrowRunningServer(uint32_t address, uint16_t port) {
  MutexLock guard(serversLock_);
  CGameServer* const server = FindRunningServerLocked(address, port);
  if (server != nullptr) serversInUse_.push_back(server);
  return server;
}

void CAgentServer::ReturnRunningServer(const CGameServer* server) {
  if (server == nullptr) return;
  {
    MutexLock guard(serversLock_);
    serversInUse_.erase(std::find(serversInUse_.begin(), serversInUse_.end(), server));
  }
  serversChanged_.NotifyAll();
}

int CAgentServer::IsServerRunning(uint32_t address, uint16_t port) {
  const ServerId id{address, port};
  MutexLock guard(serversLock_);
  // Its process has ended already, so this waits only for the restart's launch, and the
  // answer says whether it runs again.
  while (FindStoppingLocked(id, true) != stoppingServers_.end()) serversChanged_.Wait(serversLock_);
  return FindRunningServerLocked(address, port) != nullptr ? 1 : 0;
}

// Start and stop ----------------------------------------------------------------------------

int CAgentServer::StartServer(uint32_t address, uint16_t port, CConsoleUser& user) {
  return StartServerAs(address, port, user) == StartOutcome::kFailed ? 0 : 1;
}

CAgentServer::StartOutcome CAgentServer::StartServerAs(uint32_t address, uint16_t port,
                                                       CConsoleUser& user, bool afterOwnStop) {
  const ServerId id{address, port};
  {
    MutexLock guard(serversLock_);
    // The old process goes before a new one comes.
    while (!afterOwnStop && running_.load() &&
           FindStoppingLocked(id, false) != stoppingServers_.end()) {
      serversChanged_.Wait(serversLock_);
    }
    if (!running_.load()) return StartOutcome::kFailed;
    if (FindRunningServerLocked(address, port) != nullptr ||
        std::find(startingServers_.begin(), startingServers_.end(), id) != startingServers_.end()) {
      return StartOutcome::kAlreadyRunning;
    }
    startingServers_.push_back(id);
  }
  // Whatever happens below, the reservation goes with the end of the start.
  struct Reservation {
    CAgentServer* agent;
    ServerId id;
    ~Reservation() {
      MutexLock guard(agent->serversLock_);
      auto& starting = agent->startingServers_;
      starting.erase(std::find(starting.begin(), starting.end(), id));
    }
  } reservation{this, id};

  const ServerName name(address, port);
  auto server = std::make_unique<CGameServer>(1);
  server->SetIdentity(address, port);
  server->SetStopWait(options_.stopWaitMs);
  Log("Starting %s for '%s'...", name.text, user.GetName());
  if (!server->Start()) {
    Log("Failed to start %s for '%s'.", name.text, user.GetName());
    // What the administrator has to mend, on the line that follows.
    Log("Cannot start %s: %s.", name.text, EscapeLogText(server->GetLaunchFailure().c_str()).c_str());
    return StartOutcome::kFailed;
  }
  Log("%s started.", name.text);

  {
    MutexLock guard(serversLock_);
    // Shut-down that began during the launch has stopped the listed servers already; a
    // game server that cannot be listed could never be stopped.
    if (running_.load() && AddRunningServer(server.get())) {
      CGameServer* const listed = server.release();
      StartWatchThread(*listed);
      return StartOutcome::kStarted;
    }
  }
  server->Stop();
  Log("%s stopped by '%s'.", name.text, ShutdownUser.GetName());
  return StartOutcome::kFailed;
}

size_t CAgentServer::EndLeftoverGames() {
  return ::EndLeftoverGames(options_.stopWaitMs, kGroupEndWaitMs,
                            [this](const ServerId& server, uint32_t pid, LeftoverOutcome outcome) {
                              const ServerName name(server.address, server.port);
                              if (outcome == LeftoverOutcome::kEnded) {
                                Log("%s was left running by the agent's last run (process %u): ended.",
                                    name.text, static_cast<unsigned>(pid));
                              } else {
                                Log("%s was left running by the agent's last run (process %u) and "
                                    "would not end; it is not started again while it runs.",
                                    name.text, static_cast<unsigned>(pid));
                              }
                            });
}

int CAgentServer::StopServer(uint32_t address, uint16_t port, CConsoleUser& user) {
  StopServerAs(address, port, user, 0);
  return 1;
}

bool CAgentServer::StopServerAs(uint32_t address, uint16_t port, CConsoleUser& user,
                                uint64_t serial) {
  const ServerId id{address, port};
  const bool watched = &user == &AutoRestartUser;
  std::unique_ptr<CGameServer> server;
  {
    MutexLock guard(serversLock_);
    while (FindStoppingLocked(id, false) != stoppingServers_.end()) serversChanged_.Wait(serversLock_);
    const CGameServer* const listed = FindRunningServerLocked(address, port);
    if (listed == nullptr || (serial != 0 && listed->GetSerial() != serial)) return false;
    // Marked before it leaves the list, so no check finds it in neither (both happen
    // under the lock).
    stoppingServers_.push_back(StoppingServer{id, watched});
    server = TakeRunningServer(address, port);
    // A console operation that borrowed it before ends first (they are short).
    while (std::find(serversInUse_.begin(), serversInUse_.end(), server.get()) != serversInUse_.end()) {
      serversChanged_.Wait(serversLock_);
    }
  }
  // Whatever happens below, the mark goes with the end of the stop, and whoever waits for
  // it learns so.
  struct StoppingMark {
    CAgentServer* agent;
    ServerId id;
    ~StoppingMark() {
      {
        MutexLock guard(agent->serversLock_);
        agent->stoppingServers_.erase(agent->FindStoppingLocked(id, false));
      }
      agent->serversChanged_.NotifyAll();
    }
  } mark{this, id};

  // Taken out of the list and borrowed by none, the object is this thread's alone: no
  // console operation or watch thread reaches it any more.
  server->Stop();
  const ServerName name(address, port);
  if (!watched) {
    Log("%s stopped by '%s'.", name.text, user.GetName());
    server.reset();  // its console goes before the mark, so before any new start of it
    return true;
  }
  Log("%s terminated unexpectedly.", name.text);
  // Counted on the monotonic clock: a change of the system time neither forces nor
  // prevents a restart.
  const uint32_t ranMs = GetTickCount() - server->GetStartTick();
  server.reset();  // its console and process handle go before the new ones come
  if (ranMs >= options_.restartMinimumRunMs) StartServerAs(address, port, AutoRestartUser, true);
  return true;
}

int CAgentServer::StopAllServers() {
  for (;;) {
    ServerId id;
    {
      MutexLock guard(serversLock_);
      PointerListNode* const head = runningServers_.GetHead();
      if (head == nullptr) {
        // Stops of other threads end before shut-down goes on.
        while (!stoppingServers_.empty()) serversChanged_.Wait(serversLock_);
        if (runningServers_.GetHead() == nullptr) return 1;
        continue;
      }
      id = static_cast<CGameServer*>(head->data)->GetId();
    }
    StopServer(id.address, id.port, ShutdownUser);
  }
}

int CAgentServer::AutoStartServers() {
  std::vector<ServerId> servers;
  ListStoredServers(kMaxListedServers, &servers);
  for (const ServerId& id : servers) {
    if (IsServerRunning(id.address, id.port) || !ServerStartsAutomatically(id)) continue;
    StartServer(id.address, id.port, StartupUser);
  }
  return 1;
}

// Watch threads ---------------------------------------------------------------------------------

void CAgentServer::StartWatchThread(const CGameServer& server) {
  const ServerId id = server.GetId();
  std::list<std::unique_ptr<WatchSlot>> ended;
  MutexLock guard(watchersLock_);
  // Threads that have ended are joined here, so that a game server restarted again and
  // again does not pile them up.
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    auto next = std::next(it);
    if ((*it)->done.load()) ended.splice(ended.end(), watchers_, it);
    it = next;
  }
  for (auto& slot : ended) slot->thread.join();
  auto slot = std::make_unique<WatchSlot>();
  try {
    slot->thread =
        std::thread(&CAgentServer::WatchThread, this, slot.get(), id.address, id.port, server.GetSerial());
  } catch (const std::system_error&) {
    TraceDebug("Cannot start the watch thread of a game server.");
    return;
  }
  watchers_.push_back(std::move(slot));
}

void CAgentServer::WatchThread(WatchSlot* slot, uint32_t address, uint16_t port, uint64_t serial) {
  HPROCESS process = nullptr;
  {
    MutexLock guard(serversLock_);
    CGameServer* const server = FindRunningServerLocked(address, port);
    if (server != nullptr && server->GetSerial() == serial) {
      process = DuplicateProcessHandle(server->GetProcessHandle());
    }
  }
  if (process != nullptr) {
    uint32_t waited = WAIT_TIMEOUT;
    while (waited == WAIT_TIMEOUT && !watchersStop_.load()) {
      waited = WaitForSingleObject(process, kWatchSliceMs);
    }
    CloseHandle(process);
    // A user's stop took it out, or it was stopped and started anew meanwhile: then
    // the object listed (if any) is not the one this thread watched, and stays.
    if (waited == WAIT_OBJECT_0) StopServerAs(address, port, AutoRestartUser, serial);
  }
  slot->done.store(true);
}

void CAgentServer::JoinWatchThreads() {
  watchersStop_.store(true);
  std::list<std::unique_ptr<WatchSlot>> all;
  {
    MutexLock guard(watchersLock_);
    all.swap(watchers_);
  }
  for (auto& slot : all) {
    if (slot->thread.joinable()) slot->thread.join();
  }
}

size_t CAgentServer::CountWatchThreads() {
  MutexLock guard(watchersLock_);
  return static_cast<size_t>(std::count_if(watchers_.begin(), watchers_.end(),
                                           [](const auto& slot) { return !slot->done.load(); }));
}

// Console text --------------------------------------------------------------------------------

int CAgentServer::SendConsoleText(uint32_t address, uint16_t port, const char* text) {
  if (address == kAgentServerAddress) return RunAgentCommand(text);
  const BorrowedServer server(this, address, port);
  if (server.get() == nullptr) return 0;
  const CGameServerLock serverGuard(server.get());
  return server.get()->SendConsoleText(text);
}

int FormatServerProperty(const ServerId& server, const char* name, const char* value,
                         uint32_t browserFlag, std::string* command) {
  command->clear();
  char gameId[kGameNameSize];
  CGameIni game;
  CGofDocument gof;
  if (!LoadServerGameId(server, gameId, sizeof gameId) || !game.SelectGame(gameId) ||
      !game.LoadGof(gof)) {
    return 0;
  }
  char text[kPropertyCommandSize];
  if (!FormatSetProperty(gof, name != nullptr ? name : "", value != nullptr ? value : "",
                         browserFlag, text, sizeof text)) {
    return -1;
  }
  *command = text;
  return 1;
}

int CAgentServer::SetServerProperty(uint32_t address, uint16_t port, const char* name,
                                    const char* value, uint32_t browserFlag) {
  std::string command;
  const int made = FormatServerProperty(ServerId{address, port}, name, value, browserFlag, &command);
  if (made < 0) {
    const ServerName server(address, port);
    Log("Property '%s' of %s not set: its name or value could start another command.",
        EscapeLogText(name != nullptr ? name : "").c_str(), server.text);
  }
  if (made <= 0) return 0;
  return SendConsoleText(address, port, command.c_str());
}

// Requests --------------------------------------------------------------------------------------

void CAgentServer::OnGameConsoleCommand(CTcpSocket& connection, const AgentRequest& request,
                                        CConsoleUser&) {
  ServerId server;
  char text[kMaxConsoleCommandText + 1];
  if (!ReadConsoleCommandRequest(request.bytes, request.length, &server, text)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  const int sent = SendConsoleText(server.address, server.port, text);
  Reply(request, connection, sent ? 1 : 0, sent ? StatusOk : StatusFailed);
}

void CAgentServer::OnGameReadConsole(CTcpSocket& connection, const AgentRequest& request,
                                     CConsoleUser&) {
  ServerId id;
  if (!ReadServerRequest(request.bytes, request.length, &id)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  ComBstr console;
  uint32_t status = StatusOk;
  {
    // Borrowed, the object stays alive while its console is read.
    const BorrowedServer server(this, id.address, id.port);
    const CGameServerLock serverGuard(server.get());
    if (server.get() == nullptr) {
      status = StatusServerNotFound;
    } else if (!server.get()->GetConsoleText(&console)) {
      status = StatusFailed;
    }
  }
  if (status != StatusOk) {
    Reply(request, connection, 0, status);
    return;
  }
  std::string text = console.Ansi();
  // The reply's 16-bit length holds the newest part of a longer text; a NUL would end the
  // text on the wire early.
  if (text.size() > kMaxReadConsoleText) text.erase(0, text.size() - kMaxReadConsoleText);
  std::replace(text.begin(), text.end(), '\0', ' ');
  CMessageBuffer out(kReadConsoleTextOffset + text.size() + 2);
  ReplyBuilt(BuildReadConsoleReply(request.header, text.c_str(), out), out, request, connection);
}

void CAgentServer::OnStopServer(CTcpSocket& connection, const AgentRequest& request,
                                CConsoleUser& user) {
  ServerId id;
  if (!ReadServerRequest(request.bytes, request.length, &id)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  const ServerName name(id.address, id.port);
  Log("Stopping %s for '%s'...", name.text, user.GetName());
  // The look and the stop are one step: no other stop comes in between.
  if (StopServerAs(id.address, id.port, user, 0)) {
    ReplyResult(request, connection, 1);
    return;
  }
  Log("%s not started.", name.text);
  Reply(request, connection, 0, StatusServerNotFound);
}

void CAgentServer::OnStartServer(CTcpSocket& connection, const AgentRequest& request,
                                 CConsoleUser& user) {
  ServerId id;
  if (!ReadServerRequest(request.bytes, request.length, &id)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  switch (StartServerAs(id.address, id.port, user)) {
    case StartOutcome::kStarted:
      ReplyResult(request, connection, 1);
      return;
    case StartOutcome::kAlreadyRunning: {
      const ServerName name(id.address, id.port);
      Log("'%s' attempted to start %s but the server was alrady started.", user.GetName(), name.text);
      Reply(request, connection, 0, StatusAlreadyRunning);
      return;
    }
    case StartOutcome::kFailed:
      break;
  }
  Reply(request, connection, 0, StatusStartFailed);
}

void CAgentServer::OnIsServerRunning(CTcpSocket& connection, const AgentRequest& request,
                                     CConsoleUser&) {
  ServerId id;
  if (!ReadServerRequest(request.bytes, request.length, &id)) {
    Reply(request, connection, 0, StatusIncomplete);
    return;
  }
  ReplyResult(request, connection, static_cast<uint32_t>(IsServerRunning(id.address, id.port)));
}

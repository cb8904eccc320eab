// CRunningServers: the running list with its starts and stops, the watch threads and
// their restarts, the automatic start, the games an earlier run left, and console text to
// and from running game servers.
//
// A start reserves its address and port in startingServers_ under the lock before it
// launches (without the lock), so that two starts of one game server never launch two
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

#include "agent/running_servers.h"

#include "agent/game_process_notes.h"
#include "agent/game_server.h"
#include "agent/game_server_record.h"
#include "platform/tick_count.h"
#include "platform/trace.h"
#include "shared/text_utils.h"

namespace {

// How often a watch thread looks whether the agent is ending while its game runs on.
constexpr uint32_t kWatchSliceMs = 500;

struct ServerName {
  explicit ServerName(uint32_t address, uint16_t port) {
    ServerId{address, port}.FormatDisplay(text, sizeof text);
  }
  char text[kServerAddressTextSize];
};

}  // namespace

CRunningServers::CRunningServers(CAgentLog& log, uint32_t stopWaitMs, uint32_t restartMinimumRunMs)
    : log_(log), stopWaitMs_(stopWaitMs), restartMinimumRunMs_(restartMinimumRunMs) {}

CRunningServers::~CRunningServers() {
  RefuseStarts();
  ShutDown();
}

// The running list ---------------------------------------------------------------------------

CGameServer* CRunningServers::FindRunningServerLocked(uint32_t address, uint16_t port) {
  for (PointerListNode* node = runningServers_.GetHead(); node != nullptr;
       node = CPointerList::GetNext(node)) {
    CGameServer* const server = static_cast<CGameServer*>(node->data);
    const ServerId id = server->GetId();
    if (id.address == address && id.port == port) return server;
  }
  return nullptr;
}

int CRunningServers::AddRunningServer(CGameServer* server) {
  return runningServers_.AddTail(server) != nullptr ? 1 : 0;
}

std::unique_ptr<CGameServer> CRunningServers::TakeRunningServer(uint32_t address, uint16_t port) {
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

std::vector<CRunningServers::StoppingServer>::iterator CRunningServers::FindStoppingLocked(
    const ServerId& id, bool watchedOnly) {
  return std::find_if(stoppingServers_.begin(), stoppingServers_.end(),
                      [&](const StoppingServer& stopping) {
                        return stopping.id == id && (stopping.watched || !watchedOnly);
                      });
}

CGameServer* CRunningServers::Borrow(uint32_t address, uint16_t port) {
  MutexLock guard(lock_);
  CGameServer* const server = FindRunningServerLocked(address, port);
  if (server != nullptr) serversInUse_.push_back(server);
  return server;
}

void CRunningServers::GiveBack(const CGameServer* server) {
  if (server == nullptr) return;
  {
    MutexLock guard(lock_);
    serversInUse_.erase(std::find(serversInUse_.begin(), serversInUse_.end(), server));
  }
  changed_.NotifyAll();
}

int CRunningServers::IsServerRunning(uint32_t address, uint16_t port) {
  const ServerId id{address, port};
  MutexLock guard(lock_);
  // Its process has ended already, so this waits only for the restart's launch, and the
  // answer says whether it runs again.
  while (FindStoppingLocked(id, true) != stoppingServers_.end()) changed_.Wait(lock_);
  return FindRunningServerLocked(address, port) != nullptr ? 1 : 0;
}

// Start and stop ----------------------------------------------------------------------------

CRunningServers::StartOutcome CRunningServers::TryStartServer(uint32_t address, uint16_t port,
                                                              CConsoleUser& user) {
  return Start(address, port, user, false);
}

int CRunningServers::StartServer(uint32_t address, uint16_t port, CConsoleUser& user) {
  return TryStartServer(address, port, user) == StartOutcome::kFailed ? 0 : 1;
}

CRunningServers::StartOutcome CRunningServers::Start(uint32_t address, uint16_t port,
                                                     CConsoleUser& user, bool afterOwnStop) {
  const ServerId id{address, port};
  {
    MutexLock guard(lock_);
    // The old process goes before a new one comes.
    while (!afterOwnStop && !startsRefused_ &&
           FindStoppingLocked(id, false) != stoppingServers_.end()) {
      changed_.Wait(lock_);
    }
    if (startsRefused_) return StartOutcome::kFailed;
    if (FindRunningServerLocked(address, port) != nullptr ||
        std::find(startingServers_.begin(), startingServers_.end(), id) != startingServers_.end()) {
      return StartOutcome::kAlreadyRunning;
    }
    startingServers_.push_back(id);
  }
  // Whatever happens below, the reservation goes with the end of the start.
  struct Reservation {
    CRunningServers* servers;
    ServerId id;
    ~Reservation() {
      MutexLock guard(servers->lock_);
      auto& starting = servers->startingServers_;
      starting.erase(std::find(starting.begin(), starting.end(), id));
    }
  } reservation{this, id};

  const ServerName name(address, port);
  auto server = std::make_unique<CGameServer>(1);
  server->SetIdentity(address, port);
  server->SetStopWait(stopWaitMs_);
  log_.Event("Starting %s for '%s'...", name.text, user.GetName());
  if (!server->Start()) {
    log_.Event("Failed to start %s for '%s'.", name.text, user.GetName());
    // What the administrator has to mend, on the line that follows.
    log_.Event("Cannot start %s: %s.", name.text,
               EscapeLogText(server->GetLaunchFailure().c_str()).c_str());
    return StartOutcome::kFailed;
  }
  log_.Event("%s started.", name.text);

  {
    MutexLock guard(lock_);
    // Shut-down that began during the launch has stopped the listed servers already; a
    // game server that cannot be listed could never be stopped.
    if (!startsRefused_ && AddRunningServer(server.get())) {
      CGameServer* const listed = server.release();
      StartWatchThread(*listed);
      return StartOutcome::kStarted;
    }
  }
  server->Stop();
  log_.Event("%s stopped by '%s'.", name.text, ShutdownUser.GetName());
  return StartOutcome::kFailed;
}

size_t CRunningServers::EndLeftoverGames() {
  const auto report = [this](const ServerId& server, uint32_t pid, LeftoverOutcome outcome) {
    const ServerName name(server.address, server.port);
    if (outcome == LeftoverOutcome::kEnded) {
      log_.Event("%s was left running by the agent's last run (process %u): ended.", name.text,
                 static_cast<unsigned>(pid));
    } else {
      log_.Event("%s was left running by the agent's last run (process %u) and would not end; "
                 "it is not started again while it runs.",
                 name.text, static_cast<unsigned>(pid));
    }
  };
  return ::EndLeftoverGames(stopWaitMs_, kGroupEndWaitMs, report);
}

bool CRunningServers::TryStopServer(uint32_t address, uint16_t port, CConsoleUser& user) {
  return Stop(address, port, user, 0);
}

int CRunningServers::StopServer(uint32_t address, uint16_t port, CConsoleUser& user) {
  Stop(address, port, user, 0);
  return 1;
}

bool CRunningServers::Stop(uint32_t address, uint16_t port, CConsoleUser& user,
                           uint64_t serial) {
  const ServerId id{address, port};
  const bool watched = &user == &AutoRestartUser;
  std::unique_ptr<CGameServer> server;
  {
    MutexLock guard(lock_);
    while (FindStoppingLocked(id, false) != stoppingServers_.end()) changed_.Wait(lock_);
    const CGameServer* const listed = FindRunningServerLocked(address, port);
    if (listed == nullptr || (serial != 0 && listed->GetSerial() != serial)) return false;
    // Marked before it leaves the list, so no check finds it in neither (both happen
    // under the lock).
    stoppingServers_.push_back(StoppingServer{id, watched});
    server = TakeRunningServer(address, port);
    // A console operation that borrowed it before ends first (they are short).
    while (std::find(serversInUse_.begin(), serversInUse_.end(), server.get()) != serversInUse_.end()) {
      changed_.Wait(lock_);
    }
  }
  // Whatever happens below, the mark goes with the end of the stop, and whoever waits for
  // it learns so.
  struct StoppingMark {
    CRunningServers* servers;
    ServerId id;
    ~StoppingMark() {
      {
        MutexLock guard(servers->lock_);
        servers->stoppingServers_.erase(servers->FindStoppingLocked(id, false));
      }
      servers->changed_.NotifyAll();
    }
  } mark{this, id};

  // Taken out of the list and borrowed by none, the object is this thread's alone: no
  // console operation or watch thread reaches it any more.
  server->Stop();
  const ServerName name(address, port);
  if (!watched) {
    log_.Event("%s stopped by '%s'.", name.text, user.GetName());
    server.reset();  // its console goes before the mark, so before any new start of it
    return true;
  }
  log_.Event("%s terminated unexpectedly.", name.text);
  // Counted on the monotonic clock: a change of the system time neither forces nor
  // prevents a restart.
  const uint32_t ranMs = GetTickCount() - server->GetStartTick();
  server.reset();  // its console and process handle go before the new ones come
  if (ranMs >= restartMinimumRunMs_) Start(address, port, AutoRestartUser, true);
  return true;
}

void CRunningServers::StopAllServers() {
  for (;;) {
    ServerId id;
    {
      MutexLock guard(lock_);
      PointerListNode* const head = runningServers_.GetHead();
      if (head == nullptr) {
        // Stops of other threads end before shut-down goes on.
        while (!stoppingServers_.empty()) changed_.Wait(lock_);
        if (runningServers_.GetHead() == nullptr) return;
        continue;
      }
      id = static_cast<CGameServer*>(head->data)->GetId();
    }
    StopServer(id.address, id.port, ShutdownUser);
  }
}

void CRunningServers::RefuseStarts() {
  {
    MutexLock guard(lock_);
    startsRefused_ = true;
  }
  // A start that waits for a stop of its game server gives up now.
  changed_.NotifyAll();
}

void CRunningServers::ShutDown() {
  RefuseStarts();
  StopAllServers();
  JoinWatchThreads();
}

int CRunningServers::AutoStartServers() {
  std::vector<ServerId> servers;
  ListStoredServers(kMaxListedServers, &servers);
  for (const ServerId& id : servers) {
    if (IsServerRunning(id.address, id.port) || !ServerStartsAutomatically(id)) continue;
    StartServer(id.address, id.port, StartupUser);
  }
  return 1;
}

// Watch threads ---------------------------------------------------------------------------------

void CRunningServers::StartWatchThread(const CGameServer& server) {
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
    slot->thread = std::thread(&CRunningServers::WatchThread, this, slot.get(), id.address, id.port,
                               server.GetSerial());
  } catch (const std::system_error&) {
    TraceDebug("Cannot start the watch thread of a game server.");
    return;
  }
  watchers_.push_back(std::move(slot));
}

void CRunningServers::WatchThread(WatchSlot* slot, uint32_t address, uint16_t port, uint64_t serial) {
  HPROCESS process = nullptr;
  {
    MutexLock guard(lock_);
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
    if (waited == WAIT_OBJECT_0) Stop(address, port, AutoRestartUser, serial);
  }
  slot->done.store(true);
}

void CRunningServers::JoinWatchThreads() {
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

size_t CRunningServers::CountWatchThreads() {
  MutexLock guard(watchersLock_);
  return static_cast<size_t>(std::count_if(watchers_.begin(), watchers_.end(),
                                           [](const auto& slot) { return !slot->done.load(); }));
}


// Console text --------------------------------------------------------------------------------

int CRunningServers::SendConsoleText(uint32_t address, uint16_t port, const char* text) {
  const BorrowedServer server(this, address, port);
  if (server.get() == nullptr) return 0;
  const CGameServerLock serverGuard(server.get());
  return server.get()->SendConsoleText(text);
}

CRunningServers::ConsoleRead CRunningServers::ReadConsoleText(uint32_t address, uint16_t port,
                                                              std::string* text) {
  ComBstr console;
  {
    // Borrowed, the object stays alive while its console is read.
    const BorrowedServer server(this, address, port);
    const CGameServerLock serverGuard(server.get());
    if (server.get() == nullptr) return ConsoleRead::kNotRunning;
    if (!server.get()->GetConsoleText(&console)) return ConsoleRead::kFailed;
  }
  *text = console.Ansi();
  return ConsoleRead::kRead;
}

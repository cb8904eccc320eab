// CAgentServer: start and stop, the listener, the session threads and the housekeeping
// thread.

#include "agent/agent_server.h"
#include "agent/schedule_pass.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/module_path.h"
#include "platform/system_time.h"
#include "shared/text_utils.h"

namespace {

// The environment's value of name when it is a decimal number within [low, high].
bool ReadBound(const char* name, uint32_t low, uint32_t high, uint32_t* value) {
  const char* const text = std::getenv(name);
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  if (*end != '\0' || number < low || number > high) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

AgentOptions WithTestSettings(const AgentOptions& options) {
  AgentOptions bounded = options;
  uint32_t port = 0;
  if (ReadBound(kTestPortEnv, 1024, 65535, &port)) bounded.port = static_cast<uint16_t>(port);
  const char* const address = std::getenv(kTestAddressEnv);
  in_addr loopback{};
  if (address != nullptr && inet_pton(AF_INET, address, &loopback) == 1 &&
      (ntohl(loopback.s_addr) >> 24) == 127) {
    bounded.listenAddress = loopback.s_addr;
  }
  ReadBound(kTestRestartMinimumEnv, 1000, 15000, &bounded.restartMinimumRunMs);
  ReadBound(kTestStopWaitEnv, 100, 30000, &bounded.stopWaitMs);
  ReadBound(kTestLogonDelayEnv, 10, 500, &bounded.logonDelayBaseMs);
  ReadBound(kTestHousekeepingWakeEnv, 100, 30000, &bounded.housekeepingWakeMs);
  return bounded;
}

namespace {

// The options' schedule.bin, or the program folder's.
std::string SchedulePathOf(const AgentOptions& options) {
  if (!options.schedulePath.empty()) return options.schedulePath;
  char folder[4096];
  if (GetProgramFolder(nullptr, folder, sizeof folder) == nullptr) return kScheduleFileName;
  return std::string(folder) + kScheduleFileName;  // the folder ends with its '/'

}

}  // namespace

CAgentServer::CAgentServer(const AgentOptions& options)
    : options_(WithTestSettings(options)),
      schedulePath_(SchedulePathOf(options_)),
      sampler_(options_.procStatPath),
      reception_(ReceptionOptions{options_.receptionRoom, options_.connectionsPerAddress,
                                  options_.logonBoundMs, options_.receptionThreads},
                 logonGuard_, places_,
                 CReception::Desk{
                     [this](uint32_t peer, const AgentRequest& request, char* name,
                            uint32_t* rights) { return CheckLogon(peer, request, name, rights); },
                     // A console that never logged on has no name.
                     [this] { Log("'%s' disconnected.", ""); }}) {
  ReadHostFacts();
}

CAgentServer::~CAgentServer() { Shutdown(); }

void CAgentServer::Shutdown() {
  if (!running_.exchange(false)) return;
  // From here on no game server starts, not even one the housekeeping thread is starting.
  servers_.RefuseStarts();
  StopSampler();
  StopHousekeeping();
  servers_.ShutDown();
  StopListener();
}

// Listener and connection threads -------------------------------------------------------

int CAgentServer::StartListener() {
  if (listening_.load()) return 1;
  if (!listener_.Create(options_.port, options_.listenAddress) || !listener_.Listen(options_.backlog)) {
    TraceDebug("Cannot listen on port %u.", static_cast<unsigned>(options_.port));
    listener_.Close();
    return 0;
  }

  // The banner comes first, before any console can be served.
  char path[4096];
  char version[256];
  if (GetModuleFileName(nullptr, path, sizeof path) != 0 &&
      GetFileVersionText(path, version, sizeof version)) {
    log_.Printf("Zentavel version %s\n", version);
  }

  listening_.store(true);
  places_.Open();
  try {
    // Every slot is made before any thread starts: a thread never sees the list grow.
    for (size_t place = 0; place < options_.connectionThreads; ++place) {
      auto slot = std::make_unique<SessionSlot>();
      slot->area = std::make_unique<uint8_t[]>(kAgentRequestRoom);
      sessions_.push_back(std::move(slot));
    }
    for (size_t place = 0; place < sessions_.size(); ++place) {
      SessionSlot* const slot = sessions_[place].get();
      slot->thread = std::thread(&CAgentServer::SessionThread, this, place, slot);
    }
  } catch (const std::system_error&) {
    TraceDebug("Cannot start the session threads.");
    StopListener();
    return 0;
  }
  if (!reception_.Start(listener_)) {
    TraceDebug("Cannot start the reception.");
    StopListener();
    return 0;
  }
  return 1;
}

uint16_t CAgentServer::GetListenPort() const {
  return listening_.load() ? listener_.GetLocalPort() : 0;
}

void CAgentServer::StopListener() {
  if (!listening_.exchange(false)) return;
  // No console is taken in from here on, and none that waits reaches a place.
  reception_.Stop();
  // Every seated session's socket is shut down: its thread sees the receive end.
  places_.Close();
  for (const auto& slot : sessions_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
  sessions_.clear();
  listener_.Close();
}

size_t CAgentServer::CountConnectionsBeforeLogon() { return reception_.CountConnections(); }

void CAgentServer::SessionThread(size_t place, SessionSlot* own) {
  SessionSlot& slot = *own;
  PlaceTicket ticket;
  while (places_.Next(place, &ticket)) {
    slot.user.Reset(&slot.socket, CurrentTimeSeconds());
    if (reception_.Claim(ticket.id, &slot.socket)) {
      if (ticket.logon) {
        SeatLogon(slot, place, ticket);
      } else {
        // Another first request: answered as one that has not logged on, then closed.
        std::memcpy(slot.area.get(), ticket.request.data(), ticket.request.size());
        const AgentRequest request = RequestOver(slot.area.get(), ticket.request.size());
        Dispatch(request, slot.socket, slot.user);
        std::memset(slot.area.get(), 0, request.length);
      }
      // Out of the list before the descriptor goes back to the system, so that no other
      // thread shuts down a socket that a later console gets.
      ForgetUser(slot.user);
      slot.socket.Close();
    }
    places_.Leave(place);
  }
}

void CAgentServer::SeatLogon(SessionSlot& slot, size_t place, const PlaceTicket& ticket) {
  CConsoleUser& user = slot.user;
  const AgentRequest request = RequestOver(ticket.request.data(), ticket.request.size());
  {
    MutexLock guard(usersLock_);
    user.SetName(ticket.name.c_str());
    user.SetRights(ticket.rights);
  }
  user.SetLoggedOn(true);
  if (!AddLoggedOnUser(user)) {  // no memory for the list entry
    user.SetLoggedOn(false);
    Reply(request, slot.socket, 0, StatusAccessDenied);
    return;
  }
  places_.Seat(place, ticket.name.c_str(), ticket.rights, ticket.order, &user, &slot.socket);
  Log("'%s' logged on.", EscapeLogText(ticket.name.c_str()).c_str());
  Reply(request, slot.socket, 1, StatusOk);
  ServeSession(slot, place, ticket.order);
}

void CAgentServer::ServeSession(SessionSlot& slot, size_t place, uint64_t order) {
  CConsoleUser& user = slot.user;
  uint8_t* const area = slot.area.get();
  // Nothing of the previous console is left to be read.
  std::memset(area, 0, kAgentRequestRoom);
  while (user.IsLoggedOn()) {
    size_t length = 0;
    const FrameResult frame = ReceiveRequest(slot.socket, area, kAgentRequestRoom, &length,
                                             [&user] { user.SetLastActivity(CurrentTimeSeconds()); });
    if (frame != FrameResult::Complete) {
      if (frame == FrameResult::TooLong) {
        TraceDebug("Refused a request longer than %zu bytes.", kAgentRequestRoom);
      } else if (frame == FrameResult::BadLength) {
        TraceDebug("Refused a request with a length below the header's.");
      }
      Log("'%s' disconnected.", user.GetName());
      LogOffUser(user);
      return;
    }
    const AgentRequest request = RequestOver(area, length);
    Dispatch(request, slot.socket, user);
    // A logon again: the place holds the account it now serves, for who gives way.
    if (request.header.code == ReqLogon && user.IsLoggedOn()) {
      places_.Seat(place, user.GetName(), user.GetRights(), order, &user, &slot.socket);
    }
    // Nothing of a request outlives it: no credential block waits for the next reader.
    std::memset(area, 0, length);
  }
}

// Housekeeping --------------------------------------------------------------------------

int CAgentServer::StartHousekeeping() {
  if (housekeepingThread_.joinable()) return 0;
  {
    MutexLock guard(housekeepingLock_);
    housekeepingStop_ = false;
  }
  try {
    housekeepingThread_ = std::thread(&CAgentServer::HousekeepingThread, this);
  } catch (const std::system_error&) {
    TraceDebug("Cannot start the housekeeping thread.");
    return 0;
  }
  return 1;
}

void CAgentServer::StopHousekeeping() {
  {
    MutexLock guard(housekeepingLock_);
    housekeepingStop_ = true;
  }
  housekeepingWake_.NotifyAll();
  if (housekeepingThread_.joinable()) housekeepingThread_.join();
}

void CAgentServer::HousekeepingThread() {
  const auto interval = std::chrono::milliseconds(options_.housekeepingWakeMs);
  uint32_t wakes = 0;
  bool first = true;
  MutexLock lock(housekeepingLock_);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + interval;
    while (!housekeepingStop_ && std::chrono::steady_clock::now() < deadline) {
      housekeepingWake_.WaitUntil(housekeepingLock_, deadline);
    }
    if (housekeepingStop_) break;
    lock.Unlock();
    if (first) {
      first = false;
      servers_.AutoStartServers();
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    RunDueEvents(now);
    if (++wakes >= options_.idleLogoffWakes) {
      LogOffIdleUsers(CurrentTimeSeconds());
      wakes = 0;
    }
    lock.Lock();
  }
}

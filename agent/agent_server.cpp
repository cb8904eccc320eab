// CAgentServer: start and stop, the listener, the connection threads, the logon bound
// and the housekeeping thread.

#include "agent/agent_server.h"
#include "agent/schedule_pass.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <system_error>
#include <vector>

#include "platform/module_path.h"
#include "platform/system_time.h"
#include "platform/tick_count.h"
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
      sampler_(options_.procStatPath) {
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

  {
    MutexLock guard(slotsLock_);
    listening_.store(true);
  }
  try {
    {
      MutexLock guard(watchLock_);
      watchStop_ = false;
    }
    watchThread_ = std::thread(&CAgentServer::LogonWatchThread, this);
    for (size_t i = 0; i < options_.connectionThreads + options_.receptionThreads; ++i) {
      auto slot = std::make_unique<ConnectionSlot>();
      slot->area = std::make_unique<uint8_t[]>(kAgentRequestRoom);
      ConnectionSlot* const raw = slot.get();
      {
        // The logon-bound watch runs already and walks the list under this lock.
        MutexLock guard(slotsLock_);
        slots_.push_back(std::move(slot));
      }
      raw->thread = std::thread(&CAgentServer::ConnectionThread, this, raw);
    }
  } catch (const std::system_error&) {
    TraceDebug("Cannot start the connection threads.");
    StopListener();
    return 0;
  }
  return 1;
}

uint16_t CAgentServer::GetListenPort() const {
  return listening_.load() ? listener_.GetLocalPort() : 0;
}

void CAgentServer::StopListener() {
  {
    MutexLock guard(slotsLock_);
    if (!listening_.load()) return;
    listening_.store(false);
    // A thread that accepts after this sees listening_ cleared and closes what it took.
    for (const auto& slot : slots_) {
      if (slot->serving) slot->socket.Shutdown();
    }
  }
  slotsWake_.NotifyAll();  // logons waiting for their turn give up
  listener_.Shutdown();  // wakes every thread blocked in accept
  for (const auto& slot : slots_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
  {
    // The logon-bound watch may still be walking the list.
    MutexLock guard(slotsLock_);
    slots_.clear();
  }
  {
    MutexLock guard(watchLock_);
    watchStop_ = true;
  }
  watchWake_.NotifyAll();
  if (watchThread_.joinable()) watchThread_.join();
  listener_.Close();
}

void CAgentServer::ConnectionThread(ConnectionSlot* slot) {
  CConsoleUser& user = slot->user;
  while (listening_.load()) {
    user.Reset(&slot->socket, CurrentTimeSeconds());
    if (!listener_.Accept(slot->socket)) {
      if (!listening_.load()) break;
      // Out of descriptors or a like passing failure: the thread stays for the next console.
      TraceDebug("A connection could not be accepted.");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const uint32_t peer = slot->socket.GetPeerAddress();
    {
      MutexLock guard(slotsLock_);
      if (!listening_.load()) {
        slot->socket.Close();
        break;
      }
      slot->peerAddress = peer;
      slot->acceptedTick = GetTickCount();
      slot->acceptOrder = ++accepts_;
      if (!AdmitLocked(slot)) {
        guard.Unlock();
        slot->socket.Close();
        continue;
      }
    }
    user.Reset(&slot->socket, CurrentTimeSeconds());
    ServeConnection(slot);
    {
      MutexLock guard(slotsLock_);
      slot->serving = false;
      slot->placed = false;
      slot->givingWay = false;
      slot->account.clear();
      slot->rights = 0;
    }
    slotsWake_.NotifyAll();  // its place is free
    // Out of the list before the descriptor goes back to the system, so that no other
    // thread shuts down a socket that a later console gets.
    ForgetUser(user);
    slot->socket.Close();
  }
  slot->socket.Close();
}

void CAgentServer::ServeConnection(ConnectionSlot* slot) {
  CConsoleUser& user = slot->user;
  uint8_t* const area = slot->area.get();
  // Nothing of the previous console is left to be read.
  std::memset(area, 0, kAgentRequestRoom);
  for (;;) {
    size_t length = 0;
    const FrameResult frame = ReceiveRequest(slot->socket, area, kAgentRequestRoom, &length,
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
    AgentRequest request;
    request.bytes = area;
    request.length = length;
    ReadMessageHeader(area, length, &request.header);
    // Only a console that has not logged on can be cut short by the logon bound, so only
    // its requests are marked, and the logged-on ones never take the slots lock.
    const bool marked = !user.IsLoggedOn();
    // Beyond the session places only a logon is answered at once (it takes its place
    // itself when it succeeds); any other first request waits for a place.
    if (marked && request.header.code != ReqLogon && !WaitForPlace(slot)) return;
    if (marked) SetDispatching(slot, true);
    Dispatch(request, slot->socket, user);
    if (marked) SetDispatching(slot, false);
    if (request.header.code == ReqLogon) {
      // The account that this thread now serves, for choosing who gives way.
      MutexLock guard(slotsLock_);
      slot->account = user.IsLoggedOn() ? user.GetName() : "";
      slot->rights = user.IsLoggedOn() ? user.GetRights() : 0;
    }
    // Nothing of a request outlives it: no credential block waits for the next reader.
    std::memset(area, 0, length);
    if (!user.IsLoggedOn()) return;
  }
}

size_t CAgentServer::CountConnectionsBeforeLogon() {
  MutexLock guard(slotsLock_);
  size_t count = 0;
  for (const auto& slot : slots_) {
    if (slot->serving && !slot->user.IsLoggedOn()) ++count;
  }
  return count;
}

void CAgentServer::SetDispatching(ConnectionSlot* slot, bool dispatching) {
  MutexLock guard(slotsLock_);
  slot->dispatching = dispatching;
}

size_t CAgentServer::PlacesHeldLocked() const {
  size_t held = 0;
  for (const auto& slot : slots_) {
    if (slot->serving && slot->placed && !slot->givingWay) ++held;
  }
  return held;
}

bool CAgentServer::IsStranger(const ConnectionSlot& slot) {
  if (!slot.serving || slot.givingWay || slot.user.IsLoggedOn() || slot.checkedLogon) return false;
  // A session that was logged off (deleted, idle, gone) keeps its account until its thread
  // has finished with it, which may take a whole request: it ends by itself and is no
  // connection before its logon, neither to cut short nor to count against its address.
  if (!slot.account.empty()) return false;
  // A request being answered (a password being checked, a logon waiting its turn) is
  // never cut short.
  return !slot.dispatching || slot.waitingPlace;
}

bool CAgentServer::AdmitLocked(ConnectionSlot* slot) {
  size_t silentOfAddress = 0;
  size_t freeThreads = 0;
  for (const auto& other : slots_) {
    if (other.get() == slot) continue;
    if (!other->serving) {
      ++freeThreads;
      continue;
    }
    if (other->peerAddress == slot->peerAddress && IsStranger(*other) && !other->waitingPlace) {
      ++silentOfAddress;
    }
  }
  if (silentOfAddress >= options_.connectionsPerAddress) {
    TraceDebug("Refused a connection: its address holds %zu connections before their first request.",
               silentOfAddress);
    return false;
  }
  slot->placed = PlacesHeldLocked() < options_.connectionThreads;
  slot->serving = true;
  const bool lastPlace = slot->placed && PlacesHeldLocked() >= options_.connectionThreads;
  const bool lastThread = freeThreads == 0;
  if (lastPlace) {
    // The oldest stranger holding a place gives way (its thread is then free too).
    ConnectionSlot* oldest = nullptr;
    for (const auto& other : slots_) {
      if (other.get() == slot || !IsStranger(*other) || !other->placed) continue;
      if (oldest == nullptr || other->acceptOrder < oldest->acceptOrder) oldest = other.get();
    }
    if (oldest != nullptr) GiveWayLocked(oldest);
  }
  if (lastThread) FreeAThreadLocked(slot);
  return true;
}

void CAgentServer::GiveWayLocked(ConnectionSlot* slot) {
  // Its own thread sees the receive (or its wait) end and closes it.
  slot->givingWay = true;
  slot->socket.Shutdown();
  slotsWake_.NotifyAll();
}

void CAgentServer::FreeAThreadLocked(const ConnectionSlot* keep) {
  // A thread that is free, or soon is, is enough.
  for (const auto& other : slots_) {
    if (!other->serving || other->givingWay) return;
  }
  // The oldest stranger, else the oldest successful logon that waits for a place: logons
  // that nobody gives way to never keep a thread from the next console (an
  // administrator's among them).
  ConnectionSlot* oldest = nullptr;
  for (const bool strangers : {true, false}) {
    for (const auto& other : slots_) {
      if (other.get() == keep || other->givingWay || !other->serving) continue;
      if (strangers ? !IsStranger(*other) : !other->checkedLogon) continue;
      if (oldest == nullptr || other->acceptOrder < oldest->acceptOrder) oldest = other.get();
    }
    if (oldest != nullptr) break;
  }
  if (oldest != nullptr) GiveWayLocked(oldest);
}

CAgentServer::ConnectionSlot* CAgentServer::SessionToGiveWayLocked(uint32_t rights) {
  ConnectionSlot* chosen = nullptr;
  for (const auto& other : slots_) {
    if (!other->serving || !other->placed || other->givingWay || other->account.empty() ||
        !other->user.IsLoggedOn()) {
      continue;
    }
    // Only a session whose rights are a strict part of the newcomer's.
    if ((other->rights & ~rights) != 0 || other->rights == rights) continue;
    if (chosen == nullptr) {
      chosen = other.get();
      continue;
    }
    const int fewer = std::popcount(other->rights) - std::popcount(chosen->rights);
    const uint32_t last = other->user.GetLastActivity();
    const uint32_t chosenLast = chosen->user.GetLastActivity();
    if (fewer < 0 || (fewer == 0 && (last < chosenLast || (last == chosenLast &&
                                                          other->acceptOrder < chosen->acceptOrder)))) {
      chosen = other.get();
    }
  }
  return chosen;
}

CAgentServer::ConnectionSlot* CAgentServer::SlotOfLocked(const CTcpSocket& connection) {
  for (const auto& candidate : slots_) {
    if (&candidate->socket == &connection) return candidate.get();
  }
  return nullptr;
}

bool CAgentServer::TakeSessionPlace(const CTcpSocket& connection, const char* name,
                                    uint32_t rights) {
  MutexLock guard(slotsLock_);
  ConnectionSlot* const slot = SlotOfLocked(connection);
  if (slot == nullptr || slot->placed) return true;
  slot->waitingPlace = true;
  slot->checkedLogon = true;
  while (listening_.load() && !slot->givingWay) {
    if (PlacesHeldLocked() < options_.connectionThreads) {
      slot->placed = true;
      break;
    }
    // A connection that has not logged on yet gives up its place, not its connection: a
    // logon of it that succeeds takes a place as this one does.
    ConnectionSlot* unproven = nullptr;
    for (const auto& other : slots_) {
      if (other.get() != slot && other->serving && other->placed && !other->givingWay &&
          !other->user.IsLoggedOn() && other->account.empty()) {
        unproven = other.get();
      }
    }
    if (unproven != nullptr) {
      unproven->placed = false;
      slot->placed = true;
      break;
    }
    ConnectionSlot* const session = SessionToGiveWayLocked(rights);
    if (session != nullptr) {
      // Logged before its socket goes down, so the console that sees it end can read why.
      Log("'%s' logged off to make room for another console.",
          EscapeLogText(session->account.c_str()).c_str());
      // Its own thread sees the receive end, logs it off and closes it.
      GiveWayLocked(session);
      slot->placed = true;
      TraceDebug("'%s' took the place of a session of fewer rights.", EscapeLogText(name).c_str());
      break;
    }
    FreeAThreadLocked(slot);
    slotsWake_.Wait(slotsLock_);
  }
  slot->waitingPlace = false;
  slot->checkedLogon = false;
  if (!listening_.load() || slot->givingWay) slot->placed = false;
  return slot->placed;
}

bool CAgentServer::WaitForPlace(ConnectionSlot* slot) {
  MutexLock guard(slotsLock_);
  if (slot->placed) return true;
  slot->waitingPlace = true;
  while (listening_.load() && !slot->givingWay) {
    bool logonWaits = false;
    for (const auto& other : slots_) {
      if (other->serving && other->checkedLogon && !other->givingWay) logonWaits = true;
    }
    if (PlacesHeldLocked() < options_.connectionThreads && !logonWaits) {
      slot->placed = true;
      break;
    }
    FreeAThreadLocked(slot);
    slotsWake_.Wait(slotsLock_);
  }
  slot->waitingPlace = false;
  if (!listening_.load() || slot->givingWay) slot->placed = false;
  return slot->placed;
}

bool CAgentServer::WaitForLogonTurn(const CTcpSocket& connection, uint32_t waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  MutexLock guard(slotsLock_);
  ConnectionSlot* const slot = SlotOfLocked(connection);
  if (slot == nullptr) return false;  // no connection thread's socket
  slot->waitingTurn = true;
  while (listening_.load() && !slot->givingWay &&
         std::chrono::steady_clock::now() < deadline) {
    slotsWake_.WaitUntil(slotsLock_, deadline);
  }
  slot->waitingTurn = false;
  return listening_.load() && !slot->givingWay;
}

void CAgentServer::LogonWatchThread() {
  const auto interval =
      std::chrono::milliseconds(std::clamp<uint32_t>(options_.logonBoundMs / 4, 10, 1000));
  MutexLock lock(watchLock_);
  while (!watchStop_) {
    const auto deadline = std::chrono::steady_clock::now() + interval;
    while (!watchStop_ && std::chrono::steady_clock::now() < deadline) {
      watchWake_.WaitUntil(watchLock_, deadline);
    }
    if (watchStop_) break;
    lock.Unlock();
    CloseLateLogons();
    lock.Lock();
  }
}

void CAgentServer::CloseLateLogons() {
  MutexLock guard(slotsLock_);
  // Read under the lock: a connection accepted while this thread waited for the lock has
  // a later tick, which would count as a wait of almost 50 days and close it at once.
  const uint32_t tick = GetTickCount();
  for (const auto& slot : slots_) {
    // A request being answered (a password check takes its time) is not cut short.
    if (!slot->serving || slot->dispatching || slot->waitingPlace || slot->user.IsLoggedOn()) {
      continue;
    }
    if (tick - slot->acceptedTick < options_.logonBoundMs) continue;
    // Its own thread sees the receive fail and closes the connection.
    slot->socket.Shutdown();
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

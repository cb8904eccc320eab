// CReception: accepting consoles, reading their first requests, the logon checks.

#include "agent/reception.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "shared/console_protocol.h"
#include "shared/credential_block.h"
#include "shared/message_buffer.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

namespace {

// Connections taken from the listener in one go, so that reading the others is not held
// up by a flood of connects.
constexpr size_t kAcceptsPerRound = 64;
// The longest poll: the bound and the turns are looked at least this often.
constexpr int kLongestPollMs = 1000;

// Answers a request with its header alone. The socket is new and the reply small, so a
// non-blocking send takes it whole.
void AnswerHeader(CTcpSocket& socket, const uint8_t* request, size_t length, uint32_t result,
                  uint32_t status) {
  MessageHeader header;
  if (!ReadMessageHeader(request, length, &header)) return;
  uint8_t bytes[kMessageHeaderSize];
  CMessageBuffer out(bytes, sizeof bytes);
  if (BuildHeaderReply(header, result, status, out)) {
    SendProtocolMessage(socket, out.GetBase(), out.GetUsed());
  }
}

}  // namespace

CReception::CReception(const ReceptionOptions& options, CLogonGuard& guard, CSessionPlaces& places,
                       Desk desk)
    : options_(options), guard_(guard), places_(places), desk_(std::move(desk)) {}

CReception::~CReception() { Stop(); }

int CReception::Start(CTcpSocket& listener) {
  if (thread_.joinable()) return 1;
  if (!listener.SetNonBlocking(true)) return 0;
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return 0;
  listener_ = &listener;
  {
    MutexLock guard(lock_);
    stopping_ = false;
  }
  try {
    thread_ = std::thread(&CReception::ReceptionThread, this);
    for (size_t i = 0; i < std::max<size_t>(options_.checkers, 1); ++i) {
      checkers_.emplace_back(&CReception::CheckerThread, this);
    }
  } catch (const std::system_error&) {
    Stop();
    return 0;
  }
  return 1;
}

void CReception::Stop() {
  {
    MutexLock guard(lock_);
    stopping_ = true;
  }
  checkWake_.NotifyAll();
  Wake();
  if (thread_.joinable()) thread_.join();
  for (std::thread& checker : checkers_) {
    if (checker.joinable()) checker.join();
  }
  checkers_.clear();
  {
    MutexLock guard(lock_);
    connections_.clear();  // each socket closes with its connection
    freshChecks_.clear();
    penalisedChecks_.clear();
    verdicts_.clear();
    offers_.clear();
    withdrawals_.clear();
  }
  if (wakeFd_ >= 0) close(wakeFd_);
  wakeFd_ = -1;
  listener_ = nullptr;
}

void CReception::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // A full counter still wakes the poll; nothing else can fail here.
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

bool CReception::Claim(uint64_t id, CTcpSocket* into) {
  MutexLock guard(lock_);
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second->stage != Stage::kWaitingPlace) return false;
  into->TakeFrom(it->second->socket);
  connections_.erase(it);
  into->SetNonBlocking(false);
  return true;
}

size_t CReception::CountConnections() {
  MutexLock guard(lock_);
  return connections_.size();
}

// The reception thread ----------------------------------------------------------------------

void CReception::ReceptionThread() {
  std::vector<pollfd> polled;
  std::vector<uint64_t> ids;  // ids[i] is the connection of polled[i + 2]
  for (;;) {
    int timeoutMs = kLongestPollMs;
    polled.clear();
    ids.clear();
    {
      MutexLock guard(lock_);
      if (stopping_) return;
      polled.push_back({wakeFd_, POLLIN, 0});
      polled.push_back({listener_->GetHandle(), POLLIN, 0});
      const Clock::time_point now = Clock::now();
      for (const auto& [id, connection] : connections_) {
        short events = 0;
        Clock::time_point until = Clock::time_point::max();
        switch (connection->stage) {
          case Stage::kReading:
            events = POLLIN | POLLRDHUP;
            until = connection->arrival + std::chrono::milliseconds(options_.logonBoundMs);
            break;
          case Stage::kWaitingTurn:
            events = POLLRDHUP;
            until = connection->due;
            break;
          case Stage::kQueuedCheck:
          case Stage::kChecking:
          case Stage::kWaitingPlace:
            events = POLLRDHUP;
            break;
        }
        if (until != Clock::time_point::max()) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
          timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, timeoutMs));
        }
        polled.push_back({connection->socket.GetHandle(), events, 0});
        ids.push_back(id);
      }
    }

    const int ready = poll(polled.data(), polled.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      TraceDebug("The reception's poll failed (errno %d).", errno);
    }

    std::vector<PlaceTicket> offers;
    std::vector<uint64_t> withdrawals;
    {
      MutexLock guard(lock_);
      if (stopping_) return;
      if (ready > 0 && (polled[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
      }
      TakeVerdictsLocked();
      for (size_t i = 0; ready > 0 && i < ids.size(); ++i) {
        const short revents = polled[i + 2].revents;
        if (revents == 0) continue;
        const auto it = connections_.find(ids[i]);
        // Claimed meanwhile: the descriptor is a session's now, whatever it reported.
        if (it == connections_.end()) continue;
        Connection& connection = *it->second;
        const bool hangUp = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if (connection.stage == Stage::kReading) {
          ReadLocked(connection, hangUp);
        } else if (hangUp) {
          // Its client has gone: nothing waits for it any more.
          DropLocked(connection.id, true);
        }
      }
      // The bound and the turns.
      const Clock::time_point now = Clock::now();
      std::vector<uint64_t> late;
      for (const auto& [id, connection] : connections_) {
        if (connection->stage == Stage::kReading &&
            now - connection->arrival >= std::chrono::milliseconds(options_.logonBoundMs)) {
          late.push_back(id);
        } else if (connection->stage == Stage::kWaitingTurn && now >= connection->due) {
          connection->stage = Stage::kQueuedCheck;
          penalisedChecks_.push_back(id);
          checkWake_.NotifyAll();
        }
      }
      for (const uint64_t id : late) DropLocked(id, true);
      if (ready > 0 && (polled[1].revents & POLLIN) != 0) AcceptAllLocked();
      offers.swap(offers_);
      withdrawals.swap(withdrawals_);
    }
    // The places are told outside lock_: their lock and this one never nest.
    for (const uint64_t id : withdrawals) places_.Withdraw(id);
    for (PlaceTicket& ticket : offers) places_.Offer(std::move(ticket));
  }
}

void CReception::AcceptAllLocked() {
  for (size_t accepted = 0; accepted < kAcceptsPerRound; ++accepted) {
    auto connection = std::make_unique<Connection>();
    if (!listener_->Accept(connection->socket)) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or a like passing failure: the listener is looked at again
        // after the next poll.
        TraceDebug("A connection could not be accepted (errno %d).", errno);
      }
      return;
    }
    if (!connection->socket.GetPeerName(&connection->peer) ||
        !connection->socket.SetNonBlocking(true)) {
      continue;  // closed with its object
    }
    size_t silentOfAddress = 0;
    for (const auto& [id, other] : connections_) {
      if (other->stage == Stage::kReading && other->peer == connection->peer) ++silentOfAddress;
    }
    if (silentOfAddress >= options_.perAddress) {
      TraceDebug("Refused a connection: its address holds %zu connections before their first request.",
                 silentOfAddress);
      continue;
    }
    connection->id = ++nextId_;
    connection->arrival = Clock::now();
    connection->area = std::make_unique<uint8_t[]>(kAgentRequestRoom);
    const uint64_t id = connection->id;
    connections_.emplace(id, std::move(connection));
    if (connections_.size() >= options_.room) {
      // The last room is taken: one connection gives way, so the next console finds room.
      const uint64_t giving = ToGiveWayLocked(id);
      if (giving != 0) {
        DropLocked(giving, true);
      } else if (connections_.size() > options_.room) {
        DropLocked(id, false);
      }
    }
  }
}

uint64_t CReception::ToGiveWayLocked(uint64_t keep) {
  // Tiers, in the order they give way; within a tier the oldest (lowest id) goes.
  const auto tier = [](const Connection& connection) {
    switch (connection.stage) {
      case Stage::kReading:
        return 0;
      case Stage::kWaitingPlace:
        return connection.checkedLogon ? 3 : 1;
      case Stage::kWaitingTurn:
        return 2;
      case Stage::kQueuedCheck:
      case Stage::kChecking:
        break;
    }
    return -1;
  };
  for (int wanted = 0; wanted <= 3; ++wanted) {
    for (const auto& [id, connection] : connections_) {  // in id order: the oldest first
      if (id != keep && tier(*connection) == wanted) return id;
    }
  }
  return 0;
}

void CReception::ReadLocked(Connection& connection, bool hangUp) {
  for (;;) {
    FrameResult frame;
    if (CheckRequestFrame(connection.area.get(), connection.received, kAgentRequestRoom, &frame,
                          &connection.length)) {
      if (frame == FrameResult::Complete) break;
      if (frame == FrameResult::TooLong) {
        TraceDebug("Refused a request longer than %zu bytes.", kAgentRequestRoom);
      } else if (frame == FrameResult::BadLength) {
        TraceDebug("Refused a request with a length below the header's.");
      }
      DropLocked(connection.id, true);
      return;
    }
    const long n = connection.socket.Receive(connection.area.get() + connection.received,
                                             kAgentRequestRoom - connection.received);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hangUp) return;  // more later
    if (n <= 0) {
      DropLocked(connection.id, true);
      return;
    }
    connection.received += static_cast<size_t>(n);
  }
  if (hangUp) {
    // The request came with the end of its stream: nobody waits for the answer.
    DropLocked(connection.id, true);
    return;
  }
  ClassifyLocked(connection);
}

void CReception::ClassifyLocked(Connection& connection) {
  MessageHeader header;
  ReadMessageHeader(connection.area.get(), connection.length, &header);
  if (header.code != ReqLogon) {
    // Any other first request is answered on a place (and the connection closed then).
    connection.stage = Stage::kWaitingPlace;
    connection.checkedLogon = false;
    PlaceTicket ticket;
    ticket.id = connection.id;
    ticket.order = connection.id;
    ticket.request.assign(connection.area.get(), connection.area.get() + connection.length);
    offers_.push_back(std::move(ticket));
    return;
  }
  if (!WaitTurnLocked(connection)) QueueCheckLocked(connection);
}

bool CReception::WaitTurnLocked(Connection& connection) {
  // After failed logons from the address, its logon waits its turn before anything is
  // checked, so that no answer tells a guess sooner.
  const uint32_t wait = guard_.TakeTurn(connection.peer, CLogonGuard::NowMs(), &connection.turn);
  if (wait == 0) return false;
  connection.stage = Stage::kWaitingTurn;
  connection.waitedTurn = true;
  connection.due = Clock::now() + std::chrono::milliseconds(wait);
  return true;
}

void CReception::QueueCheckLocked(Connection& connection) {
  connection.stage = Stage::kQueuedCheck;
  (connection.waitedTurn ? penalisedChecks_ : freshChecks_).push_back(connection.id);
  checkWake_.NotifyAll();
}

void CReception::TakeVerdictsLocked() {
  std::vector<Verdict> verdicts;
  verdicts.swap(verdicts_);
  for (Verdict& verdict : verdicts) {
    const auto it = connections_.find(verdict.id);
    if (it == connections_.end()) continue;  // its client left during the check
    Connection& connection = *it->second;
    if (!verdict.good) {
      AnswerHeader(connection.socket, connection.area.get(), connection.length, 0,
                   StatusAccessDenied);
      const uint32_t peer = connection.peer;
      DropLocked(verdict.id, false);
      // The address's other logons that wait for a check without a turn wait one now.
      for (const auto& [id, other] : connections_) {
        if (other->stage == Stage::kQueuedCheck && !other->waitedTurn && other->peer == peer) {
          WaitTurnLocked(*other);
        }
      }
      continue;
    }
    // Nothing of the credential block outlives the check; the header answers the logon.
    PlaceTicket ticket;
    ticket.id = connection.id;
    ticket.order = connection.id;
    ticket.logon = true;
    ticket.name = std::move(verdict.name);
    ticket.rights = verdict.rights;
    ticket.request.assign(connection.area.get(), connection.area.get() + kMessageHeaderSize);
    explicit_bzero(connection.area.get(), kAgentRequestRoom);
    connection.stage = Stage::kWaitingPlace;
    connection.checkedLogon = true;
    offers_.push_back(std::move(ticket));
  }
}

void CReception::DropLocked(uint64_t id, bool logged) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& connection = *it->second;
  if (connection.stage == Stage::kWaitingTurn) guard_.GiveBackTurn(connection.turn);
  if (connection.stage == Stage::kWaitingPlace) withdrawals_.push_back(id);
  if (connection.area != nullptr) explicit_bzero(connection.area.get(), kAgentRequestRoom);
  // Logged before the close, so that a console that sees its connection end can read why.
  if (logged && desk_.disconnected) desk_.disconnected();
  connections_.erase(it);  // closes its socket
}

// The checkers --------------------------------------------------------------------------------

void CReception::CheckerThread() {
  auto request = std::make_unique<uint8_t[]>(kAgentRequestRoom);
  MutexLock lock(lock_);
  for (;;) {
    while (!stopping_ && freshChecks_.empty() && penalisedChecks_.empty()) checkWake_.Wait(lock_);
    if (stopping_) return;
    std::deque<uint64_t>& queue = !freshChecks_.empty() ? freshChecks_ : penalisedChecks_;
    const uint64_t id = queue.front();
    queue.pop_front();
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second->stage != Stage::kQueuedCheck) continue;
    Connection& connection = *it->second;
    connection.stage = Stage::kChecking;
    const uint32_t peer = connection.peer;
    const size_t length = connection.length;
    std::memcpy(request.get(), connection.area.get(), length);
    lock.Unlock();

    const AgentRequest logon = RequestOver(request.get(), length);
    Verdict verdict;
    verdict.id = id;
    char name[kCredentialTextSize] = {};
    verdict.good = desk_.checkLogon(peer, logon, name, &verdict.rights) != 0;
    if (verdict.good) verdict.name = name;
    explicit_bzero(request.get(), length);
    explicit_bzero(name, sizeof name);

    lock.Lock();
    verdicts_.push_back(std::move(verdict));
    Wake();
  }
}

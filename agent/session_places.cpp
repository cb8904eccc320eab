// CSessionPlaces: the session places and who gets one.

#include "agent/session_places.h"

#include <bit>
#include <limits>
#include <utility>

#include "agent/agent_log.h"
#include "agent/console_user.h"
#include "shared/tcp_socket.h"

namespace {
constexpr size_t kNone = std::numeric_limits<size_t>::max();
}  // namespace

CSessionPlaces::CSessionPlaces(size_t count, CAgentLog& log) : count_(count), log_(log) {
  MutexLock guard(lock_);
  places_.resize(count);
}

void CSessionPlaces::Open() {
  MutexLock guard(lock_);
  open_ = true;
}

void CSessionPlaces::Close() {
  {
    MutexLock guard(lock_);
    open_ = false;
    waiting_.clear();
    for (Place& place : places_) {
      place.reserved = false;
      place.reservation = PlaceTicket();
      if (place.state == State::kSeated && place.socket != nullptr) place.socket->Shutdown();
    }
  }
  wake_.NotifyAll();
}

size_t CSessionPlaces::FreeLocked() const {
  size_t free = 0;
  for (const Place& place : places_) {
    if (place.state == State::kIdle && !place.reserved) ++free;
  }
  return free;
}

void CSessionPlaces::EnqueueLocked(PlaceTicket ticket) {
  // Checked logons before other first requests, each kind in arrival order.
  auto at = waiting_.end();
  if (ticket.logon) {
    at = waiting_.begin();
    while (at != waiting_.end() && at->logon) ++at;
  }
  waiting_.insert(at, std::move(ticket));
}

size_t CSessionPlaces::SessionToGiveWayLocked(uint32_t rights) const {
  size_t chosen = kNone;
  for (size_t i = 0; i < places_.size(); ++i) {
    const Place& place = places_[i];
    if (place.state != State::kSeated || place.givingWay || place.reserved) continue;
    // Only a session whose rights are a strict part of the newcomer's.
    if ((place.rights & ~rights) != 0 || place.rights == rights) continue;
    if (chosen == kNone) {
      chosen = i;
      continue;
    }
    const Place& best = places_[chosen];
    const int fewer = std::popcount(place.rights) - std::popcount(best.rights);
    const uint32_t last = place.user != nullptr ? place.user->GetLastActivity() : 0;
    const uint32_t bestLast = best.user != nullptr ? best.user->GetLastActivity() : 0;
    if (fewer < 0 || (fewer == 0 && (last < bestLast || (last == bestLast && place.order < best.order)))) {
      chosen = i;
    }
  }
  return chosen;
}

void CSessionPlaces::Offer(PlaceTicket ticket) {
  {
    MutexLock guard(lock_);
    if (!open_) return;
    // Tickets already waiting go first; a logon beyond the free places may take the place
    // of a session of fewer rights instead of waiting.
    size_t ahead = 0;
    for (const PlaceTicket& other : waiting_) {
      if (other.logon || !ticket.logon) ++ahead;
    }
    if (ticket.logon && ahead >= FreeLocked()) {
      const size_t chosen = SessionToGiveWayLocked(ticket.rights);
      if (chosen != kNone) {
        Place& place = places_[chosen];
        // Logged before its socket goes down, so the console that sees it end can read why.
        log_.Event("'%s' logged off to make room for another console.",
                   EscapeLogText(place.account.c_str()).c_str());
        place.givingWay = true;
        place.reserved = true;
        place.reservation = std::move(ticket);
        // Its own thread sees the receive end, logs it off and closes it.
        if (place.socket != nullptr) place.socket->Shutdown();
        return;
      }
    }
    EnqueueLocked(std::move(ticket));
  }
  wake_.NotifyAll();
}

void CSessionPlaces::Withdraw(uint64_t id) {
  MutexLock guard(lock_);
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->id == id) {
      waiting_.erase(it);
      return;
    }
  }
  for (Place& place : places_) {
    if (place.reserved && place.reservation.id == id) {
      // The session gives way all the same; its place is then free for the next ticket.
      place.reserved = false;
      place.reservation = PlaceTicket();
      wake_.NotifyAll();
      return;
    }
  }
}

size_t CSessionPlaces::CountWaiting() {
  MutexLock guard(lock_);
  size_t count = waiting_.size();
  for (const Place& place : places_) {
    if (place.reserved) ++count;
  }
  return count;
}

bool CSessionPlaces::Next(size_t index, PlaceTicket* ticket) {
  MutexLock guard(lock_);
  Place& place = places_[index];
  for (;;) {
    if (!open_) return false;
    if (place.state == State::kIdle) {
      if (place.reserved) {
        *ticket = std::move(place.reservation);
        place.reservation = PlaceTicket();
        place.reserved = false;
        place.state = State::kClaimed;
        return true;
      }
      if (!waiting_.empty()) {
        *ticket = std::move(waiting_.front());
        waiting_.pop_front();
        place.state = State::kClaimed;
        return true;
      }
    }
    wake_.Wait(lock_);
  }
}

void CSessionPlaces::Seat(size_t index, const char* name, uint32_t rights, uint64_t order,
                          const CConsoleUser* user, CTcpSocket* socket) {
  MutexLock guard(lock_);
  Place& place = places_[index];
  place.state = State::kSeated;
  place.account = name != nullptr ? name : "";
  place.rights = rights;
  place.user = user;
  place.socket = socket;
  place.order = order;
}

void CSessionPlaces::Leave(size_t index) {
  {
    MutexLock guard(lock_);
    Place& place = places_[index];
    place.state = State::kIdle;
    place.givingWay = false;
    place.account.clear();
    place.rights = 0;
    place.user = nullptr;
    place.socket = nullptr;
  }
  wake_.NotifyAll();
}

size_t CSessionPlaces::CountSeated() {
  MutexLock guard(lock_);
  size_t count = 0;
  for (const Place& place : places_) {
    if (place.state == State::kSeated) ++count;
  }
  return count;
}

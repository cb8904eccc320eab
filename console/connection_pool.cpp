#include "console/connection_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

CConnectionPool::CConnectionPool(CMasterConnection& first) : first_(first) {
  first_.ShareHostLocks(hostLocks_);
  {
    MutexLock lock(lock_);
    slots_.push_back(Slot{&first_, false, CSockAddr()});
  }
  idle_ = std::thread([this] { LogOffIdle(); });
}

CConnectionPool::~CConnectionPool() {
  {
    MutexLock lock(lock_);
    ending_ = true;
    idleWake_.NotifyAll();
  }
  idle_.join();
  first_.ShareHostLocks(nullptr);
  first_.SetNoAnswerHandler(nullptr);
}

CConnectionPool::Unit::~Unit() {
  session_.reset();
  pool_.Free(slot_);
}

std::unique_ptr<CConnectionPool::Unit> CConnectionPool::Open(const CSockAddr& host,
                                                              std::shared_ptr<CUnitCancel> cancel) {
  size_t chosen = 0;
  CMasterConnection* connection = nullptr;
  // The connection is chosen once no other unit holds the host: the one that served it
  // last is free then, and no second connection to its agent is made. (A unit that comes
  // in between makes this one wait for the host in its session.)
  first_.WaitForHost(host, cancel);
  {
    MutexLock lock(lock_);
    // Another unit of this host may have come in between (it holds a connection and is
    // about to hold the host, or has just let the host go and not yet its connection): it
    // is waited for here too, so that the units of one host take turns on the connection
    // that serves it and never make a second one to that agent.
    while (HostInUseLocked(host) && !aborted_ && (cancel == nullptr || !cancel->IsCancelled())) {
      freed_.WaitFor(lock_, std::chrono::milliseconds(50));  // a cancel does not notify
    }
    size_t firstFree = slots_.size();
    size_t serving = slots_.size();
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].inUse) continue;
      if (firstFree == slots_.size()) firstFree = i;
      if (slots_[i].connection->GetMaster().IsEqual(host)) {
        serving = i;
        break;
      }
    }
    chosen = serving != slots_.size() ? serving : firstFree;
    if (chosen == slots_.size()) {
      own_.push_back(std::make_unique<CMasterConnection>());
      CMasterConnection& added = *own_.back();
      added.ShareHostLocks(hostLocks_);
      added.SetNoAnswerHandler(handler_);
      if (aborted_) added.Abort();
      slots_.push_back(Slot{&added, false, CSockAddr()});
    }
    slots_[chosen].inUse = true;
    slots_[chosen].target = host;
    connection = slots_[chosen].connection;
  }
  if (connection != &first_) {
    // The console's settings as they are now (the settings dialog changes the first's).
    connection->SetLocalPort(first_.GetLocalPort());
    connection->SetTimeouts(first_.GetConnectTimeoutMs(), first_.GetReplyTimeoutMs());
  }
  std::unique_ptr<Unit> unit(new Unit(*this, chosen));
  unit->session_ = std::make_unique<CHostSession>(*connection, host, std::move(cancel));
  return unit;
}

bool CConnectionPool::HostInUseLocked(const CSockAddr& host) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&host](const Slot& slot) { return slot.inUse && slot.target.IsEqual(host); });
}

size_t CConnectionPool::GetConnectionCount() const {
  MutexLock lock(lock_);
  return slots_.size();
}

void CConnectionPool::Free(size_t slot, bool loggedOff) {
  MutexLock lock(lock_);
  if (slot < slots_.size()) {
    slots_[slot].inUse = false;
    slots_[slot].freedAt = Clock::now();
    slots_[slot].idleLoggedOff = loggedOff;
  }
  freed_.NotifyAll();
  idleWake_.NotifyAll();
}

void CConnectionPool::KeepHost(const CSockAddr& host) {
  MutexLock lock(lock_);
  kept_ = host;
  idleWake_.NotifyAll();
}

void CConnectionPool::LogOffIdle() {
  for (;;) {
    std::vector<std::pair<size_t, CMasterConnection*>> due;
    {
      MutexLock lock(lock_);
      while (!ending_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (size_t i = 0; i < slots_.size(); ++i) {
          const Slot& slot = slots_[i];
          if (slot.inUse || slot.idleLoggedOff) continue;
          const CSockAddr host = slot.connection->GetMaster();
          if (kept_.GetPort() != 0 && host.IsEqual(kept_)) continue;
          const Clock::time_point at = slot.freedAt + std::chrono::milliseconds(kIdleLogoffMs);
          if (at <= now) {
            due.emplace_back(i, slot.connection);
          } else {
            next = std::min(next, at);
          }
        }
        if (!due.empty()) break;
        if (next == Clock::time_point::max()) {
          idleWake_.Wait(lock_);
        } else {
          idleWake_.WaitFor(lock_, next - now);
        }
      }
      if (ending_) return;
      // Taken as a unit would be: no unit begins on it meanwhile, and a unit of its host
      // waits at most for the logoff below.
      for (const auto& [slot, connection] : due) {
        slots_[slot].inUse = true;
        slots_[slot].target = connection->GetMaster();
      }
    }
    for (const auto& [slot, connection] : due) {
      bool done = false;
      {
        CHostSession unit(*connection, connection->GetMaster(), nullptr, CHostSession::Kind::Housekeeping);
        // A connection in use outside the pool is looked at again after another idle while.
        if (unit.IsHeld()) {
          connection->LogoffIdle(unit);
          done = true;
        }
      }
      Free(slot, done);
    }
  }
}

void CConnectionPool::SetNoAnswerHandler(std::function<void(const CSockAddr&)> handler) {
  MutexLock lock(lock_);
  handler_ = std::move(handler);
  for (const Slot& slot : slots_) slot.connection->SetNoAnswerHandler(handler_);
}

void CConnectionPool::Abort() {
  MutexLock lock(lock_);
  aborted_ = true;
  for (const Slot& slot : slots_) slot.connection->Abort();
  freed_.NotifyAll();
}

void CConnectionPool::ClearAbort() {
  MutexLock lock(lock_);
  aborted_ = false;
  for (const Slot& slot : slots_) slot.connection->ClearAbort();
}

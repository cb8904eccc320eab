#include "console/connection_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

CConnectionPool::CConnectionPool(CMasterConnection& first) : first_(first) {
  first_.ShareHostLocks(hostLocks_);
  MutexLock lock(lock_);
  slots_.push_back(Slot{&first_, false, CSockAddr()});
}

CConnectionPool::~CConnectionPool() {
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

void CConnectionPool::Free(size_t slot) {
  MutexLock lock(lock_);
  if (slot < slots_.size()) slots_[slot].inUse = false;
  freed_.NotifyAll();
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
